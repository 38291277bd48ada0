// The downloader's contract: the task record TaskParam and the Download handle.
//
// A TaskParam owns its Texts. A Download is a handle of one shared pointer that is empty
// ("zero") while it holds no task. Both are made on the main thread at start-up and
// released there at the end.
//
// Threads: addTask, doneLength and destroyDownload may be called from any thread; every
// read or change of a handle's pointer happens under one lock inside the component, so the
// task's own thread can clear the handle after kind 4 while the main thread destroys it.
// The task's state is shared between the handle and the task's thread: a task whose thread
// is still running after destroyDownload (blocked in the event routine, say) touches only
// that shared state, never the handle. Failures give false or 0.
// Events (on the task's own thread, EventKind below): sizeKnown once, targetExists when the
// target exists (before any byte is written), taskOver last. The 32-bit values give INT32_MAX for
// sizes from 2 GiB up (downloader/engine.h has the exact figures).
#pragma once

#include <cstdint>
#include <memory>

#include "text/text.h"
#include "wire/proxy.h"

namespace zemvo {

// Receives the downloader's status texts.
using MessageRoutine = void (*)(const Text& status);
// The kinds of the downloader's events; the numbers are the contract's.
enum class EventKind : std::int32_t {
  sizeKnown = 3,      // once, when the total size is known; value: the size
  taskOver = 4,       // last; value: the size of a produced file, else 0
  targetExists = 18,  // the target exists, before any byte is written; the answer decides
};

// The downloader's event routine: kind (an EventKind's number), subject, value, extra, task;
// called on the task's own thread.
using EventRoutine = int (*)(std::int32_t kind, std::intptr_t subject, std::int32_t value,
                             std::int32_t extra, std::intptr_t task);

// One download (or upload) task, in the order of its fields.
struct TaskParam {
  std::int32_t taskFlags = 0;         // 0x1000 = download
  Text remoteUrl;                     // http or ftp address (default ports 80, 21)
  Text localPath;                     // target file, under 260 bytes
  Text ftpUser;                       // FTP user
  Text ftpPassword;                   // FTP password
  std::int32_t connectionCount = 0;   // connections fetching parts of the file at once
  std::int32_t speedLimit = 0;        // bytes per second in all; 0 = none
  std::int32_t connectTimeout = 0;    // ms
  std::int32_t sendTimeout = 0;       // ms
  std::int32_t receiveTimeout = 0;    // ms
  std::int32_t stopWait = 0;          // ms that a stop waits for the connections
  std::int32_t receiveBlockSize = 0;  // bytes per read, at most 20480
  std::int32_t sendBlockSize = 0;     // bytes per write
  MessageRoutine messageRoutine = nullptr;
  EventRoutine eventRoutine = nullptr;
  Text uploadName;                   // remote name of an upload
  std::int32_t ftpTransferType = 0;  // 1 "TYPE I", 2 "TYPE A", 3 by imageExtensions
  Text imageExtensions;              // extensions separated by vertical bars
  Text httpProxy;                    // "host:port"; empty = as proxyAccess says
  ProxyAccess proxyAccess;           // how http and https go without httpProxy
  Text referer;                      // null = the address up to its last "/"
};

class DownloadTask;

// The handle of the downloader: empty while it holds no task. Read and changed only
// through the functions below. Not copyable: the task knows its one handle. A handle that is
// destroyed while it holds a task destroys it as destroyDownload does.
struct Download {
  Download() = default;
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  ~Download();

  std::shared_ptr<DownloadTask> task;
};

// Copies param and starts the task on a thread of its own; returns at once. False, with no
// events, when the handle already holds a task, the address has no known scheme (http,
// https, ftp) or no host, localPath is empty or 260 bytes or longer, or taskFlags is not
// 0x1000 (uploads are refused).
bool addTask(Download& download, const TaskParam& param);

// Stops a held task (waiting at most its stopWait, never for the task's thread) and clears
// the handle. A handle without a task is left as it is.
void destroyDownload(Download& download);

// Bytes received so far (including bytes kept from an earlier run); 0 without a task.
std::int32_t doneLength(const Download& download);

}  // namespace zemvo
