// The socket's receive low-water mark of a libcurl transfer, sized from the answer's pace.
#include "platform/linux/receive_mark_linux.h"

#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>

namespace zemvo::platform::curl_detail {
namespace {

using namespace std::chrono_literals;

// A wake-up is due after about this much of the answer's pace.
constexpr double kPaceShareSeconds = 0.010;
// Below this a mark saves little (a few segments a wake-up): 1.
constexpr std::int64_t kLeast = 4096;
// At most one read of libcurl's buffer: libcurl reads again in the same wake-up only while the
// socket holds the mark's bytes, so a larger mark would leave a buffer's worth queued for the
// next one and carry no more.
constexpr std::int64_t kMostPlain = kTransferBufferBytes;
// Over TLS libcurl reads a record at a time (OpenSSL reads no further ahead): one record of
// 16 KiB with its header, tag and padding wakes the thread, and it reads on while a whole
// record's bytes are queued.
constexpr std::int64_t kMostSecure = 17 * 1024;
// The body's bytes that libcurl and OpenSSL may have taken off the socket without handing them
// over yet: at most one TLS record, whole or in part (a plain body is handed over as it is
// read; the same allowance there only reads its last bytes one wake-up at a time).
constexpr std::int64_t kHeld = 17 * 1024;
// The pace is measured over windows of this length.
constexpr auto kPaceWindow = 100ms;
// Nothing new for this long while the mark is above 1: the answer slowed down or stopped, and
// the bytes below the mark are read now.
constexpr auto kMarkPatience = 40ms;

// The one socket libcurl waits on for the multi handle's transfer; CURL_SOCKET_BAD when it
// waits on none or on more than one.
curl_socket_t onlySocket(CURLM* multi) {
  fd_set reading;
  fd_set writing;
  fd_set failing;
  FD_ZERO(&reading);
  FD_ZERO(&writing);
  FD_ZERO(&failing);
  int highest = -1;
  if (curl_multi_fdset(multi, &reading, &writing, &failing, &highest) != CURLM_OK) {
    return CURL_SOCKET_BAD;
  }
  curl_socket_t found = CURL_SOCKET_BAD;
  for (int fd = 0; fd <= highest && fd < FD_SETSIZE; ++fd) {
    if (!FD_ISSET(fd, &reading) && !FD_ISSET(fd, &writing)) continue;
    if (found != CURL_SOCKET_BAD) return CURL_SOCKET_BAD;
    found = fd;
  }
  return found;
}

}  // namespace

int receiveMarkFor(const ReceiveProgress& progress, double bytesPerSecond) {
  if (!progress.delivering || progress.length < 0 || bytesPerSecond <= 0) return 1;
  const auto paced = static_cast<std::int64_t>(bytesPerSecond * kPaceShareSeconds) / 1024 * 1024;
  const std::int64_t toCome = progress.length - progress.received - kHeld;
  const std::int64_t mark = std::min({paced, progress.secure ? kMostSecure : kMostPlain, toCome});
  return mark < kLeast ? 1 : static_cast<int>(mark);
}

void ReceiveMark::step(CURLM* multi, const ReceiveProgress& progress, Clock::time_point lastArrival,
                       Clock::time_point now) {
  if (socket_ == CURL_SOCKET_BAD) {
    // Until the body comes the mark stays the connection's 1.
    if (!progress.delivering) return;
    socket_ = onlySocket(multi);
    if (socket_ == CURL_SOCKET_BAD) return;
  }
  if (!progress.delivering) {
    windowReceived_ = -1;
  } else if (windowReceived_ < 0 ||
             (progress.received == lastReceived_ && now - lastArrival >= kMarkPatience)) {
    // The first step of the body, or a pause: the pace is measured anew, the mark meanwhile 1.
    bytesPerSecond_ = 0;
    windowStart_ = now;
    windowReceived_ = progress.received;
  } else if (now - windowStart_ >= kPaceWindow) {
    const std::chrono::duration<double> span = now - windowStart_;
    bytesPerSecond_ = static_cast<double>(progress.received - windowReceived_) / span.count();
    windowStart_ = now;
    windowReceived_ = progress.received;
  }
  if (windowReceived_ < 0) bytesPerSecond_ = 0;
  lastReceived_ = progress.received;
  set(receiveMarkFor(progress, bytesPerSecond_));
}

void ReceiveMark::delivered(const ReceiveProgress& progress) {
  if (!known_ || mark_ <= 1) return;
  if (progress.length < 0 || progress.length - progress.received - kHeld < mark_) set(1);
}

void ReceiveMark::set(int bytes) {
  if (socket_ == CURL_SOCKET_BAD || (known_ && bytes == mark_)) return;
  // A refusal leaves the socket's mark as it was, and it is asked again at the next step.
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0) return;
  mark_ = bytes;
  known_ = true;
}

}  // namespace zemvo::platform::curl_detail
