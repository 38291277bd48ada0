// One transfer over WinINet, its functions bound by name from wininet.dll at their first
// use: the caller-side pump and the transfer thread's steps (the HTTP and the FTP exchange
// are transfer_http_windows.cpp and transfer_ftp_windows.cpp). The WinINet calls (connect,
// send, the reads, FTP commands) run on a thread of the transfer, which alone opens, uses
// and closes its handles: no other thread ever touches one, so no call can reach a handle
// value that was closed and given out again. The caller's thread hands the head and the
// body over to the sink, and watches the cancel and the receive limit. A cancel, a sink that
// says stop, or silence past the limit only flags the transfer and ends the caller's wait at
// once; the transfer thread stops at its next step, when its call under way returns with
// data or with WinINet's own timeouts (set on every transfer's handles with
// InternetSetOptionA, so no call waits for ever), closes its handles and only then lets go
// of its reference on wininet.dll.
#include "platform/windows/transfer_windows.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/live_threads.h"
#include "platform/transfer.h"
#include "platform/transfer_internal.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/library_pin.h"
#include "platform/windows/proxy_windows.h"
#include "platform/windows/wininet_error_text.h"

namespace zemvo::platform {
namespace wininet_transfer {

using namespace transfer_detail;

bool TransferSteps::enter(Phase phase) {
  std::lock_guard<std::mutex> lock(job_.mutex);
  if (job_.stopped) return false;
  job_.callStart = Clock::now();
  job_.phase = phase;
  job_.connected = false;
  job_.inCall = true;
  return true;
}

bool TransferSteps::leave() {
  std::lock_guard<std::mutex> lock(job_.mutex);
  job_.lastProgress = Clock::now();
  job_.inCall = false;
  return !job_.stopped;
}

void TransferSteps::publishHead(const TransferHead& head) {
  std::lock_guard<std::mutex> lock(job_.mutex);
  job_.head = head;
  job_.headReady = true;
  job_.changed.notify_all();
}

bool TransferSteps::publish(std::string block) {
  std::unique_lock<std::mutex> lock(job_.mutex);
  job_.changed.wait(lock, [&] { return job_.stopped || job_.blocks.size() < kQueuedBlocks; });
  if (job_.stopped) return false;
  job_.blocks.push_back(std::move(block));
  job_.lastProgress = Clock::now();
  job_.changed.notify_all();
  return true;
}

void TransferSteps::setTimeouts(HINTERNET handle) const {
  const TransferRequest& r = job_.request;
  DWORD connect = static_cast<DWORD>(std::max<std::int32_t>(1, r.connectTimeoutMs));
  DWORD send = static_cast<DWORD>(std::max<std::int32_t>(1, r.sendTimeoutMs));
  DWORD receive = static_cast<DWORD>(std::max<std::int32_t>(1, r.receiveTimeoutMs));
  internetSetOption(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  internetSetOption(handle, INTERNET_OPTION_SEND_TIMEOUT, &send, sizeof send);
  internetSetOption(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
  internetSetOption(handle, INTERNET_OPTION_DATA_SEND_TIMEOUT, &send, sizeof send);
  internetSetOption(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &receive, sizeof receive);
}

TransferResult resultOfError(DWORD code) {
  // Wine's WinINet gives the socket's own code (WSAETIMEDOUT) for a receive timeout set on a
  // request handle.
  return code == ERROR_INTERNET_TIMEOUT || code == WSAETIMEDOUT ? TransferResult::timedOut
                                                                : TransferResult::failed;
}

std::string errorText(const std::string& what, DWORD code, const WireUrl& url,
                      const std::string& serverReply) {
  const std::string words = winInetErrorWords(code);
  std::string text;
  if (code == ERROR_INTERNET_NAME_NOT_RESOLVED) {
    text = noSuchHostError(url.host);
  } else if (isConnectionError(code)) {
    // "cannot connect" is the line itself; other words say why.
    text = cannotConnectError(url.host, url.port,
                              code == ERROR_INTERNET_CANNOT_CONNECT ? std::string() : words);
  } else if (words == "timed out") {
    text = what + " timed out";
  } else if (!words.empty()) {
    text = what + ": " + words;
  } else {
    text = what + " failed";
  }
  if (!serverReply.empty()) text += ": " + serverReply;
  return text + " (WinINet error " + std::to_string(code) + ")";
}

TransferOutcome readBody(TransferSteps& steps, std::int64_t expected, std::int64_t limit,
                         const ReadOnce& readOnce) {
  TransferOutcome out;
  std::int64_t total = 0;
  std::string buffer(kReadSize, '\0');
  for (;;) {
    DWORD want = kReadSize;
    if (limit >= 0) want = static_cast<DWORD>(std::min<std::int64_t>(want, limit - total));
    if (want == 0) break;
    if (!steps.enter(Phase::receiving)) return out;
    BodyRead read = readOnce(buffer.data(), want);
    if (!steps.leave()) return out;
    if (read.got < 0) {
      out.result = read.failure;
      out.error = std::move(read.error);
      return out;
    }
    if (read.got == 0) break;
    total += read.got;
    if (!steps.publish(buffer.substr(0, static_cast<std::size_t>(read.got)))) return out;
  }
  if (limit < 0 && expected >= 0 && total < expected) return endedBy(Ending::cutBody);
  out.result = TransferResult::complete;
  return out;
}

}  // namespace wininet_transfer

namespace {

using namespace transfer_detail;
using namespace wininet_transfer;

BoundFunction<decltype(&::InternetSetStatusCallbackA)> setStatusCallback{
    "wininet.dll", "InternetSetStatusCallbackA"};

constexpr DWORD kConnectionsPerServer = 16;

// WinINet counts connections per server for the whole process; its default (two for
// HTTP/1.1 on Windows) would quietly serialise a segmented download.
void raiseConnectionLimitsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    DWORD limit = kConnectionsPerServer;
    internetSetOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &limit, sizeof limit);
    internetSetOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &limit, sizeof limit);
  });
}

// The transfer threads still running, cut loose or not.
LiveThreads& transferThreads() {
  static LiveThreads* threads = new LiveThreads;
  return *threads;
}

// Whether this process's WinINet has called the status callback at all: until it has, the
// caller cannot tell a connect from a wait for the head.
std::atomic<bool>& statusCallbacksSeen() {
  static std::atomic<bool> seen{false};
  return seen;
}

// WinINet's status callback, on the transfer thread inside a call of it, for the handles
// opened with the job as their context: the connection of the call under way stands.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  // A kept connection makes no connect: sending the request shows that it stands too.
  const bool stands = status == INTERNET_STATUS_CONNECTED_TO_SERVER ||
                      status == INTERNET_STATUS_SENDING_REQUEST ||
                      status == INTERNET_STATUS_REQUEST_SENT;
  if (!stands || context == 0) return;
  statusCallbacksSeen().store(true);
  Job& job = *reinterpret_cast<Job*>(context);
  std::lock_guard<std::mutex> lock(job.mutex);
  job.connected = true;
  job.callStart = Clock::now();
}

// The exchange on its own Internet handle: its agent, its access, its limits.
TransferOutcome exchange(TransferSteps& steps, const WireUrl& url) {
  const TransferRequest& request = steps.request();
  const std::string agent(request.userAgent.view());
  // The proxy is an HTTP proxy: FTP goes direct. A proxy the task names goes first.
  const WinInetAccess access =
      url.scheme == Scheme::ftp
          ? WinInetAccess{}
          : winInetAccess(request.proxy.view(), url.scheme == Scheme::https ? "https" : "http",
                          request.access);
  InternetHandle internet(
      internetOpen(agent.c_str(), access.type, access.name(), access.bypass(), 0));
  if (!internet.get()) {
    TransferOutcome out;
    out.error = errorText("InternetOpenA", GetLastError(), url);
    return out;
  }
  if (url.scheme != Scheme::ftp && request.proxy.empty()) {
    setProxyCredentials(internet.get(), request.access);
  }
  steps.setTimeouts(internet.get());
  setStatusCallback(internet.get(), &onStatus);
  return url.scheme == Scheme::ftp ? runFtp(steps, internet.get(), url)
                                   : runHttp(steps, internet.get(), url);
}

// The transfer thread's whole run: the exchange, then how it ended handed over to the job.
void runTransfer(Job& job) {
  TransferSteps steps(job);
  TransferOutcome end = exchange(steps, job.url);
  std::lock_guard<std::mutex> lock(job.mutex);
  job.finished = true;
  job.end = std::move(end);
  job.changed.notify_all();
}

}  // namespace

TransferOutcome fetchRange(const TransferRequest& request, const TransferSink& sink,
                           const TransferCancel& cancel) {
  WireUrl url = parseWireUrl(wireForm(request.url));
  if (url.scheme == Scheme::unknown) return endedBy(Ending::notAWebAddress);
  if (cancel.cancelled()) return endedBy(Ending::cancelled);
  TransferOutcome out;
  raiseConnectionLimitsOnce();  // also binds, so wininet.dll is loaded for the pin below
  auto job = std::make_shared<Job>(request, std::move(url));
  // Taken here, before the thread runs at all, and let go by that thread after its handles
  // are closed: an orderly end meanwhile cannot unload the library under it.
  auto keep = std::make_shared<LibraryPin>("wininet.dll");
  std::thread worker;
  transferThreads().enter();
  try {
    worker = std::thread([job, keep]() mutable {
      runTransfer(*job);
      job.reset();
      keep.reset();
      transferThreads().leave();
    });
  } catch (const std::system_error&) {
    transferThreads().notStarted();
    out.error = "no thread for the transfer";
    return out;
  }

  const std::size_t blockSize = sinkBlockSize(request);
  const auto receiveLimit =
      std::chrono::milliseconds(std::max<std::int32_t>(1, request.receiveTimeoutMs));
  const auto connectLimit =
      std::chrono::milliseconds(std::max<std::int32_t>(1, request.connectTimeoutMs));
  bool headDelivered = false;
  // How the caller's side ended the transfer, when it did.
  std::optional<Ending> ended;
  std::unique_lock<std::mutex> lock(job->mutex);
  for (;;) {
    if (cancel.cancelled()) {
      ended = Ending::cancelled;
      break;
    }
    if (job->headReady && !headDelivered) {
      headDelivered = true;
      TransferHead head = job->head;
      lock.unlock();
      const bool go = !sink.onHead || sink.onHead(head);
      lock.lock();
      out.head = head;
      if (!go) {
        ended = Ending::abandoned;
        break;
      }
      continue;
    }
    if (!job->blocks.empty()) {
      std::string block = std::move(job->blocks.front());
      job->blocks.pop_front();
      job->changed.notify_all();
      lock.unlock();
      // A cancel seen here is the loop's to end, as any other.
      const bool go = handToSink(sink, cancel, blockSize, block.data(), block.size(),
                                 out.received) != Handed::refused;
      lock.lock();
      job->lastProgress = std::max(job->lastProgress, Clock::now());
      if (!go) {
        ended = Ending::abandoned;
        break;
      }
      continue;
    }
    if (job->finished) break;
    // Silence: a call that waits longer than its limit (WinINet's own limit normally ends
    // it first; this one holds where WinINet's does not: under Wine a black-holed address
    // keeps a connect for two minutes whatever the connect timeout says). A call that
    // connects has the connect timeout until WinINet says the connection stands, then the
    // receive timeout for the head: a head that never ends is no answer. Until the status
    // callback has been seen in this process, a connecting call has both together.
    if (job->inCall) {
      const bool connecting = job->phase == Phase::connecting && !job->connected;
      const auto limit = !connecting                    ? receiveLimit
                         : statusCallbacksSeen().load() ? connectLimit
                                                        : connectLimit + receiveLimit;
      const auto since = std::max(job->lastProgress, job->callStart);
      if (Clock::now() - since >= limit + std::chrono::milliseconds(100)) {
        ended = connecting                                           ? Ending::noConnection
                : job->phase == Phase::connecting && !job->headReady ? Ending::slowHead
                                                                     : Ending::silence;
        break;
      }
    }
    job->changed.wait_for(lock, std::chrono::milliseconds(50));
  }

  if (ended) {
    job->stopped = true;
    job->changed.notify_all();
    lock.unlock();
    // The transfer thread ends by itself (its call returns with data or WinINet's timeout)
    // and closes its own handles; nothing here touches them.
    worker.detach();
    out.result = endingResult(*ended);
    out.error = endingText(*ended);
    if (!headDelivered) out.head = TransferHead{};
    return out;
  }
  out.result = job->end.result;
  out.error = job->end.error;
  out.tooManyConnections = job->end.tooManyConnections;
  out.restartRefused = job->end.restartRefused;
  out.secureFailed = job->end.secureFailed;
  if (!headDelivered) out.head = job->end.head;
  lock.unlock();
  worker.join();
  if (out.result == TransferResult::httpError && !headDelivered) {
    // An error's head still reaches the sink (its status, its Retry-After).
    if (sink.onHead && !sink.onHead(out.head)) out.result = TransferResult::abandoned;
  }
  return out;
}

bool waitForTransferThreads(std::chrono::steady_clock::time_point deadline) {
  return transferThreads().waitUntilNone(deadline);
}

}  // namespace zemvo::platform
