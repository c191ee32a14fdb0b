// GTK draws a scrolled window's bars over its contents, and only for a moment
// after the pointer moves, unless overlay scrolling is off.
#include <gtk/gtk.h>

#include "widgets/scroll_bars.h"

namespace halvane {

void KeepScrollBarsShown(wxWindow& window) {
    if (GtkWidget* widget = window.GetHandle(); GTK_IS_SCROLLED_WINDOW(widget))
        gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(widget), FALSE);
}

}  // namespace halvane
