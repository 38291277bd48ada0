#include "downloader/redirect_memory.h"

#include <utility>

namespace zemvo::downloader {

using platform::TransferResult;

RedirectMemory::RedirectMemory(FetchRange transport) : transport_(std::move(transport)) {}

platform::TransferOutcome RedirectMemory::fetch(const platform::TransferRequest& request,
                                                const platform::TransferSink& sink,
                                                const platform::TransferCancel& cancel) {
  const std::string address = known();
  if (address.empty() || !transport_) return walk(request, sink, cancel);

  platform::TransferRequest direct = request;
  direct.url = Text(std::string_view(address));
  direct.maxRedirects = 0;
  bool headPassed = false;
  platform::TransferSink guarded;
  guarded.onHead = [&](const platform::TransferHead& head) {
    // An error or a redirect here is this address's failure, not the task's answer.
    if (head.status >= 300) return false;
    headPassed = true;
    return !sink.onHead || sink.onHead(head);
  };
  guarded.onData = sink.onData;
  platform::TransferOutcome outcome = transport_(direct, guarded, cancel);
  if (headPassed &&
      (outcome.result == TransferResult::complete || outcome.result == TransferResult::abandoned)) {
    return outcome;
  }
  if (outcome.result == TransferResult::cancelled || cancel.cancelled()) return outcome;
  forget(address);
  if (headPassed) return outcome;  // bytes went to the sink: the task's next try walks again
  return walk(request, sink, cancel);
}

platform::TransferOutcome RedirectMemory::walk(const platform::TransferRequest& request,
                                               const platform::TransferSink& sink,
                                               const platform::TransferCancel& cancel) {
  if (!transport_) {
    platform::TransferOutcome refused;
    refused.result = TransferResult::refused;
    refused.error = "no transfer layer";
    return refused;
  }
  // The address is known as soon as the answer's head is: the task's other connections
  // start while this answer's body still comes.
  platform::TransferSink watched;
  watched.onHead = [&](const platform::TransferHead& head) {
    if (!head.finalUrl.empty() && head.status >= 200 && head.status < 300) {
      std::lock_guard<std::mutex> lock(mutex_);
      finalUrl_ = head.finalUrl;
    }
    return !sink.onHead || sink.onHead(head);
  };
  watched.onData = sink.onData;
  return transport_(request, watched, cancel);
}

std::string RedirectMemory::known() {
  std::lock_guard<std::mutex> lock(mutex_);
  return finalUrl_;
}

void RedirectMemory::forget(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finalUrl_ == address) finalUrl_.clear();
}

}  // namespace zemvo::downloader
