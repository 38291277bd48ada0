// Where a task's redirect chain ends, so that it is walked once per task: the first answer
// that a redirect led to leaves its address here, and the task's later requests go to that
// address directly. Only when that address fails is the chain walked again, from the task's
// own address, under every rule of the walk (the transfer's: secure stays secure, the hop
// limit).
//
// Threads: fetch runs on the connections' threads at once; the address is guarded inside.
#pragma once

#include <mutex>
#include <string>

#include "downloader/engine.h"

namespace zemvo::downloader {

class RedirectMemory {
 public:
  // transport: the task's transfer (empty: every fetch is refused).
  explicit RedirectMemory(FetchRange transport);

  // One transfer of the request's range. With an address known, the request goes there
  // and may follow no further redirect: an answer there that is no success (an error status,
  // a redirect, no connection) before any byte of the body reached the sink forgets the
  // address and walks the chain again at once, in the same call; the sink then never saw
  // that answer. A failure after the body began forgets the address too, for the next try.
  platform::TransferOutcome fetch(const platform::TransferRequest& request,
                                  const platform::TransferSink& sink,
                                  const platform::TransferCancel& cancel);

 private:
  platform::TransferOutcome walk(const platform::TransferRequest& request,
                                 const platform::TransferSink& sink,
                                 const platform::TransferCancel& cancel);
  std::string known();
  void forget(const std::string& address);

  const FetchRange transport_;
  std::mutex mutex_;
  std::string finalUrl_;  // empty: none known
};

}  // namespace zemvo::downloader
