// The notice's fields, the notes for display and the decision.
#include "check/release_notice.h"

#include "text/line_breaks.h"
#include "text/markers.h"
#include "text/version_number.h"

namespace zemvo {

// Five fields end at the first "]", so their values cannot contain one. The notes end at the next
// styled paragraph instead, and may hold brackets and plain paragraph breaks.
const std::array<NoticeField, 6> kNoticeFields{{
    {"\xC3\xFB\xB3\xC6\xA3\xBA[", "]", &ReleaseNotice::name},     // 名称：
    {"\xB0\xE6\xB1\xBE\xA3\xBA[", "]", &ReleaseNotice::version},  // 版本：
    {"\xD7\xB4\xCC\xAC\xA3\xBA[", "]", &ReleaseNotice::status},   // 状态：
    {"\xB5\xD8\xD6\xB7\xA3\xBA[", "]", &ReleaseNotice::address},  // 地址：
    {"\xCD\xF8\xD5\xBE\xA3\xBA[", "]", &ReleaseNotice::website},  // 网站：
    {"\xB8\xFC\xD0\xC2\xC4\xDA\xC8\xDD\xA3\xBA[", "</p><p style",
     &ReleaseNotice::notes},  // 更新内容：
}};

// 很抱歉的通知您，软件被暂停使用！给您造成的不便，请您谅解。
const char kSuspensionMessage[] =
    "\xBA\xDC\xB1\xA7\xC7\xB8\xB5\xC4\xCD\xA8\xD6\xAA\xC4\xFA\xA3\xAC"  // 很抱歉的通知您，
    "\xC8\xED\xBC\xFE\xB1\xBB\xD4\xDD\xCD\xA3\xCA\xB9\xD3\xC3\xA3\xA1"  // 软件被暂停使用！
    "\xB8\xF8\xC4\xFA\xD4\xEC\xB3\xC9\xB5\xC4\xB2\xBB\xB1\xE3\xA3\xAC"  // 给您造成的不便，
    "\xC7\xEB\xC4\xFA\xC1\xC2\xBD\xE2\xA1\xA3";                         // 请您谅解。

ReleaseNotice parseReleaseNotice(const Text& noticeText) {
  ReleaseNotice notice;
  for (const NoticeField& field : kNoticeFields) {
    // The member pointer picks the destination, so a new field needs only a table row and a struct
    // member.
    notice.*field.value = textBetween(noticeText, field.frontMarker, field.backMarker);
  }
  return notice;
}

Text notesForDisplay(const Text& notes) { return replaceText(notes, "</p><p>", "\r\n"); }

std::vector<Text> notesLines(const Text& notes) {
  const Text shownText = notesForDisplay(notes);
  // A view into shownText, which must therefore stay a named local until the lines are copied out.
  const std::string_view shown = shownText.view();
  std::vector<Text> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!endsLine(shown, i)) continue;
    // For example, "a</p><p>b" is shown as "a", CR LF, "b" and gives the lines "a" and "b".
    lines.emplace_back(shown.substr(begin, lineEnd(shown, i) - begin));
    begin = i + 1;
  }
  // What follows the last break, even if empty: begin may equal the size, which substr accepts.
  lines.emplace_back(shown.substr(begin));
  return lines;
}

ReleaseDecision decideRelease(const Text& status, const Text& installedVersion,
                              const Text& releaseVersion) {
  if (compareText(status, "1") == 0) return ReleaseDecision::suspended;
  // A notice cannot push a rollback: an older release than the installed one is no update.
  if (compareDottedVersions(releaseVersion, installedVersion) == -1)
    return ReleaseDecision::nothing;
  if (compareText(installedVersion, releaseVersion) != 0) return ReleaseDecision::update;
  return ReleaseDecision::nothing;
}

bool isReleaseNotice(const ReleaseNotice& notice) {
  return (!notice.version.empty() && !notice.address.empty()) ||
         compareText(notice.status, "1") == 0;
}

}  // namespace zemvo
