// The download task record's values: the defaults the updater starts with, and the update
// download's own over them (ten connections, the update's timeouts). The updater's download
// and the publisher's `zemvo-release fetch` take them from here, so that the tool fetches as
// the update does. Pure functions of the settings; any thread.
#pragma once

#include "downloader/downloader.h"

namespace zemvo {

// The record as the updater makes it at start-up: no task yet (flags 1, empty addresses),
// anonymous FTP with the configured password, one connection and 20 s timeouts.
TaskParam defaultTaskParam();

// Over a record: the values the update's download runs with (flags 0x1000, 10 connections,
// 5 s to connect and send, 10 s to receive, 1 s stop wait, 10240-byte blocks). The address,
// the target and the event routine are the caller's.
void setUpdateTaskValues(TaskParam& param);

}  // namespace zemvo
