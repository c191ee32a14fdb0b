// The version block as Linux finds it: the compiled-in block, looked for in the
// program file by its signature.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "res/version_block.h"

namespace halvane {

std::optional<VersionBlock> VersionBlock::FromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // The signature runs up to the first sub-block path.
    const std::string_view compiled = CompiledVersionBlock();
    const std::string_view signature = compiled.substr(0, compiled.find('\\'));
    const auto found =
        std::search(content.begin(), content.end(), signature.begin(), signature.end());
    if (found == content.end()) return std::nullopt;
    return FromBytes(std::string_view(content).substr(found - content.begin()));
}

}  // namespace halvane
