// The Download handle's operations as they stand while no task can be added yet (the
// downloader engine, with addTask, is not built): a handle never holds a task, so
// destroying it only clears it, and nothing has been received.
#include "downloader/downloader.h"

namespace zemvo {

void destroyDownload(Download& download) { download.task = nullptr; }

std::int32_t doneLength(const Download& download) {
  static_cast<void>(download);
  return 0;
}

}  // namespace zemvo
