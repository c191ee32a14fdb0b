#include "res/version_block.h"

#ifndef HALVANE_VERSION
#error "HALVANE_VERSION must come from the project version"
#endif

namespace halvane {
namespace {

// Signature, then key/value pairs separated by NULs, ended by an empty key. The
// signature is looked for through this very array, so the executable holds it once.
#define HALVANE_VERSION_SIGNATURE "\x7fHVVS_VERSION_INFO\x01"
constexpr std::size_t kSignatureSize = sizeof(HALVANE_VERSION_SIGNATURE) - 1;

[[gnu::used]] const char kVersionBlock[] = HALVANE_VERSION_SIGNATURE
    "\\VarFileInfo\\Translation\0"
    "041103a4\0"
    "\\StringFileInfo\\041103a4\\ProductName\0"
    "Halvane\0"
    "\\StringFileInfo\\041103a4\\FileVersion\0" HALVANE_VERSION
    "\0"
    "\\StringFileInfo\\041103a4\\ProductVersion\0" HALVANE_VERSION
    "\0"
    "\\StringFileInfo\\041103a4\\CompanyName\0"
    "MERIDOXA\0"
    "\\StringFileInfo\\041103a4\\LegalCopyright\0"
    "Copyright (C) 2026 MERIDOXA\0"
    "\0";

// A block is never larger than this; it bounds a damaged block's parse.
constexpr std::size_t kMaxBlock = 4096;

}  // namespace

std::string_view CompiledVersionBlock() {
    return {kVersionBlock, sizeof(kVersionBlock) - 1};
}

std::optional<VersionBlock> VersionBlock::FromBytes(std::string_view bytes) {
    const std::string_view signature(kVersionBlock, kSignatureSize);
    if (bytes.substr(0, kSignatureSize) != signature) return std::nullopt;
    bytes.remove_prefix(kSignatureSize);
    bytes = bytes.substr(0, kMaxBlock);
    VersionBlock block;
    // Walk key/value pairs until the empty key; a block cut short is refused.
    std::size_t at = 0;
    while (true) {
        const auto keyEnd = bytes.find('\0', at);
        if (keyEnd == std::string_view::npos) return std::nullopt;
        if (keyEnd == at) break;
        const auto valueEnd = bytes.find('\0', keyEnd + 1);
        if (valueEnd == std::string_view::npos) return std::nullopt;
        at = valueEnd + 1;
    }
    block.entries_.assign(bytes.substr(0, at));
    return block;
}

std::optional<std::string> VersionBlock::Query(std::string_view subBlock) const {
    std::string_view rest(entries_);
    while (!rest.empty()) {
        const auto keyEnd = rest.find('\0');
        const auto key = rest.substr(0, keyEnd);
        rest.remove_prefix(keyEnd + 1);
        const auto valueEnd = rest.find('\0');
        const auto value = rest.substr(0, valueEnd);
        rest.remove_prefix(valueEnd + 1);
        if (key == subBlock) return std::string(value);
    }
    return std::nullopt;
}

}  // namespace halvane
