#include "downloader/connection.h"

#include "text/text.h"

namespace zemvo::downloader {

AnswerCheck checkStatus(const platform::TransferHead& head) {
  if (head.ftp || (head.status >= 200 && head.status < 300)) return {};
  return {TaskCause::httpStatus, "HTTP " + std::to_string(head.status)};
}

AnswerCheck checkFirstAnswer(const platform::TransferHead& head, std::int64_t asked) {
  if (const AnswerCheck status = checkStatus(head); status.cause != TaskCause::none) {
    return status;
  }
  if (head.ftp || head.status != 206) return {};
  if (asked < 0) return {TaskCause::badRange, "a partial answer to a whole-file request"};
  if (!head.partial) {
    return {TaskCause::badRange, "wrong Content-Range (bytes " + std::to_string(head.rangeFirst) +
                                     "-" + std::to_string(head.rangeLast) + " for 0-" +
                                     std::to_string(asked - 1) + ")"};
  }
  if (head.totalSize < 0) return {TaskCause::badRange, "a partial answer without the file's size"};
  return {};
}

FileIdentity FileIdentity::fromHead(const platform::TransferHead& head) {
  FileIdentity identity;
  identity.total = head.totalSize;
  identity.etag = head.etag;
  identity.lastModified = head.lastModified;
  identity.acceptRanges = head.acceptRanges;
  return identity;
}

std::int64_t firstRequestLength(const platform::TransferRequest& base, std::int64_t firstRange) {
  const std::string_view url = base.url.view();
  const bool http =
      startsWithIgnoringAsciiCase(url, "http://") || startsWithIgnoringAsciiCase(url, "https://");
  return http && firstRange > 0 ? firstRange : -1;
}

FileIdentity identityOfFirstAnswer(const platform::TransferHead& head, std::int64_t asked) {
  FileIdentity identity = FileIdentity::fromHead(head);
  if (asked >= 0 && !head.ftp) {
    identity.acceptRanges =
        head.partial || (identity.acceptRanges && identity.total >= 0 && identity.total <= asked);
  }
  return identity;
}

std::string FileIdentity::validator() const {
  if (!etag.empty()) return "E" + etag;
  if (!lastModified.empty()) return "M" + lastModified;
  return std::string();
}

AnswerCheck checkAnswer(const FileIdentity& identity, std::int64_t offset, std::int64_t length,
                        const platform::TransferHead& head) {
  if (const AnswerCheck status = checkStatus(head); status.cause != TaskCause::none) {
    return status;
  }
  if (head.totalSize != identity.total) {
    return {TaskCause::fileChanged, "size changed on the server (" +
                                        std::to_string(identity.total) + " then " +
                                        std::to_string(head.totalSize) + " bytes)"};
  }
  const bool sameValidator = !identity.etag.empty() ? head.etag == identity.etag
                             : !identity.lastModified.empty()
                                 ? head.lastModified == identity.lastModified
                                 : true;
  if (!sameValidator) return {TaskCause::fileChanged, "file changed on the server"};
  const bool whole = offset == 0 && length < 0;
  if (whole) {
    if (head.partial) return {TaskCause::badRange, "a partial answer to a whole-file request"};
    return {};
  }
  if (!head.partial && head.status != 206) {
    return {TaskCause::badRange, "the server ignored the range"};
  }
  const std::int64_t last = offset + length - 1;
  // FTP has no Content-Range: an accepted REST at the offset asked for is the range.
  if (!head.partial || (!head.ftp && (head.rangeFirst != offset || head.rangeLast != last))) {
    return {TaskCause::badRange, "wrong Content-Range (bytes " + std::to_string(head.rangeFirst) +
                                     "-" + std::to_string(head.rangeLast) + " for " +
                                     std::to_string(offset) + "-" + std::to_string(last) + ")"};
  }
  return {};
}

AnswerCheck failureOf(const platform::TransferOutcome& outcome) {
  using platform::TransferResult;
  // Named as the server said it, whatever the transfer ended with (a 421 is no timeout).
  const std::string said = outcome.error.empty() ? std::string() : " (" + outcome.error + ")";
  if (outcome.tooManyConnections && outcome.result != TransferResult::refused) {
    return {TaskCause::connectionFailed, "the server refused one more connection" + said};
  }
  if (outcome.restartRefused && outcome.result != TransferResult::refused) {
    return {TaskCause::connectionFailed, "the server refused a transfer from an offset" + said};
  }
  switch (outcome.result) {
    case TransferResult::httpError:
      return {TaskCause::httpStatus, "HTTP " + std::to_string(outcome.head.status)};
    case TransferResult::timedOut:
      return {TaskCause::timedOut, outcome.error.empty() ? "timed out" : outcome.error};
    case TransferResult::refused:
      return {TaskCause::refused, outcome.error.empty() ? "request refused" : outcome.error};
    case TransferResult::complete:
      return {TaskCause::connectionFailed, "the answer ended before its bytes"};
    default:
      return {TaskCause::connectionFailed,
              outcome.error.empty() ? "connection failed" : outcome.error};
  }
}

std::string oneLine(std::string_view reason) {
  constexpr std::size_t kLongest = 200;
  std::string line;
  for (const char c : reason) {
    const bool blank = static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() > kLongest) line.resize(kLongest);
  return line;
}

}  // namespace zemvo::downloader
