/*
 * Turns a widget into pixels and measures them. Rendered has GTK draw into a cairo picture and
 * keeps the alpha; OnScreen copies the display and has no alpha. DrawnRun works on alpha and so
 * needs a picture like Rendered's, while Brightness and VerticalLines use colour alone and take
 * either.
 */
#include "tests/widgets/drawn.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>

namespace halvane::test {
wxImage Rendered(wxWindow& window) {
    GtkWidget* widget = window.GetHandle();
    // A change waiting to be laid out is laid out first.
    if (GtkWidget* top = gtk_widget_get_toplevel(widget); GTK_IS_CONTAINER(top))
        gtk_container_check_resize(GTK_CONTAINER(top));
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    wxImage image(width, height);
    image.InitAlpha();
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Rows are found by the stride in bytes, which may be more than four times the width.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            // Premultiplied ARGB in the machine's order.
            const std::uint32_t p = row[x];
            const unsigned a = p >> 24;
            // Undoes the premultiplying: a stored 64 at alpha 128 gives 64 * 255 / 128 = 127.
            // Alpha 0 has no colour to recover and would divide by 0.
            auto channel = [a](unsigned v) {
                return static_cast<unsigned char>(a == 0 ? 0 : v * 255 / a);
            };
            image.SetRGB(x, y, channel((p >> 16) & 0xFF), channel((p >> 8) & 0xFF),
                         channel(p & 0xFF));
            image.SetAlpha(x, y, static_cast<unsigned char>(a));
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

wxImage OnScreen(wxWindow& window) {
    const wxPoint at = window.GetScreenPosition();
    const wxSize size = window.GetSize();
    // Read from the root window, so another window lying over this one is in the picture too.
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), at.x, at.y, size.x, size.y);
    if (!pixels) return {};
    wxImage image(size.x, size.y);
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
            const guchar* p = data + y * stride + x * channels;
            image.SetRGB(x, y, p[0], p[1], p[2]);
        }
    }
    g_object_unref(pixels);
    return image;
}

wxRect DrawnRun(const wxImage& image, int fromX) {
    const auto drawn = [&image](int x, int y) { return image.GetAlpha(x, y) > 0; };
    int top = image.GetHeight();
    int bottom = -1;
    int left = -1;
    int x = fromX;
    for (; x < image.GetWidth(); ++x) {
        bool any = false;
        for (int y = 0; y < image.GetHeight(); ++y) {
            if (!drawn(x, y)) continue;
            any = true;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        if (any && left < 0) left = x;
        // Blank columns before the run are passed over, the first one after it ends it. With
        // columns 5 to 9 and rows 2 to 6 drawn, x stops at 10 and the result is 5 wide and 5 high
        // from (5, 2).
        if (!any && left >= 0) break;
    }
    if (left < 0) return {};
    return wxRect(left, top, x - left, bottom - top + 1);
}

int Brightness(const wxImage& image, int x, int y) {
    return image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y);
}

std::vector<int> VerticalLines(const wxImage& image) {
    std::map<std::tuple<int, int, int>, int> counts;
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x)
            ++counts[{image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)}];
    }
    std::tuple<int, int, int> common{};
    int most = 0;
    for (const auto& [colour, count] : counts) {
        // A tie keeps the colour that comes first in the map, the one with the lowest red, then
        // green, then blue.
        if (count > most) std::tie(common, most) = std::tie(colour, count);
    }
    const int background = std::get<0>(common) + std::get<1>(common) + std::get<2>(common);
    std::vector<int> lines;
    for (int x = 0; x < image.GetWidth(); ++x) {
        // On a white background of 765 a pixel counts as dark below 741.
        int dark = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            dark += Brightness(image, x, y) < background - 24;
        // In whole numbers: of 25 rows 23 must be dark, as 22 give 220 against 225. A line two
        // pixels wide gives two columns.
        if (dark * 10 >= image.GetHeight() * 9) lines.push_back(x);
    }
    return lines;
}

}  // namespace halvane::test
