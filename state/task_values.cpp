#include "state/task_values.h"

#include "state/settings.h"

namespace zemvo {

TaskParam defaultTaskParam() {
  TaskParam param;
  param.taskFlags = 1;
  param.remoteUrl = Text::emptyString();
  param.localPath = Text::emptyString();
  param.ftpUser = Text("anonymous");
  param.ftpPassword = settings().ftpPassword;
  param.connectionCount = 1;
  param.speedLimit = 0;
  param.connectTimeout = 20000;
  param.sendTimeout = 20000;
  param.receiveTimeout = 20000;
  param.stopWait = 1000;
  param.receiveBlockSize = 20480;
  param.sendBlockSize = 1024;
  param.messageRoutine = nullptr;
  param.eventRoutine = nullptr;
  param.uploadName = Text::emptyString();
  param.ftpTransferType = 1;
  param.imageExtensions = Text(".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
  param.httpProxy = Text::null();
  param.proxyAccess = settings().proxy;
  param.referer = Text::null();
  return param;
}

void setUpdateTaskValues(TaskParam& param) {
  param.taskFlags = 0x1000;
  param.connectionCount = 10;
  param.connectTimeout = 5000;
  param.sendTimeout = 5000;
  param.receiveTimeout = 10000;
  // Equal to the default, but set again so that it holds over a record with another wait.
  param.stopWait = 1000;
  param.receiveBlockSize = 10240;
}

}  // namespace zemvo
