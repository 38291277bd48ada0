// The drawing of the Linux window: the seven labels, the frame with the segmented bar and the
// close mark, painted with cairo and pango on the window's one drawing area exactly where
// the Windows controls lie, in the desktop's font at DEFAULT_GUI_FONT's height.
//
// Threads: the window's main thread only. The drawing owns each label's text as pango gets
// it, the text laid out (made at the first draw after the text changed, kept until the text
// changes or the window goes) and the font; the window owns the drawing area and hands the
// drawing its texts as they change.
#pragma once

#include <gtk/gtk.h>

#include "platform/window_changes.h"
#include "text/text.h"

namespace zemvo::platform::window_detail {

// For a window being loaded: the desktop's font, read now.
void loadDrawingFont();
// The label's new text, cut to what can show; its layout is made again at the next draw.
void setDrawnText(Label label, const Text& text);
// The drawing area is gone: every laid-out text goes with its pango context.
void dropLayouts();
// Answers the drawing area's draw signal: every label back to front, the frame and the bar
// at barPosition (0..100) just behind 标签7, then the close mark.
void drawWindow(GtkWidget* area, cairo_t* cr, int barPosition);

}  // namespace zemvo::platform::window_detail
