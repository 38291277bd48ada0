// How many bytes a transfer's socket gathers before its thread wakes: the socket's receive
// low-water mark (SO_RCVLOWAT, which Linux's poll and TCP's wake-ups honour), sized from the
// answer's own pace.
//
// Without it each connection thread wakes for every few segments (at 50 ms and 200 Mbit/s
// shared by ten connections, about 3 KB a wake-up, three polls and a context switch each),
// and the scheduler's share of the CPU outgrows the copying. With it a wake-up carries about
// one read of libcurl's buffer, or one TLS record. Never at the price of a byte that waits:
//   - the mark is 1 until the head is read and its body goes to the sink, for a body of
//     unknown length (chunked, or ended by the close), and for a slow answer (a few ms of its
//     pace is less than a few segments): a trickle is read as it comes;
//   - it never asks for more than is still to come of the body on the wire, less what libcurl
//     and OpenSSL may hold already, and is back to 1 before the body's last bytes, so that the
//     kept connection's next answer starts at 1 too;
//   - an answer that slows down or stops with bytes below the mark waits at most one step of
//     the transfer's loop (50 ms): a step with nothing new while the last byte is older than
//     kMarkPatience puts the mark back to 1 and measures the pace anew.
// A closed or reset connection wakes the poll whatever the mark, and a cancel is seen at every
// step as before. Only for http and https (FTP's data connection is not the transfer's socket).
//
// The answer's connection is the one socket libcurl waits on once the body comes (libcurl
// names no socket of a transfer in progress otherwise); one it cannot put in an fd_set (a
// descriptor of FD_SETSIZE or more) gets no mark. A connection the slot kept comes back with
// the mark of 1 its last answer ended with.
//
// Threads: one per answer, on the transfer's thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>

namespace zemvo::platform::curl_detail {

// libcurl's receive buffer for a transfer (CURLOPT_BUFFERSIZE): the task gathers the blocks
// into runs of its own before writing (downloader/task.cpp), so a larger buffer would only
// hold the bytes twice.
inline constexpr long kTransferBufferBytes = 32L * 1024L;

// What an answer has brought so far, at one step of the transfer.
struct ReceiveProgress {
  std::int64_t received = 0;  // body bytes handed to the sink
  std::int64_t length = -1;   // the body's length on the wire; -1 unknown (chunked, close)
  bool delivering = false;    // the head is read and the body goes to the sink
  bool secure = false;        // TLS: OpenSSL may hold a record's bytes already read
};

// The mark for an answer at `bytesPerSecond` (0: not measured yet): a few ms of its pace, at
// most one read of libcurl's buffer (one TLS record over TLS), at most what is still to come
// less what the libraries may hold; 1 where a wake-up would carry only a few segments anyway.
int receiveMarkFor(const ReceiveProgress& progress, double bytesPerSecond);

class ReceiveMark {
 public:
  using Clock = std::chrono::steady_clock;

  // Between libcurl's steps, before the transfer waits: `multi` holds the answer's one easy
  // handle, `lastArrival` is when a byte last came.
  void step(CURLM* multi, const ReceiveProgress& progress, Clock::time_point lastArrival,
            Clock::time_point now);
  // After bytes were handed over, inside libcurl's read of the connection: back to 1 before
  // the body's last bytes.
  void delivered(const ReceiveProgress& progress);

  int mark() const { return mark_; }

 private:
  void set(int bytes);

  curl_socket_t socket_ = CURL_SOCKET_BAD;
  int mark_ = 1;  // what the socket was given, once known_
  bool known_ = false;
  double bytesPerSecond_ = 0;
  Clock::time_point windowStart_{};
  std::int64_t windowReceived_ = -1;
  std::int64_t lastReceived_ = -1;
};

}  // namespace zemvo::platform::curl_detail
