// UpdaterState: the one program-wide state record, zero at process start, owner of every
// value in it, freed by the exit routine releaseState.
//
// Threads: the main thread writes the installation fields, checkThread and the download
// objects; the release-check worker writes noticeText and the six release fields (inside
// its commit sections); the download task thread writes totalSize. No locks: order comes
// from the sequence of events (fields are written before the thread that reads them is
// started). totalSize is read and written as one indivisible value.
#pragma once

#include <atomic>
#include <memory>

#include "downloader/downloader.h"
#include "platform/thread.h"
#include "text/text.h"

namespace zemvo {

struct UpdaterState {
  Text configPath;                       // full path of the installation record
  Text mainExeName;                      // process image name of the main program ("Exe")
  Text installedVersion;                 // installed version ("Ver")
  Text noticeUrl;                        // URL of the release notice
  platform::ThreadHandle checkThread{};  // the release-check worker; null if not started
  Text noticeText;                       // the release notice page, in code page 936
  Text releaseName;                      // 名称: base name of the new program file
  Text releaseVersion;                   // 版本
  Text releaseStatus;                    // 状态
  Text releaseAddress;                   // 地址: download URL of the new program file
  Text releaseWebsite;                   // 网站
  Text releaseNotes;                     // 更新内容
  std::unique_ptr<TaskParam> taskParam;  // parameters of the update download
  std::unique_ptr<Download> downloader;  // the downloader handle
  std::atomic<double> totalSize{0.0};    // total size of the download in bytes
};

// The process's state record.
extern UpdaterState updaterState;

}  // namespace zemvo
