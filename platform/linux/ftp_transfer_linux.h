// One FTP transfer on a logged-in session (Linux): TYPE, SIZE, the data connection (EPSV,
// else PASV; always to the control connection's own address), REST, RETR, the body, and the
// RETR's end reply. A range ends the moment its length is in: the data connection is closed
// and the server's end reply read, after which the session is fit for the next range.
//
// Threads: the thread that holds the session.
#pragma once

#include "platform/linux/ftp_control_linux.h"

namespace zemvo::platform::ftp_linux {

// How one transfer on a session ended.
struct Exchange {
  TransferOutcome outcome;
  bool keep = false;    // the session is fit for the next transfer
  bool broken = false;  // the control connection failed before the RETR was answered
};

// The request's range of url on session (TYPE A: the whole file, its CR LF line ends given
// as LF). Every wait is bounded by the request's timeouts and sees the cancel.
Exchange transferOn(Session& session, const TransferRequest& request,
                    const transfer_detail::WireUrl& url, const TransferSink& sink,
                    const TransferCancel& cancel);

}  // namespace zemvo::platform::ftp_linux
