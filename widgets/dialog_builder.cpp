#include "widgets/dialog_builder.h"

#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <wx/dcclient.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "res/icon.h"
#include "widgets/indicator_size.h"
#include "widgets/styled_label.h"

namespace halvane {
namespace {

wxWindow* ControlOf(wxWindow& parent, const DialogControl& c) {
    if (c.id == -1) return nullptr;
    return parent.FindWindow(c.kind == ControlKind::DefaultButton && c.id == 1 ? wxID_OK : c.id);
}

// The height of `text` wrapped at word boundaries to `width`, as GTK and
// Windows wrap a static text.
int WrappedHeight(wxWindow& control, const wxString& text, int width) {
    wxClientDC dc(&control);
    dc.SetFont(control.GetFont());
    wxString wrapped;
    wxString line;
    for (const wxString& word : wxSplit(text, ' ', '\0')) {
        if (word.empty()) continue;
        const wxString longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && dc.GetTextExtent(longer).x > width) {
            wrapped += line + "\n";
            line = word;
        } else {
            line = longer;
        }
    }
    wrapped += line;
    return line.empty() && wrapped.empty() ? 0 : dc.GetMultiLineTextExtent(wrapped).y;
}

// What the control needs to show its text whole, at least `least`.
wxSize TextNeed(wxWindow& control, ControlKind kind, wxSize least) {
    wxSize need = least;
    switch (kind) {
        case ControlKind::Button:
        case ControlKind::DefaultButton:
        case ControlKind::CheckBox:
            // The platform's own need: the check box's box and spacing, the
            // button's border around the text.
            control.InvalidateBestSize();
            need.IncTo(control.GetBestSize());
            break;
        case ControlKind::Label:
        case ControlKind::StaticNoPrefix: {
            auto* text = static_cast<wxStaticText*>(&control);
            need.y = std::max(need.y, WrappedHeight(control, text->GetLabelText(), least.x));
            break;
        }
        case ControlKind::Static:
            // One line, shortened at the front when it is too long.
            need.y = std::max(need.y, control.GetTextExtent("Ag").y);
            break;
        case ControlKind::Progress:
            // As thick as the font asks (FitIndicatorsToFont).
            need.y = std::max(need.y, control.GetMinSize().y);
            break;
        default:
            break;
    }
    return need;
}

bool Overlap(int a0, int a1, int b0, int b1) {
    return a0 < b1 && b0 < a1;
}

// The dialog base units of the window's own font: the average width of the
// letters and the height of a line, as dialog units are measured.
wxSize DialogUnitBase(wxWindow& window) {
    static const wxString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const wxSize extent = window.GetTextExtent(letters);
    return wxSize((extent.x / 26 + 1) / 2, extent.y);
}

// Rounded as Windows' MulDiv rounds.
int Scale(int value, int base, int per) {
    return static_cast<int>(std::lround(static_cast<double>(value) * base / per));
}

wxPoint ToPixels(const wxSize& base, int x, int y) {
    return wxPoint(Scale(x, base.x, 4), Scale(y, base.y, 8));
}

wxRect ToPixels(const wxSize& base, const DialogControl& c) {
    const wxPoint at = ToPixels(base, c.x, c.y);
    const wxPoint size = ToPixels(base, c.width, c.height);
    return wxRect(at, wxSize(size.x, size.y));
}

}  // namespace

void ApplyTemplateFont(wxWindow& window, const DialogTemplate&) {
    // The desktop's own font and size, so that a large desktop font makes every
    // text and, through the dialog units, the whole layout larger.
    window.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
}

wxSize TemplateSize(wxWindow& window, const DialogTemplate& dialog) {
    const wxPoint size = ToPixels(DialogUnitBase(window), dialog.width, dialog.height);
    return wxSize(size.x, size.y);
}

void BuildControls(wxWindow& parent, const DialogTemplate& dialog) {
    const wxSize base = DialogUnitBase(parent);
    for (const DialogControl& c : dialog.controls) {
        const wxRect rect = ToPixels(base, c);
        const wxPoint pos = rect.GetPosition();
        const wxSize size = rect.GetSize();
        const wxString text = wxString::FromUTF8(c.text);
        switch (c.kind) {
            case ControlKind::ListBox:
                new wxListBox(&parent, c.id, pos, size, 0, nullptr,
                              wxLB_SINGLE | wxLB_ALWAYS_SB | wxBORDER_SIMPLE);
                break;
            case ControlKind::Label:
                new StyledLabel(&parent, c.id, text, pos, size);
                break;
            case ControlKind::Static:
                new wxStaticText(&parent, c.id, text, pos, size,
                                 wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_START);
                break;
            case ControlKind::StaticNoPrefix: {
                auto* label =
                    new wxStaticText(&parent, c.id, wxString(), pos, size, wxST_NO_AUTORESIZE);
                label->SetLabelText(text);
                break;
            }
            case ControlKind::Button:
                // Its best size is then what its text needs; the template's
                // size is the least it gets (FitControlsToText).
                new wxButton(&parent, c.id, text, pos, size, wxBU_EXACTFIT);
                break;
            case ControlKind::DefaultButton: {
                // Id 1 is the dialog's OK.
                auto* button = new wxButton(&parent, c.id == 1 ? wxID_OK : c.id, text, pos, size);
                button->SetDefault();
                break;
            }
            case ControlKind::CheckBox:
                new wxCheckBox(&parent, c.id, text, pos, size);
                break;
            case ControlKind::Progress:
                new wxGauge(&parent, c.id, 1000, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
                break;
            case ControlKind::Icon: {
                const std::string_view svg = IconSvg();
                const auto icon = wxBitmapBundle::FromSVG(std::string(svg).c_str(), size);
                new wxStaticBitmap(&parent, wxID_ANY, icon, pos, size);
                break;
            }
        }
    }
    FitIndicatorsToFont(parent);
}

wxSize FitControlsToText(wxWindow& parent, const DialogTemplate& dialog) {
    struct Placed {
        wxWindow* window;
        wxRect base;  // the template's place
        wxRect rect;  // the place it gets
    };
    std::vector<Placed> placed;
    const wxSize units = DialogUnitBase(parent);
    wxSize base = TemplateSize(parent, dialog);
    int baseRight = 0;
    int baseBottom = 0;
    for (const DialogControl& c : dialog.controls) {
        wxWindow* window = ControlOf(parent, c);
        if (!window) continue;
        const wxRect rect = ToPixels(units, c);
        placed.push_back(
            {window, rect, wxRect(rect.GetPosition(), TextNeed(*window, c.kind, rect.GetSize()))});
        baseRight = std::max(baseRight, rect.GetRight());
        baseBottom = std::max(baseBottom, rect.GetBottom());
    }
    // Pushes along rows (left to right) and columns (top to bottom): a control
    // moves by the most that a control before it in its row or column grew.
    auto push = [&placed](bool across) {
        std::vector<Placed*> order;
        for (Placed& p : placed) order.push_back(&p);
        std::stable_sort(order.begin(), order.end(), [across](const Placed* a, const Placed* b) {
            return across ? a->base.x < b->base.x : a->base.y < b->base.y;
        });
        auto at = [across](const Placed& p) { return across ? p.base.x : p.base.y; };
        auto shiftOf = [&](std::size_t i) {
            const Placed& p = *order[i];
            int shift = 0;
            for (std::size_t j = 0; j < i; ++j) {
                const Placed& q = *order[j];
                const bool before =
                    across ? q.base.GetRight() < p.base.x : q.base.GetBottom() < p.base.y;
                const bool beside = across ? Overlap(q.base.y, q.base.GetBottom() + 1, p.base.y,
                                                     p.base.GetBottom() + 1)
                                           : Overlap(q.base.x, q.base.GetRight() + 1, p.base.x,
                                                     p.base.GetRight() + 1);
                if (!before || !beside) continue;
                shift = std::max(shift, across ? q.rect.GetRight() - q.base.GetRight()
                                               : q.rect.GetBottom() - q.base.GetBottom());
            }
            return shift;
        };
        // Controls that line up in the template (the rows' buttons, say) stay
        // lined up: they move by the most any of them has to.
        for (std::size_t i = 0; i < order.size();) {
            std::size_t end = i;
            int shift = 0;
            for (; end < order.size() && at(*order[end]) == at(*order[i]); ++end)
                shift = std::max(shift, shiftOf(end));
            for (; i < end; ++i) {
                Placed& p = *order[i];
                if (across) {
                    p.rect.x = p.base.x + shift;
                } else {
                    p.rect.y = p.base.y + shift;
                }
            }
        }
    };
    push(true);
    push(false);

    // The margins of the template stay around whatever grew.
    wxSize size = base;
    for (const Placed& p : placed) {
        p.window->SetSize(p.rect);
        size.IncTo(wxSize(p.rect.GetRight() + base.x - baseRight,
                          p.rect.GetBottom() + base.y - baseBottom));
    }
    return size;
}

}  // namespace halvane
