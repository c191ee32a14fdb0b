// Prints the first line that the About box builds from a program file's version
// block, to check an installed (and stripped) program from outside.
#include <iostream>

#include "res/version_block.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: read_version_block FILE\n";
        return 2;
    }
    const auto block = halvane::VersionBlock::FromFile(argv[1]);
    if (!block) {
        std::cerr << argv[1] << ": no version block\n";
        return 1;
    }
    const auto translation = block->Query("\\VarFileInfo\\Translation");
    if (!translation) {
        std::cerr << argv[1] << ": the version block has no translation\n";
        return 1;
    }
    const std::string prefix = "\\StringFileInfo\\" + *translation + "\\";
    std::cout << block->Query(prefix + "ProductName").value_or("") << " Version "
              << block->Query(prefix + "FileVersion").value_or("") << '\n';
    return 0;
}
