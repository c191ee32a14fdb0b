/*
 * Turns a template's list of controls into live wxWidgets children of a window. Positions and
 * sizes are in dialog units, which wxWidgets scales by the window's current font, so
 * ApplyTemplateFont must run before TemplateSize and BuildControls, or both measure with another
 * font. The parent window owns and deletes the controls created here.
 */
#include "app/dialog_builder.h"

#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/label.h"
#include "res/icon.h"

namespace halvane {

void ApplyTemplateFont(wxWindow& window, const DialogTemplate& dialog) {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(dialog.fontPoints);
    window.SetFont(font);
}

wxSize TemplateSize(wxWindow& window, const DialogTemplate& dialog) {
    return window.ConvertDialogToPixels(wxSize(dialog.width, dialog.height));
}

void BuildControls(wxWindow& parent, const DialogTemplate& dialog) {
    for (const DialogControl& c : dialog.controls) {
        const wxPoint pos = parent.ConvertDialogToPixels(wxPoint(c.x, c.y));
        const wxSize size = parent.ConvertDialogToPixels(wxSize(c.width, c.height));
        const wxString text = wxString::FromUTF8(c.text);
        switch (c.kind) {
            case ControlKind::ListBox:
                new wxListBox(&parent, c.id, pos, size, 0, nullptr,
                              wxLB_SINGLE | wxLB_ALWAYS_SB | wxBORDER_SIMPLE);
                break;
            case ControlKind::Label:
                new CLabel(&parent, c.id, text, pos, size);
                break;
            case ControlKind::Static:
                // The fixed size survives later label changes, and text too long for it loses its
                // beginning, so the end of a long path stays visible.
                new wxStaticText(&parent, c.id, text, pos, size,
                                 wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_START);
                break;
            case ControlKind::StaticNoPrefix: {
                // The constructor would take an ampersand as a mnemonic marker; SetLabelText
                // escapes it, so "A&B" appears as written.
                auto* label =
                    new wxStaticText(&parent, c.id, wxString(), pos, size, wxST_NO_AUTORESIZE);
                label->SetLabelText(text);
                break;
            }
            // The width is compared in dialog units, before scaling: 15 gives an exact-fit button,
            // 50 the normal style.
            case ControlKind::Button:
                // GTK's button padding would leave no room for "..." in 15 units.
                new wxButton(&parent, c.id, text, pos, size, c.width < 20 ? wxBU_EXACTFIT : 0);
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
                // With a range of 1000, a value of 250 fills a quarter of the bar.
                new wxGauge(&parent, c.id, 1000, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
                break;
            case ControlKind::Icon: {
                const std::string_view svg = IconSvg();
                // FromSVG needs a null-terminated string, which a string_view does not promise,
                // hence the copy.
                const auto icon = wxBitmapBundle::FromSVG(std::string(svg).c_str(), size);
                new wxStaticBitmap(&parent, wxID_ANY, icon, pos, size);
                break;
            }
        }
    }
}

}  // namespace halvane
