// The download objects' defaults and their release.
#include "delivery/download_task.h"

#include <memory>

#include "downloader/downloader.h"
#include "state/settings.h"
#include "state/state.h"

namespace zemvo {

void initTaskParam() {
  auto param = std::make_unique<TaskParam>();
  param->taskFlags = 1;
  param->remoteUrl = Text::emptyString();
  param->localPath = Text::emptyString();
  param->ftpUser = Text("anonymous");
  param->ftpPassword = settings().ftpPassword;
  param->connectionCount = 1;
  param->speedLimit = 0;
  param->connectTimeout = 20000;
  param->sendTimeout = 20000;
  param->receiveTimeout = 20000;
  param->stopWait = 1000;
  param->receiveBlockSize = 20480;
  param->sendBlockSize = 1024;
  param->messageRoutine = nullptr;
  param->eventRoutine = nullptr;
  param->uploadName = Text::emptyString();
  param->ftpTransferType = 1;
  param->imageExtensions = Text(".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
  param->httpProxy = Text::null();
  param->referer = Text::null();
  updaterState.taskParam = std::move(param);
  updaterState.downloader = std::make_unique<Download>();
}

void releaseDownloadObjects() {
  // The record owns its Texts, so freeing it frees them; a held task has its own copy.
  updaterState.taskParam.reset();
  if (updaterState.downloader) destroyDownload(*updaterState.downloader);
  updaterState.downloader.reset();
}

}  // namespace zemvo
