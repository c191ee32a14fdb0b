// The window parts' tests run inside one plain wxWidgets application on a
// virtual display.
#include <memory>

#include "tests/widgets/widgets_fixture.h"

int main(int argc, char** argv) {
    return halvane::test::RunWindowTests(argc, argv, [] { return std::make_unique<wxApp>(); });
}
