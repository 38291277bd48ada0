// The notice block written and read back by the updater's rules.
#include "tools/notice_block.h"

#include <algorithm>
#include <string_view>

#include "check/release_notice.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/file_name.h"

namespace zemvo::tools {
namespace {

// The fields in the updater's order, with the names the tool's options give them.
struct FieldName {
  const char* option;
  const char* label;  // UTF-8
  std::string NoticeValues::*value;
};
const FieldName kFieldNames[6] = {
    {"name", "名称", &NoticeValues::name},       {"version", "版本", &NoticeValues::version},
    {"status", "状态", &NoticeValues::status},   {"address", "地址", &NoticeValues::address},
    {"website", "网站", &NoticeValues::website}, {"notes", "更新内容", &NoticeValues::notes},
};

std::string lowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), asciiLower);
  return s;
}

std::string utf8(const Text& cp936) { return platform::cp936ToUtf8(cp936.view()); }
Text cp936(const std::string& utf8Text) { return utf8ToCp936(Bytes(utf8Text)); }

// Well-formed UTF-8 sequences (what the round trip would not show as clearly).
bool isUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else if (c >= 0x80) {
      return false;
    }
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// A value as the terminal may show it: control characters (below 0x20, and DEL) as "\xNN"
// and the backslash as "\\", so that a notice cannot move the cursor, retitle the window or
// hide a line. (Code page 936 has no C1 control characters, so none comes from a page.)
std::string printable(const std::string& utf8Text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : utf8Text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string refusal(const FieldName& field, const std::string& why) {
  return std::string("--") + field.option + ": " + why;
}

std::string html(const NoticeValues& values) {
  std::string out = "<div class=\"release-notice\">\n";
  for (int i = 0; i < 5; ++i) {
    out += std::string("<p>") + kFieldNames[i].label + "\xEF\xBC\x9A[" +
           values.*kFieldNames[i].value + "]</p>\n";
  }
  // The notes run up to the first "</p><p style" after their front marker.
  out += std::string("<p>") + kFieldNames[5].label + "\xEF\xBC\x9A[" + values.notes +
         "</p><p style=\"display:none\">end</p>\n</div>\n";
  return out;
}

}  // namespace

std::string notesWithBreaks(const std::string& fileText) {
  std::string text = fileText;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "</p><p>";
    } else if (text[i] == '\n') {
      out += "</p><p>";
    } else {
      out += text[i];
    }
  }
  return out;
}

NoticeBlock buildNoticeBlock(const NoticeValues& values) {
  NoticeBlock block;
  for (int i = 0; i < 6; ++i) {
    const FieldName& field = kFieldNames[i];
    const std::string& value = values.*field.value;
    if (value.find('\0') != std::string::npos) {
      block.error = refusal(field, "holds a NUL byte, at which the updater's text ends");
      return block;
    }
    if (!isUtf8(value)) {
      block.error = refusal(field, "is not UTF-8");
      return block;
    }
    if (i < 5 && value.find(']') != std::string::npos) {
      block.error = refusal(field, "holds \"]\", which would end the value there");
      return block;
    }
    if (i == 5 && lowerAscii(value).find("</p><p style") != std::string::npos) {
      block.error = refusal(field,
                            "holds \"</p><p style\" (in some letter case), which would "
                            "end the notes there");
      return block;
    }
    for (const FieldName& other : kFieldNames) {
      const std::string marker = std::string(other.label) + "\xEF\xBC\x9A[";
      if (value.find(marker) != std::string::npos) {
        block.error = refusal(field, "holds the marker \"" + marker + "\" of the field " +
                                         other.option + ", which the updater would read there");
        return block;
      }
    }
  }
  const std::string page = html(values);
  // Read back exactly as the updater reads it.
  const ReleaseNotice notice = parseReleaseNotice(cp936(page));
  const Text* readBack[6] = {&notice.name,    &notice.version, &notice.status,
                             &notice.address, &notice.website, &notice.notes};
  for (int i = 0; i < 6; ++i) {
    if (utf8(*readBack[i]) != values.*kFieldNames[i].value) {
      block.error = refusal(kFieldNames[i],
                            "would not read back unchanged (a character without a code page "
                            "936 form?)");
      return block;
    }
  }
  // The updater downloads the release only under a name that is one plain file name, on
  // either system.
  if (!isPlainFileNameFor(notice.name, FileNameRules::posix) ||
      !isPlainFileNameFor(notice.name, FileNameRules::windows)) {
    block.error = refusal(kFieldNames[0],
                          "is not a plain file name for the updater (a separator, ':', \".\" "
                          "or \"..\", a control character, a device name, a trailing dot or "
                          "space, or too long), so it would download nothing");
    return block;
  }
  block.ok = true;
  block.html = page;
  return block;
}

std::string describeNotice(const std::string& page, const std::string& installedVersion) {
  const ReleaseNotice notice = parseReleaseNotice(cp936(page));
  const Text* fields[6] = {&notice.name,    &notice.version, &notice.status,
                           &notice.address, &notice.website, &notice.notes};
  std::string out;
  for (int i = 0; i < 5; ++i) {
    out += std::string(kFieldNames[i].option) + ": " + printable(utf8(*fields[i])) + "\n";
  }
  // The notes line by line, as the window shows them; the later lines under the first.
  const std::string notesLabel = std::string(kFieldNames[5].option) + ": ";
  const std::string under(notesLabel.size(), ' ');
  bool first = true;
  for (const Text& line : notesLines(notice.notes)) {
    const std::string shown = printable(utf8(line));
    out += (first ? notesLabel : shown.empty() ? std::string() : under) + shown + "\n";
    first = false;
  }
  // The updater's own rule: a page that is no notice is no update.
  if (!isReleaseNotice(notice)) {
    out += "decision: nothing (not a release notice: no version or no address)\n";
    return out;
  }
  switch (decideRelease(notice.status, cp936(installedVersion), notice.version)) {
    case ReleaseDecision::suspended:
      out += "decision: suspended\n";
      break;
    case ReleaseDecision::update:
      out += "decision: update from " + printable(installedVersion) + " to " +
             printable(utf8(notice.version)) + ", downloading " + printable(utf8(notice.address)) +
             "\n";
      break;
    case ReleaseDecision::nothing:
      out += "decision: nothing to do\n";
      break;
  }
  return out;
}

Text describedAddress(const std::string& page) { return parseReleaseNotice(cp936(page)).address; }

}  // namespace zemvo::tools
