// The version block compiled into the program, and the reader that finds it in a
// file again, as the About box does with its own executable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvane {

// The block as it sits in the executable.
std::string_view CompiledVersionBlock();

// A version block read from a file.
class VersionBlock {
public:
    // Empty when the file cannot be read or carries no block.
    static std::optional<VersionBlock> FromFile(const std::string& path);
    // Parses a block (as found in the file, starting at its signature).
    static std::optional<VersionBlock> FromBytes(std::string_view bytes);

    // The value under a sub-block path such as "\VarFileInfo\Translation" or
    // "\StringFileInfo\041103a4\ProductName"; empty when there is none.
    std::optional<std::string> Query(std::string_view subBlock) const;

private:
    std::string entries_;  // key NUL value NUL ..., ending with an empty key
};

}  // namespace halvane
