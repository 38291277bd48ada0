// FTP on the transfer's own sockets (Linux): one control connection per calling thread, kept
// logged in between that thread's transfers, and a data connection per transfer that is
// closed as soon as the range is in.
//
// Threads: any thread; each thread keeps at most one idle session, of the last server and
// login it used, closed (with a QUIT) when the thread ends, when a transfer of that thread
// wants another server or login, or at its next use once it has been idle too long. Nothing
// of it outlives its thread, and no thread of its own is made.
#pragma once

#include "platform/transfer.h"
#include "platform/transfer_internal.h"

namespace zemvo::platform::ftp_linux {

// One FTP transfer of the request's range (TYPE A: the whole file, its CR LF line ends given
// as LF); the outcomes as the transfer core names them.
TransferOutcome fetchFtp(const TransferRequest& request, const transfer_detail::WireUrl& url,
                         const TransferSink& sink, const TransferCancel& cancel);

}  // namespace zemvo::platform::ftp_linux
