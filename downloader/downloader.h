// The downloader's contract: the task record TaskParam and the Download handle.
//
// A TaskParam owns its Texts. A Download is a handle of one pointer that is zero while it
// holds no task. Both are made on the main thread at start-up and released there at the end.
// doneLength may be called from any thread while a task runs. Failures give 0.
#pragma once

#include <cstdint>

#include "text/text.h"

namespace zemvo {

// Receives the downloader's status texts.
using MessageRoutine = void (*)(const Text& status);
// The downloader's event routine: kind, subject, value, extra, task; called on the task's
// own thread.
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
  Text httpProxy;                    // empty = direct
  Text referer;                      // null = the address up to its last "/"
};

class DownloadTask;

// The handle of the downloader: zero while it holds no task.
struct Download {
  DownloadTask* task = nullptr;
};

// Stops a held task (waiting at most its stopWait, never for the task's thread) and clears
// the handle. A handle without a task is left as it is.
void destroyDownload(Download& download);

// Bytes received so far; 0 without a task.
std::int32_t doneLength(const Download& download);

}  // namespace zemvo
