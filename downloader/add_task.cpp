// addTask: the engine with the platform's transfer layer (platform/transfer.h). A file of
// its own, so that a program that only holds a handle needs no transfer layer.
#include "downloader/engine.h"
#include "platform/transfer.h"

namespace zemvo {

bool addTask(Download& download, const TaskParam& param) {
  return downloader::addTaskTelling(download, param, nullptr);
}

namespace downloader {

bool addTaskTelling(Download& download, const TaskParam& param,
                    std::function<void(const TaskOutcome&)> onOutcome, bool placeTarget) {
  DownloaderSettings settings = defaultDownloaderSettings();
  settings.placeTarget = placeTarget;
  if (!settings.transport) settings.transport = &platform::fetchRange;
  if (onOutcome) {
    std::function<void(const TaskOutcome&)> before = std::move(settings.onOutcome);
    settings.onOutcome = [before = std::move(before),
                          onOutcome = std::move(onOutcome)](const TaskOutcome& outcome) {
      if (before) before(outcome);
      onOutcome(outcome);
    };
  }
  return addTaskWith(download, param, settings);
}

}  // namespace downloader

}  // namespace zemvo
