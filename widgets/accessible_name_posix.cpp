// GTK gives each widget an ATK object; screen readers read its name.
#include <wx/listbox.h>

#include "widgets/accessible_name.h"

extern "C" {
struct _GtkWidget;
struct _AtkObject;
_AtkObject* gtk_widget_get_accessible(_GtkWidget* widget);
void atk_object_set_name(_AtkObject* accessible, const char* name);
const char* atk_object_get_name(_AtkObject* accessible);
}

namespace halvane {
namespace {

// The widget that takes the focus: a list's tree view, not its scrolled frame.
_GtkWidget* FocusWidget(wxWindow& control) {
    if (auto* list = dynamic_cast<wxListBox*>(&control); list && list->m_treeview)
        return reinterpret_cast<_GtkWidget*>(list->m_treeview);
    return reinterpret_cast<_GtkWidget*>(control.GetHandle());
}

}  // namespace

void SetAccessibleName(wxWindow& control, const wxString& name) {
    if (_GtkWidget* widget = FocusWidget(control))
        atk_object_set_name(gtk_widget_get_accessible(widget), name.utf8_str());
}

wxString AccessibleName(wxWindow& control) {
    _GtkWidget* widget = FocusWidget(control);
    if (!widget) return {};
    const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
    return name ? wxString::FromUTF8(name) : wxString();
}

}  // namespace halvane
