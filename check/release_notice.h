// The release notice read into its six fields, the notes as the window shows them, and the
// decision that the release check takes from them.
//
// Pure functions over Texts (code page 936): no state, no network, no window; any thread may
// call them at once. The release check's worker, the publisher's tool and the tests share
// them, so that what the tool writes is read back by exactly the updater's rules. Nothing
// fails: a field that is not found is the empty Text.
#pragma once

#include <array>
#include <vector>

#include "text/text.h"

namespace zemvo {

struct ReleaseNotice {
  Text name;     // 名称: base name of the new program file
  Text version;  // 版本
  Text status;   // 状态: "1" means the software is suspended
  Text address;  // 地址: download URL of the new program file
  Text website;  // 网站
  Text notes;    // 更新内容, with "</p><p>" for each line break
};

// One field of the notice: its markers, and where it goes in a ReleaseNotice.
struct NoticeField {
  const char* frontMarker;  // code page 936
  const char* backMarker;
  Text ReleaseNotice::*value;
};

// The six fields in the order in which they are extracted.
extern const std::array<NoticeField, 6> kNoticeFields;

// Each field on its own, over the whole page: the first occurrence of its front marker, up
// to the first occurrence of its back marker after it, ASCII case ignored in both. A field
// whose markers are not both found is empty.
ReleaseNotice parseReleaseNotice(const Text& noticeText);

// The notes with every exact (lower-case) "</p><p>" replaced by CR LF.
Text notesForDisplay(const Text& notes);

// The lines of the notes as 标签7 shows them (before it wraps them at words): the notes for
// display cut at every line break of a wrapped label (text/line_breaks.h), without the
// breaks. At least one line; empty notes are one empty line.
std::vector<Text> notesLines(const Text& notes);

enum class ReleaseDecision {
  suspended,  // the status is exactly "1": the suspension message, nothing more
  update,     // the versions differ: the download starts
  nothing,    // the same version, or an older release: nothing is done
};

// Byte comparisons of whole Texts, the empty Text equal to a missing one. The version test
// is inequality, not order, except that a release whose version is lower than the installed
// one, both dotted numbers (text/version_number.h), is no update.
ReleaseDecision decideRelease(const Text& status, const Text& installedVersion,
                              const Text& releaseVersion);

// Whether a page read as a notice is one: it names the release's version and address, or
// suspends the software. Anything else (a login page, a moved post, an error page) is no
// release, and the check does nothing with it.
bool isReleaseNotice(const ReleaseNotice& notice);

// The text shown in 标签7 when the software is suspended.
extern const char kSuspensionMessage[];

}  // namespace zemvo
