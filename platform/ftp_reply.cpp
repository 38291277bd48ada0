// The transfer core's FTP: the server's replies, the size and restart they tell, who logs
// in, and the refusals both sides judge alike.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/transfer_internal.h"
#include "text/text.h"
#include "wire/url.h"

namespace zemvo::platform::transfer_detail {

FtpReply readFtpReply(std::string_view text) {
  FtpReply reply;
  // The last line of a multi-line reply carries the code followed by a space.
  std::string_view line = trimmed(text);
  if (const std::size_t end = line.rfind('\n'); end != std::string_view::npos) {
    line = line.substr(end + 1);
  }
  while (!line.empty() && (line.front() < '0' || line.front() > '9')) line.remove_prefix(1);
  if (line.size() < 3) return reply;
  std::int64_t code = 0;
  if (!readDecimal(line.substr(0, 3), code) || code < 100) return reply;
  reply.code = static_cast<std::int32_t>(code);
  // A '-' right after the code marks a line of a multi-line reply, not the text's.
  std::string_view after = line.substr(3);
  if (!after.empty() && after.front() == '-') after.remove_prefix(1);
  reply.text = std::string(trimmed(after).substr(0, 200));
  std::string folded;
  for (char c : reply.text) folded += asciiLower(c);
  auto has = [&](std::string_view word) { return folded.find(word) != std::string::npos; };
  // 421 is a server closing the connection on this client: a per-address or total limit
  // (vsftpd, pure-ftpd). proftpd turns extra clients away with 530 and a text that says so.
  const bool aboutClients =
      has("connection") || has("client") || has("user") || has("session") || has("login");
  reply.tooManyConnections = reply.code == 421 || (reply.code == 530 && aboutClients &&
                                                   (has("too many") || has("maximum number")));
  return reply;
}

std::string ftpReplyError(const FtpReply& reply) {
  std::string out = "FTP " + std::to_string(reply.code);
  if (!reply.text.empty()) out += " " + reply.text;
  return out;
}

std::int64_t ftpSizeOf(const FtpReply& reply) {
  std::int64_t size = -1;
  if (reply.code != 213 || !readDecimal(reply.text, size)) return -1;
  return size;
}

FtpLogin ftpLogin(const TransferRequest& request, const WireUrl& url) {
  FtpLogin login{std::string(request.ftpUser.view()), std::string(request.ftpPassword.view())};
  if (login.user.empty() && !url.user.empty()) {
    login.user = percentDecoded(url.user);
    login.password = percentDecoded(url.password);
  }
  if (login.user.empty()) {
    login.user = "anonymous";
    if (login.password.empty()) login.password = "anonymous@";
  }
  return login;
}

FtpRange ftpRangeOf(const TransferRequest& request) {
  if (!request.ftpBinary) return {};
  return {std::max<std::int64_t>(0, request.offset), request.length};
}

void settleFtpHead(TransferHead& head, std::int64_t offset, std::int64_t length) {
  offset = std::max<std::int64_t>(0, offset);
  head.ftp = true;
  head.partial = offset > 0 || length >= 0;
  head.bodyLength = length >= 0 ? length : head.totalSize >= 0 ? head.totalSize - offset : -1;
}

std::string ftpPath(const WireUrl& url) {
  std::string path = percentDecoded(url.object);
  if (const std::size_t query = path.find('?'); query != std::string::npos) path.resize(query);
  return path;
}

std::optional<TransferOutcome> ftpLineBreakRefusal(std::string_view path, const FtpLogin& login) {
  const auto fit = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  };
  if (fit(path) && fit(login.user) && fit(login.password)) return std::nullopt;
  TransferOutcome out;
  out.result = TransferResult::refused;
  out.error = "the FTP address or login holds a line break";
  return out;
}

std::optional<TransferOutcome> ftpRefusal(const FtpReply& reply, bool afterAcceptedRest,
                                          std::int64_t restOffset, const TransferHead& head) {
  TransferOutcome out;
  out.result = TransferResult::failed;
  out.head = head;
  out.error = ftpReplyError(reply);
  if (reply.tooManyConnections) {
    out.tooManyConnections = true;
    return out;
  }
  if (reply.code >= 400 && afterAcceptedRest && restOffset > 0) {
    out.restartRefused = true;
    out.error += " (the RETR after REST " + std::to_string(restOffset) + ")";
    return out;
  }
  return std::nullopt;
}

}  // namespace zemvo::platform::transfer_detail
