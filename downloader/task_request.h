// What a task asks the server: the checks of the task record's address and the request
// that every connection of the task starts from (referer, agent, proxy, FTP user and type,
// timeouts, block size).
// Pure functions, any thread.
#pragma once

#include <string>

#include "downloader/downloader.h"
#include "platform/transfer.h"

namespace zemvo::downloader {

// "Zemvo-Updater/<version>", the User-Agent of every request.
const char* userAgent();

// True when the address starts with http://, https:// or ftp:// (any case) and names a
// host.
bool hasKnownSchemeAndHost(const Text& url);

// The Referer: the record's own when it holds a Text (an empty string sends none); for the
// null Text, the address without its user information ("user:password@") up to and
// including its last "/" (after the scheme's "//").
Text refererFor(const TaskParam& param);

// TYPE I or TYPE A: 1 binary, 2 text, 3 binary when the extension of the address's file
// name (from its last dot, any case) is one of the '|'-separated imageExtensions; any
// other value binary.
bool ftpBinaryFor(const TaskParam& param);

// The request of the task before a range is chosen: timeouts of 0 or less become 20000 ms,
// the block size is held within 1..20480, and under a speedLimit to a twentieth of it (at
// least 1024 bytes, never more than asked).
platform::TransferRequest baseRequest(const TaskParam& param);

}  // namespace zemvo::downloader
