// The Windows window's layout at the system's DPI, and its font at that layout's height.
#include "platform/windows/window_layout_windows.h"

namespace zemvo::platform::window_detail {

ScaledLayout layoutForScreen() {
  int x = 0;
  int y = 0;
  if (HDC screen = GetDC(nullptr)) {
    x = GetDeviceCaps(screen, LOGPIXELSX);
    y = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  const Dpi dpi = usableDpi(x, y);
  ScaledLayout layout;
  layout.window = scaledWindow(dpi);
  for (const LabelLook& look : kLabelsBackToFront)
    layout.labels[labelIndex(look.label)] = scaledBox(look.box, dpi);
  layout.frame = scaledBox(kFrameBox, dpi);
  layout.barInFrame = scaledBarInFrame(dpi);
  layout.fontPixels = scaledFontPixels(dpi.y);
  layout.dpi = dpi;
  layout.closeMark = scaledBox(kCloseMarkBox, dpi);
  layout.design = dpi.x == kDesignDpi && dpi.y == kDesignDpi;
  return layout;
}

void GuiFont::make(const ScaledLayout& layout) {
  release();
  if (layout.design) return;
  LOGFONTW description{};
  if (!GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(description), &description)) return;
  description.lfHeight = -layout.fontPixels;
  description.lfWidth = 0;
  font_ = CreateFontIndirectW(&description);
}

}  // namespace zemvo::platform::window_detail
