// The FTP exchange of a Windows transfer, on its transfer thread: WinINet's login and
// FtpCommandA for the commands, the data read through a connection of the transfer's own
// (ftp_data_windows.h).
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/ftp_passive.h"
#include "platform/transfer.h"
#include "platform/transfer_internal.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/ftp_data_windows.h"
#include "platform/windows/transfer_windows.h"

namespace zemvo::platform::wininet_transfer {
namespace {

using namespace transfer_detail;

BoundFunction<decltype(&::FtpCommandA)> sendFtpCommand{"wininet.dll", "FtpCommandA"};
BoundFunction<decltype(&::InternetGetLastResponseInfoA)> lastResponseInfo{
    "wininet.dll", "InternetGetLastResponseInfoA"};

// The text of the server's last FTP reply on this thread.
std::string lastReply() {
  DWORD code = 0;
  char text[1024] = {};
  DWORD length = sizeof text;
  if (!lastResponseInfo(&code, text, &length)) return {};
  return std::string(text, std::min<DWORD>(length, sizeof text));
}

// The commands of one session on the control connection, each timed as a receiving call.
class FtpSession {
 public:
  FtpSession(TransferSteps& steps, HINTERNET connection, DWORD type)
      : steps_(steps), connection_(connection), type_(type) {}

  // One FTP command and the server's reply (code 0 when none came); nothing once the transfer
  // was stopped.
  std::optional<FtpReply> command(const std::string& command) {
    if (!steps_.enter(Phase::receiving)) return std::nullopt;
    sendFtpCommand(connection_, FALSE, type_, command.c_str(), 0, nullptr);
    std::string reply = lastReply();
    if (!steps_.leave()) return std::nullopt;
    lastReplyText_ = std::move(reply);
    return readFtpReply(lastReplyText_);
  }
  // The text of the last command's reply.
  const std::string& lastReplyText() const { return lastReplyText_; }

 private:
  TransferSteps& steps_;
  HINTERNET connection_;
  DWORD type_;
  std::string lastReplyText_;
};

// A login or a RETR refused: the outcome the core judges it by, else `failed` with error;
// a reply of 400 or more names its code in the outcome's head.
TransferOutcome refusedBy(const FtpReply& reply, TransferHead head, bool afterAcceptedRest,
                          std::int64_t restOffset, std::string error) {
  if (reply.code >= 400) head.status = reply.code;
  if (auto refusal = ftpRefusal(reply, afterAcceptedRest, restOffset, head)) return *refusal;
  TransferOutcome out;
  out.error = std::move(error);
  if (reply.code >= 400) out.head = head;
  return out;
}

}  // namespace

TransferOutcome runFtp(TransferSteps& steps, HINTERNET internet, const WireUrl& url) {
  const TransferRequest& request = steps.request();
  const FtpLogin login = ftpLogin(request, url);
  if (auto refused = ftpLineBreakRefusal(ftpPath(url), login)) return *refused;
  TransferOutcome stopped;  // the caller's side has the outcome of a stop
  TransferHead head;
  head.ftp = true;
  if (!steps.enter(Phase::connecting)) return stopped;
  HINTERNET opened = internetConnect(
      internet, url.host.c_str(), static_cast<INTERNET_PORT>(url.port), login.user.c_str(),
      login.password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, steps.context());
  const DWORD connectCode = opened ? 0 : GetLastError();
  const std::string loginReply = opened ? std::string() : lastReply();
  if (!steps.leave()) {
    if (opened) internetCloseHandle(opened);
    return stopped;
  }
  InternetHandle connection(opened);
  if (!connection.get()) {
    const FtpReply reply = readFtpReply(loginReply);
    // A connection that was never made is no failed login.
    TransferOutcome out =
        refusedBy(reply, head, false, 0,
                  errorText("the FTP login", connectCode, url,
                            reply.code >= 400 ? ftpReplyError(reply) : std::string()));
    if (!out.tooManyConnections) out.result = resultOfError(connectCode);
    return out;
  }
  const std::string path = ftpPath(url);
  const bool binary = request.ftpBinary;
  FtpSession session(steps, connection.get(),
                     binary ? FTP_TRANSFER_TYPE_BINARY : FTP_TRANSFER_TYPE_ASCII);
  auto [offset, length] = ftpRangeOf(request);

  // SIZE is answered in TYPE I only.
  if (!session.command(binary ? "TYPE I" : "TYPE A")) return stopped;
  if (binary) {
    const std::optional<FtpReply> size = session.command("SIZE " + path);
    if (!size) return stopped;
    if (const std::int64_t total = ftpSizeOf(*size); total >= 0) head.totalSize = total;
  }
  // The data connection is our own, to the control connection's host at the port the server
  // names: EPSV names no address, and an address that a PASV reply names is not used (a
  // server behind a NAT set up wrongly names one that does not reach it).
  std::int32_t port = 0;
  const std::optional<FtpReply> epsv = session.command("EPSV");
  if (!epsv) return stopped;
  if (epsv->code == 229) port = passivePort(session.lastReplyText());
  if (port == 0) {
    const std::optional<FtpReply> pasv = session.command("PASV");
    if (!pasv) return stopped;
    if (pasv->code == 227) port = passivePort(session.lastReplyText());
    if (port == 0) {
      TransferOutcome out;
      out.error = "the FTP server named no data port" +
                  (pasv->code ? " (" + ftpReplyError(*pasv) + ")" : std::string());
      return out;
    }
  }
  FtpDataConnection data;
  if (!steps.enter(Phase::connecting)) return stopped;
  std::string dataError;
  bool dataTimedOut = false;
  const bool connected = data.open(url.host, port, request.connectTimeoutMs,
                                   request.receiveTimeoutMs, dataError, dataTimedOut);
  if (!steps.leave()) return stopped;
  if (!connected) {
    TransferOutcome out;
    out.result = dataTimedOut ? TransferResult::timedOut : TransferResult::failed;
    out.error = "the FTP data connection: " + dataError;
    return out;
  }
  if (binary) {
    // Right before the RETR, as a server expects it.
    const std::optional<FtpReply> rest = session.command("REST " + std::to_string(offset));
    if (!rest) return stopped;
    head.acceptRanges = restAccepted(*rest);
    if (!head.acceptRanges) {
      offset = 0;  // the whole file, from its first byte
      length = -1;
    }
  }
  settleFtpHead(head, offset, length);

  const std::optional<FtpReply> retr = session.command("RETR " + path);
  if (!retr) return stopped;
  if (retr->code != 125 && retr->code != 150) {
    head.partial = false;
    return refusedBy(*retr, head, head.acceptRanges, offset,
                     retr->code ? ftpReplyError(*retr) : "the FTP RETR got no reply");
  }
  steps.publishHead(head);
  return readBody(steps, head.bodyLength, length, [&data](char* buffer, DWORD want) {
    BodyRead read;
    bool timedOut = false;
    read.got = data.read(buffer, static_cast<int>(want), read.error, timedOut);
    if (read.got < 0) {
      read.failure = timedOut ? TransferResult::timedOut : TransferResult::failed;
      read.error = "an FTP data read failed: " + read.error;
    }
    return read;
  });
}

}  // namespace zemvo::platform::wininet_transfer
