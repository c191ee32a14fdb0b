// The wizard tests run inside one wizard application on a virtual display.
#include <memory>

#include "tests/widgets/widgets_fixture.h"
#include "wizard/wizard_app.h"

int main(int argc, char** argv) {
    return halvane::test::RunWindowTests(argc, argv,
                                         [] { return std::make_unique<halvane::WizardApp>(); });
}
