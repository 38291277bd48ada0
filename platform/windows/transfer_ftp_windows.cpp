// The FTP exchange of a Windows transfer, on its transfer thread: WinINet's login and
// FtpCommandA for the commands, the data read through a connection of the transfer's own
// (ftp_data_windows.h).
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ftp_passive.h"
#include "platform/transfer.h"
#include "platform/transfer_internal.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/ftp_data_windows.h"
#include "platform/windows/transfer_windows.h"
#include "platform/windows/wininet_error_text.h"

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

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9'                     ? c - '0'
             : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                      : -1;
    };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The commands of one session on the control connection, each timed as a receiving call.
class FtpSession {
 public:
  FtpSession(TransferSteps& steps, HINTERNET connection, DWORD type)
      : steps_(steps), connection_(connection), type_(type) {}

  // One FTP command; the reply's code (0 when the command could not be sent, or the
  // transfer was stopped: then `ok` is false).
  int command(const std::string& command, bool& ok) {
    ok = false;
    if (!steps_.enter(Phase::receiving)) return 0;
    const BOOL sent = sendFtpCommand(connection_, FALSE, type_, command.c_str(), 0, nullptr);
    const std::string reply = lastReply();
    if (!steps_.leave()) return 0;
    ok = true;
    (void)sent;
    lastReplyText_ = reply;
    return readFtpReply(reply).code;
  }
  // The text of the last command's reply.
  const std::string& lastReplyText() const { return lastReplyText_; }

 private:
  TransferSteps& steps_;
  HINTERNET connection_;
  DWORD type_;
  std::string lastReplyText_;
};

// The refusal of a login or a RETR: its code on the failure head, the reply as the error, and
// a server that turns this connection away named as such, whatever WinINet's code for it is.
void judgeRefusal(TransferSteps& steps, const FtpReply& reply, TransferHead& head,
                  ExchangeEnd& end) {
  if (reply.code >= 400) {
    head.status = reply.code;
    steps.publishFailureHead(head);
  }
  if (reply.tooManyConnections) {
    end.result = TransferResult::failed;
    end.tooManyConnections = true;
    end.error = ftpReplyError(reply);
  }
}

}  // namespace

void runFtp(TransferSteps& steps, HINTERNET internet, const WireUrl& url, ExchangeEnd& end) {
  const TransferRequest& request = steps.request();
  std::string user(request.ftpUser.view());
  std::string password(request.ftpPassword.view());
  if (user.empty() && !url.user.empty()) {
    user = percentDecoded(url.user);
    password = percentDecoded(url.password);
  }
  if (user.empty()) {
    user = "anonymous";
    if (password.empty()) password = "anonymous@";
  }
  TransferHead head;
  head.ftp = true;
  if (!steps.enter(Phase::connecting)) return;
  HINTERNET opened = connectInternet(
      internet, url.host.c_str(), static_cast<INTERNET_PORT>(url.port), user.c_str(),
      password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, steps.context());
  const DWORD connectCode = opened ? 0 : GetLastError();
  const std::string loginReply = opened ? std::string() : lastReply();
  if (!steps.leave()) {
    if (opened) closeInternetHandle(opened);
    return;
  }
  OwnedHandle connection(opened);
  if (!connection.get()) {
    end.result = resultOfError(connectCode);
    const FtpReply reply = readFtpReply(loginReply);
    // A connection that was never made is no failed login.
    end.error = winInetErrorText("the FTP login", connectCode, url.host, url.port,
                                 reply.code >= 400 ? ftpReplyError(reply) : std::string());
    judgeRefusal(steps, reply, head, end);
    return;
  }
  std::string path = percentDecoded(url.object);
  if (const std::size_t query = path.find('?'); query != std::string::npos) path.resize(query);
  const bool binary = request.ftpBinary;
  FtpSession session(steps, connection.get(),
                     binary ? FTP_TRANSFER_TYPE_BINARY : FTP_TRANSFER_TYPE_ASCII);
  std::int64_t offset = binary ? std::max<std::int64_t>(0, request.offset) : 0;
  std::int64_t length = binary ? request.length : -1;

  bool sent = false;
  // SIZE is answered in TYPE I only.
  session.command(binary ? "TYPE I" : "TYPE A", sent);
  if (!sent) return;
  if (binary) {
    if (session.command("SIZE " + path, sent) == 213) {
      std::string_view value(session.lastReplyText());
      const std::size_t at = value.find("213 ");
      if (at != std::string_view::npos) {
        std::int64_t total = 0;
        bool any = false;
        for (std::size_t i = at + 4;
             i < value.size() && value[i] >= '0' && value[i] <= '9' && i < at + 4 + 18; ++i) {
          total = total * 10 + (value[i] - '0');
          any = true;
        }
        if (any) head.totalSize = total;
      }
    }
    if (!sent) return;
  }
  // The data connection is our own, to the control connection's host at the port the server
  // names: EPSV names no address, and an address that a PASV reply names is not used (a
  // server behind a NAT set up wrongly names one that does not reach it).
  std::int32_t port = 0;
  if (session.command("EPSV", sent) == 229) port = passivePort(session.lastReplyText());
  if (!sent) return;
  if (port == 0 && session.command("PASV", sent) == 227) {
    port = passivePort(session.lastReplyText());
  }
  if (!sent) return;
  if (port == 0) {
    const FtpReply reply = readFtpReply(session.lastReplyText());
    end.error = "the FTP server named no data port" +
                (reply.code ? " (" + ftpReplyError(reply) + ")" : std::string());
    return;
  }
  FtpDataConnection data;
  if (!steps.enter(Phase::connecting)) return;
  std::string dataError;
  bool dataTimedOut = false;
  const bool connected = data.open(url.host, port, request.connectTimeoutMs,
                                   request.receiveTimeoutMs, dataError, dataTimedOut);
  if (!steps.leave()) return;
  if (!connected) {
    end.result = dataTimedOut ? TransferResult::timedOut : TransferResult::failed;
    end.error = "the FTP data connection: " + dataError;
    return;
  }
  if (binary) {
    // Right before the RETR, as a server expects it.
    const int rest = session.command("REST " + std::to_string(offset), sent);
    if (!sent) return;
    head.acceptRanges = rest == 350;
    if (rest != 350) {
      offset = 0;  // the whole file, from its first byte
      length = -1;
    }
  }
  head.partial = offset > 0 || length >= 0;
  if (head.totalSize >= 0) head.bodyLength = head.totalSize - offset;
  if (length >= 0) head.bodyLength = length;

  const int retr = session.command("RETR " + path, sent);
  if (!sent) return;
  if (retr != 125 && retr != 150) {
    const FtpReply reply = readFtpReply(session.lastReplyText());
    head.partial = false;
    end.error = reply.code ? ftpReplyError(reply) : "the FTP RETR got no reply";
    judgeRefusal(steps, reply, head, end);
    if (!reply.tooManyConnections && reply.code >= 400 && offset > 0) {
      // The REST was accepted, the RETR after it refused: the server does not resume.
      end.result = TransferResult::failed;
      end.restartRefused = true;
      end.error = ftpReplyError(reply) + " (the RETR after REST " + std::to_string(offset) + ")";
    }
    return;
  }
  steps.publishHead(head);
  readBody(
      steps, head.bodyLength, length,
      [&data](char* buffer, DWORD want) {
        BodyRead read;
        bool timedOut = false;
        read.got = data.read(buffer, static_cast<int>(want), read.error, timedOut);
        if (read.got < 0) {
          read.failure = timedOut ? TransferResult::timedOut : TransferResult::failed;
          read.error = "an FTP data read failed: " + read.error;
        }
        return read;
      },
      end);
}

}  // namespace zemvo::platform::wininet_transfer
