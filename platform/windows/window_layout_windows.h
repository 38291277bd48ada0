// The Windows window's layout at the system's DPI and the font it draws with: the 96-DPI
// design of window_changes.h scaled by the screen's pixels per inch, read once when the
// window is loaded.
//
// Threads: the window's main thread only. The window owns one ScaledLayout and one GuiFont
// for as long as it exists; the font is released when the window has painted for good.
#pragma once

#include <windows.h>

#include "platform/window_changes.h"

namespace zemvo::platform::window_detail {

// The window's layout at the system's DPI, fixed when it is loaded: the design scaled by
// the screen's pixels per inch (window_changes.h has the rule). The process declares itself
// DPI aware (system-wide) in its manifest, so the system neither reports 96 to it nor
// stretches its window; a process that the system virtualises reads 96 and is laid out as
// designed. GetDeviceCaps serves every Windows version the program runs on.
struct ScaledLayout {
  Box window{0, 0, kWindowWidth, kWindowHeight};
  Box labels[kLabelCount] = {};
  Box frame = kFrameBox;
  Box barInFrame = kBarInFrame;
  int fontPixels = kGuiFontPixels;
  Dpi dpi;
  Box closeMark = kCloseMarkBox;
  bool design = true;  // 96 DPI: the design itself, with the stock font
};

// The screen's DPI as GetDeviceCaps gives it (96 when it cannot be read), and the layout
// scaled by it.
ScaledLayout layoutForScreen();

// DEFAULT_GUI_FONT, at the layout's character height: the stock font itself at 96 DPI;
// at any other DPI a font made from the stock one's description with the height scaled
// from the design's 11 px (whether the system scaled its stock font or not), the stock font
// again if that cannot be made.
class GuiFont {
 public:
  GuiFont() = default;
  GuiFont(const GuiFont&) = delete;
  GuiFont& operator=(const GuiFont&) = delete;
  ~GuiFont() { release(); }
  void make(const ScaledLayout& layout);
  HGDIOBJ get() const {
    return font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT);
  }
  void release() {
    if (font_) DeleteObject(font_);
    font_ = nullptr;
  }

 private:
  HFONT font_ = nullptr;
};

}  // namespace zemvo::platform::window_detail
