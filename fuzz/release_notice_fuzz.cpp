// The release notice, as the updater reads it and as `zemvo-release notice` writes it.
//
// The first input byte chooses the form (its value modulo 3):
// 0: the rest is a fetched page. Every field parseReleaseNotice reads is a run of the page's
//    text, the notes for display hold no "</p><p>" and are shorter by 5 bytes for each one
//    replaced, and the tool's account of the page names a decision.
// 1: the rest gives the six values and an installed version as they are (any bytes). A block
//    that buildNoticeBlock gives reads back into exactly those values through the updater's
//    own conversion and parser; a refused one says why.
// 2: the same values made printable ASCII, the notes keeping their line breaks. Such values are
//    refused only for a "]" in the first five, "</p><p style" in the notes or a name that is
//    no plain file name on either system; a block reads
//    back into them, its notes show with each line break as CR LF, and the tool's account
//    names the decision that the values call for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "check/release_notice.h"
#include "fuzz/text_fuzz_input.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/file_name.h"
#include "text/version_number.h"
#include "tools/notice_block.h"

namespace {

using zemvo::Text;
using zemvo::tools::NoticeValues;

std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

Text cp936(const std::string& utf8) { return zemvo::utf8ToCp936(zemvo::Bytes(utf8)); }
std::string utf8(const Text& text) { return zemvo::platform::cp936ToUtf8(text.view()); }

// Printable ASCII as it is, every other byte made printable; with breaks, LF and CR stay.
std::string printable(std::string_view bytes, bool breaks) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (byte >= 0x20 && byte <= 0x7E) || (breaks && (c == '\n' || c == '\r'));
    out += keep ? c : static_cast<char>(0x20 + byte % 95);
  }
  return out;
}

// The notes as the window shows them: each line break as CR LF, a final one only ending the
// last line.
std::string shownNotes(std::string notes) {
  if (notes.size() >= 2 && notes.compare(notes.size() - 2, 2, "\r\n") == 0) {
    notes.resize(notes.size() - 2);
  } else if (!notes.empty() && (notes.back() == '\n' || notes.back() == '\r')) {
    notes.pop_back();
  }
  std::string out;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i] == '\r' || notes[i] == '\n') {
      if (notes[i] == '\r' && i + 1 < notes.size() && notes[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += notes[i];
    }
  }
  return out;
}

void checkReadBack(const NoticeValues& values, const std::string& html) {
  const zemvo::ReleaseNotice notice = zemvo::parseReleaseNotice(cp936(html));
  if (utf8(notice.name) != values.name || utf8(notice.version) != values.version ||
      utf8(notice.status) != values.status || utf8(notice.address) != values.address ||
      utf8(notice.website) != values.website || utf8(notice.notes) != values.notes) {
    std::abort();
  }
}

void checkPage(std::string_view page, const std::string& installed) {
  const Text text(page);
  const zemvo::ReleaseNotice notice = zemvo::parseReleaseNotice(text);
  for (const Text* field : {&notice.name, &notice.version, &notice.status, &notice.address,
                            &notice.website, &notice.notes}) {
    if (!field->empty() && text.view().find(field->view()) == std::string_view::npos) {
      std::abort();
    }
  }
  // Counted as the replacement counts them: by character, so a '<' inside a two-byte
  // character is none.
  const Text marker("</p><p>");
  std::int32_t breaks = 0;
  for (std::int32_t at = zemvo::findText(notice.notes, marker); at > 0;
       at = zemvo::findText(notice.notes, marker, at + 7)) {
    ++breaks;
  }
  const Text shown = zemvo::notesForDisplay(notice.notes);
  if (zemvo::findText(shown, marker) != -1) std::abort();
  if (shown.length() != notice.notes.length() - 5 * breaks) std::abort();
  if (zemvo::tools::describeNotice(std::string(page), installed).find("\ndecision: ") ==
      std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zemvo::fuzz::InputCutter input(data, size);
  const int mode = input.control() % 3;
  if (mode == 0) {
    const std::string installed(input.operand(16));
    checkPage(input.rest(), installed);
    return 0;
  }

  const bool ascii = mode == 2;
  NoticeValues values;
  values.name = std::string(input.operand(40));
  values.version = std::string(input.operand(20));
  values.status = std::string(input.operand(4));
  values.address = std::string(input.operand(120));
  values.website = std::string(input.operand(60));
  std::string installed(input.operand(20));
  std::string notesFile(input.rest());
  if (ascii) {
    for (std::string* value :
         {&values.name, &values.version, &values.status, &values.address, &values.website}) {
      *value = printable(*value, false);
    }
    installed = printable(installed, false);
    notesFile = printable(notesFile, true);
  }
  values.notes = zemvo::tools::notesWithBreaks(notesFile);

  const zemvo::tools::NoticeBlock block = zemvo::tools::buildNoticeBlock(values);
  if (!block.ok) {
    if (block.error.empty()) std::abort();
    if (ascii) {
      bool cut = lowerAscii(values.notes).find("</p><p style") != std::string::npos;
      for (const std::string* value :
           {&values.name, &values.version, &values.status, &values.address, &values.website}) {
        cut = cut || value->find(']') != std::string::npos;
      }
      // A name the updater would download nothing under, on either system.
      const zemvo::Text name(values.name.c_str());
      cut = cut || !zemvo::isPlainFileNameFor(name, zemvo::FileNameRules::posix) ||
            !zemvo::isPlainFileNameFor(name, zemvo::FileNameRules::windows);
      if (!cut) std::abort();
    }
    return 0;
  }
  checkReadBack(values, block.html);
  if (!ascii) return 0;

  const zemvo::ReleaseNotice notice = zemvo::parseReleaseNotice(cp936(block.html));
  if (notesFile.find("</p><p>") == std::string::npos &&
      std::string(zemvo::notesForDisplay(notice.notes).view()) != shownNotes(notesFile)) {
    std::abort();
  }
  const std::string account = zemvo::tools::describeNotice(block.html, installed);
  // The updater's rules in order: suspended; a page without its version or address is no
  // notice; the same version, or one older than the installed one (both dotted numbers), is
  // nothing to do; any other version is an update.
  const std::optional<int> order = zemvo::compareDottedVersions(zemvo::Text(values.version.c_str()),
                                                                zemvo::Text(installed.c_str()));
  const char* decision = "decision: update from ";
  if (values.status == "1") {
    decision = "decision: suspended\n";
  } else if (values.version.empty() || values.address.empty()) {
    decision = "decision: nothing (not a release notice";
  } else if (installed == values.version || order == -1) {
    decision = "decision: nothing to do\n";
  }
  if (account.find(std::string("\n") + decision) == std::string::npos) std::abort();
  // The account shows a backslash doubled (printable ASCII has no control characters).
  std::string shownVersion;
  for (const char c : values.version)
    shownVersion += c == '\\' ? std::string("\\\\") : std::string(1, c);
  if (account.find("version: " + shownVersion + "\n") == std::string::npos) std::abort();
  return 0;
}
