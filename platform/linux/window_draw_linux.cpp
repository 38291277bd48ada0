// The Linux window's drawing with cairo and pango, and the cut of what a label is handed to
// lay out.
#include "platform/linux/window_draw_linux.h"

#include <memory>
#include <string>

#include "platform/codepage.h"
#include "text/line_breaks.h"

namespace zemvo::platform::window_detail {
namespace {

struct FontDescriptionFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Layout = std::unique_ptr<PangoLayout, GObjectUnref>;

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFree>;

// Main thread only.
std::string gUtf8[kLabelCount];  // the labels' texts as pango draws them
// Each label's text laid out, made at its first draw after the text changed, so that a draw
// lays out only the labels that changed since the last one.
Layout gLayouts[kLabelCount];
FontDescription gFont;

void setSource(const Rgb& c, cairo_t* cr) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void fillBox(cairo_t* cr, const Box& b, const Rgb& c) {
  setSource(c, cr);
  cairo_rectangle(cr, b.left, b.top, b.width, b.height);
  cairo_fill(cr);
}

// Pango lays a label's text out whole, in a time that grows faster than the text (a note of
// a few thousand lines, or a line of a megabyte, stalls the window for minutes). So a label
// is handed only what it can show: at most kMostShownUnits characters, a wrapped label no
// more lines than mostShownLines (window_changes.h), and a centred label the middle of a
// longer text, since its middle is what shows.

bool isLeadByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::string shownPart(std::string utf8, const LabelLook& look) {
  const int mostLines = mostShownLines(look);
  std::size_t characters = 0;
  int lines = 1;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (!isLeadByte(utf8[i])) continue;
    if (endsLine(utf8, i) && ++lines > mostLines) {
      utf8.resize(lineEnd(utf8, i));
      break;
    }
    ++characters;
  }
  if (characters <= kMostShownUnits) return utf8;
  // Keep kMostShownUnits characters: from the start, or from the middle when centred.
  const std::size_t skip =
      look.layout == TextLayout::kCentred ? (characters - kMostShownUnits) / 2 : 0;
  std::size_t begin = utf8.size();
  std::size_t counted = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (!isLeadByte(utf8[i])) continue;
    if (counted == skip) begin = i;
    if (counted == skip + kMostShownUnits) return utf8.substr(begin, i - begin);
    ++counted;
  }
  return utf8.substr(begin);
}

// A one-line label shows its text without its line breaks.
std::string displayText(Label label, const Text& text) {
  const LabelLook& look = lookOf(label);
  std::string utf8 = cp936ToUtf8(text.view());
  if (look.layout != TextLayout::kWrapped) utf8 = withoutLineBreaks(utf8);
  return shownPart(std::move(utf8), look);
}

// Gives the layout the text, as plain text, not markup (an ampersand or a '<' is drawn as
// itself). Pango wraps a long paragraph in a time that grows with the square of its length,
// so a wrapped or left-aligned label gets the text only up to a character that lies wholly
// beyond its bottom (wrapped) or its right edge (one line): nothing after that can show,
// and the lines above it break as they would in the whole text. A centred label needs the
// width of the whole text and gets all of it.
void setLayoutText(PangoLayout* layout, const std::string& text, const LabelLook& look) {
  constexpr std::size_t kFirstTry = 1024;
  std::size_t length = look.layout == TextLayout::kCentred ? text.size() : kFirstTry;
  for (;;) {
    if (length >= text.size()) {
      pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
      return;
    }
    while (length > 0 && !isLeadByte(text[length])) --length;
    pango_layout_set_text(layout, text.data(), static_cast<int>(length));
    std::size_t last = length == 0 ? 0 : length - 1;
    while (last > 0 && !isLeadByte(text[last])) --last;
    PangoRectangle where{};
    pango_layout_index_to_pos(layout, static_cast<int>(last), &where);
    const bool beyond = look.layout == TextLayout::kWrapped
                            ? where.y >= look.box.height * PANGO_SCALE
                            : where.x >= look.box.width * PANGO_SCALE;
    if (beyond) return;
    length = length * 2 + 1;
  }
}

void drawLabel(GtkWidget* area, cairo_t* cr, const LabelLook& look) {
  const Box& b = look.box;
  cairo_save(cr);
  cairo_rectangle(cr, b.left, b.top, b.width, b.height);
  cairo_clip(cr);
  fillBox(cr, b, look.background);
  const std::string& text = gUtf8[labelIndex(look.label)];
  if (!text.empty()) {
    Layout& layout = gLayouts[labelIndex(look.label)];
    if (!layout) {
      // In the drawing area's own pango context, which stays the same from draw to draw.
      layout.reset(gtk_widget_create_pango_layout(area, nullptr));
      pango_layout_set_font_description(layout.get(), gFont.get());
      if (look.layout == TextLayout::kWrapped) {
        pango_layout_set_width(layout.get(), b.width * PANGO_SCALE);
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
      }
      setLayoutText(layout.get(), text, look);
    }
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    int x = b.left;
    int y = b.top;
    if (look.layout == TextLayout::kCentred) x = b.left + (b.width - width) / 2;
    if (look.layout != TextLayout::kWrapped) y = b.top + (b.height - height) / 2;
    setSource(look.text, cr);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
  }
  cairo_restore(cr);
}

// 进度条1 as the Windows control draws itself without a theme: a thin sunken edge, a face
// of the button colour and blocks of the highlight colour, two thirds of the inner height
// wide with two-pixel gaps. The frame clips it, so only the inner area shows.
void drawFrameAndBar(cairo_t* cr, int barPosition) {
  constexpr Rgb kButtonFace{240, 240, 240};
  constexpr Rgb kEdgeDark{160, 160, 160};
  constexpr Rgb kHighlight{0, 120, 215};
  const Box& f = kFrameBox;
  cairo_save(cr);
  cairo_rectangle(cr, f.left, f.top, f.width, f.height);
  cairo_clip(cr);
  fillBox(cr, f, kButtonFace);
  const Box bar{f.left + kBarInFrame.left, f.top + kBarInFrame.top, kBarInFrame.width,
                kBarInFrame.height};
  fillBox(cr, {bar.left, bar.top, bar.width, 1}, kEdgeDark);
  fillBox(cr, {bar.left, bar.top, 1, bar.height}, kEdgeDark);
  fillBox(cr, {bar.left, bar.top + bar.height - 1, bar.width, 1}, kWhite);
  fillBox(cr, {bar.left + bar.width - 1, bar.top, 1, bar.height}, kWhite);
  // The control's client area lies inside the edge; its blocks leave a one-pixel margin.
  const Box inner{bar.left + 2, bar.top + 2, bar.width - 4, bar.height - 4};
  const int filled = inner.width * barPosition / 100;
  const int block = inner.height * 2 / 3;
  for (int x = 0; x < filled; x += block + 2) {
    fillBox(cr, {inner.left + x, inner.top, block, inner.height}, kHighlight);
  }
  cairo_restore(cr);
}

// The close mark: a cross of two one-pixel strokes in the title's blue, as the Windows
// window draws it at 96 DPI.
void drawCloseMark(cairo_t* cr) {
  const Box& box = kCloseMarkBox;
  const int left = box.left + (box.width - kCloseCross) / 2;
  const int top = box.top + (box.height - kCloseCross) / 2;
  for (int i = 0; i < kCloseCross; ++i) {
    fillBox(cr, {left + i, top + i, 1, 1}, kTitleBlue);
    fillBox(cr, {left + kCloseCross - 1 - i, top + i, 1, 1}, kTitleBlue);
  }
}

FontDescription guiFont() {
  GString_ name;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gchar* raw = nullptr;
    g_object_get(settings, "gtk-font-name", &raw, nullptr);
    name.reset(raw);
  }
  FontDescription font(pango_font_description_from_string(name ? name.get() : "Sans"));
  const char* family = pango_font_description_get_family(font.get());
  // The desktop's face first; a face that draws Chinese behind it for what it lacks.
  std::string families = family && *family ? family : "Sans";
  families += ",WenQuanYi Micro Hei";
  pango_font_description_set_family(font.get(), families.c_str());
  pango_font_description_set_absolute_size(font.get(), kGuiFontPixels * PANGO_SCALE);
  return font;
}

}  // namespace

void loadDrawingFont() { gFont = guiFont(); }

void setDrawnText(Label label, const Text& text) {
  gUtf8[labelIndex(label)] = displayText(label, text);
  gLayouts[labelIndex(label)].reset();
}

void dropLayouts() {
  for (Layout& layout : gLayouts) layout.reset();
}

void drawWindow(GtkWidget* area, cairo_t* cr, int barPosition) {
  for (const LabelLook& look : kLabelsBackToFront) {
    if (look.label == Label::标签7) drawFrameAndBar(cr, barPosition);
    drawLabel(area, cr, look);
  }
  drawCloseMark(cr);
}

}  // namespace zemvo::platform::window_detail
