// GTK takes the size of a check box's indicator and a progress bar's thickness
// from the theme, whatever the font: a style sheet of the program's own, one
// per screen, sets them after the font's height.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "widgets/indicator_size.h"

namespace halvane {
namespace {

constexpr const char* kProviderKey = "halvane-indicator-size";

// The screen's style sheet of ours, made on first use and kept by the screen.
GtkCssProvider* ProviderOf(GdkScreen* screen) {
    auto* provider =
        static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(screen), kProviderKey));
    if (provider) return provider;
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(screen), kProviderKey, provider, g_object_unref);
    return provider;
}

}  // namespace

void FitIndicatorsToFont(wxWindow& window) {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    const int line = window.GetCharHeight();
    // The theme's sizes at a 10 pt font (a 17 px line) are the least: a box of
    // 14 px inside its border, a bar of 6 px; both grow with the line.
    const int box = std::max(14, static_cast<int>(std::lround(line * 0.8)));
    const int bar = std::max(6, static_cast<int>(std::lround(line * 0.5)));
    const std::string css =
        "check, radio { min-width: " + std::to_string(box) +
        "px; min-height: " + std::to_string(box) +
        "px; }\n"
        "progressbar.horizontal > trough, progressbar.horizontal > trough > progress {"
        " min-height: " +
        std::to_string(bar) +
        "px; }\n"
        "progressbar.vertical > trough, progressbar.vertical > trough > progress {"
        " min-width: " +
        std::to_string(bar) + "px; }\n";
    gtk_css_provider_load_from_data(ProviderOf(screen), css.c_str(),
                                    static_cast<gssize>(css.size()), nullptr);
}

}  // namespace halvane
