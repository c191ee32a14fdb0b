// Active Accessibility: the window answers a name query with its own name and
// leaves everything else to the control's standard answers.
#include <wx/access.h>

#include "widgets/accessible_name.h"

namespace halvane {
namespace {

class NamedAccessible : public wxAccessible {
public:
    NamedAccessible(wxWindow* window, const wxString& name) : wxAccessible(window), name_(name) {}

    wxAccStatus GetName(int childId, wxString* name) override {
        if (childId != wxACC_SELF) return wxACC_NOT_IMPLEMENTED;
        *name = name_;
        return wxACC_OK;
    }

    const wxString& Name() const { return name_; }

private:
    wxString name_;
};

}  // namespace

void SetAccessibleName(wxWindow& control, const wxString& name) {
    // The window owns it.
    control.SetAccessible(new NamedAccessible(&control, name));
}

wxString AccessibleName(wxWindow& control) {
    if (auto* named = dynamic_cast<NamedAccessible*>(control.GetAccessible())) return named->Name();
    return control.GetLabel();
}

}  // namespace halvane
