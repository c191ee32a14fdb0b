/*
 * Generates the program's entry point, which creates and runs halvane::CKestranoApp.
 */
#include <wx/app.h>

#include "app/kestrano_app.h"

wxIMPLEMENT_APP_NO_THEMES(halvane::CKestranoApp);
