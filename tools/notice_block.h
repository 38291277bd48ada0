// The release notice as the publisher's tool writes and reads it: the block of UTF-8 HTML
// that the updater reads back into exactly the six fields, and the account of what the
// updater would do with a fetched notice.
//
// Pure functions on the calling thread, over the updater's own parser (check/release_notice.h)
// and the code page conversion; no state. Failure: buildNoticeBlock refuses a value that the
// updater would read otherwise, with one line naming the field and the cause.
#pragma once

#include <string>

#include "text/text.h"

namespace zemvo::tools {

// The six values in UTF-8. notes holds line breaks (LF, CR LF or CR), each of which becomes
// "</p><p>"; a final line break only ends the last line.
struct NoticeValues {
  std::string name, version, status, address, website, notes;
};

struct NoticeBlock {
  bool ok = false;
  std::string html;   // the block, UTF-8, when ok
  std::string error;  // why it was refused, when not ok
};

// The block; refused when a value would be cut or changed on the way back: a "]" in one of
// the first five fields, "</p><p style" (any letter case) in the notes, a field's front
// marker inside any value, a NUL byte, text that is not UTF-8 or has no code page 936 form.
// Every block given is checked by reading it back with the updater's parser, and its name
// by the updater's own file name rule (platform/file_name.h) for both systems.
NoticeBlock buildNoticeBlock(const NoticeValues& values);

// The notes of a file as the block carries them: line breaks as "</p><p>".
std::string notesWithBreaks(const std::string& fileText);

// What the updater reads from page (the fetched bytes) and does with installedVersion
// (UTF-8): the six fields in UTF-8, one per line but the notes, which take the lines the
// window shows (notesLines; the later ones under the first), then "decision: suspended",
// "decision: update from VER to V, downloading ADDRESS" or "decision: nothing to do". Every
// value is shown with its control characters escaped ("\x1b"; a backslash as "\\"), so that
// the page cannot drive the terminal.
std::string describeNotice(const std::string& page, const std::string& installedVersion);

// The address field of page as the updater reads it (code page 936), for the range probe.
Text describedAddress(const std::string& page);

}  // namespace zemvo::tools
