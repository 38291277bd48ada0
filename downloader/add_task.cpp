// addTask: the engine with the platform's transfer layer (platform/transfer.h). A file of
// its own, so that a program that only holds a handle needs no transfer layer.
#include "downloader/engine.h"
#include "platform/transfer.h"

namespace zemvo {

bool addTask(Download& download, const TaskParam& param) {
  downloader::DownloaderSettings settings = downloader::defaultDownloaderSettings();
  if (!settings.transport) settings.transport = &platform::fetchRange;
  return downloader::addTaskWith(download, param, settings);
}

}  // namespace zemvo
