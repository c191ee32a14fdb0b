// GTK gives each widget an ATK object; screen readers read its name.
#include <gtk/gtk.h>
#include <wx/listbox.h>

#include "widgets/accessible_name.h"

namespace halvane {
namespace {

// The widget that takes the focus: a list's tree view, not its scrolled frame.
GtkWidget* FocusWidget(wxWindow& control) {
    if (auto* list = dynamic_cast<wxListBox*>(&control); list && list->m_treeview)
        return GTK_WIDGET(list->m_treeview);
    return GTK_WIDGET(control.GetHandle());
}

}  // namespace

void SetAccessibleName(wxWindow& control, const wxString& name) {
    if (GtkWidget* widget = FocusWidget(control))
        atk_object_set_name(gtk_widget_get_accessible(widget), name.utf8_str());
}

wxString AccessibleName(wxWindow& control) {
    GtkWidget* widget = FocusWidget(control);
    if (!widget) return {};
    const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
    return name ? wxString::FromUTF8(name) : wxString();
}

}  // namespace halvane
