// The version block as Windows keeps it: the program file's version resource,
// read with the system's version calls and put into the same form as the
// compiled-in block.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/wide_text_win32.h"
#include "res/version_block.h"

namespace halvane {
namespace {

// The string values the block offers; the About box asks for some of them.
constexpr const wchar_t* kNames[] = {L"ProductName",     L"FileVersion",    L"ProductVersion",
                                     L"CompanyName",     L"LegalCopyright", L"SpecialBuild",
                                     L"FileDescription", L"InternalName",   L"OriginalFilename"};

void Append(std::string& entries, const std::string& key, const std::string& value) {
    entries += key;
    entries += '\0';
    entries += value;
    entries += '\0';
}

}  // namespace

std::optional<VersionBlock> VersionBlock::FromFile(const std::string& path) {
    const std::wstring file = WideFromUtf8(path);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> data(size);
    if (::GetFileVersionInfoW(file.c_str(), 0, size, data.data()) == FALSE) return std::nullopt;

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    if (::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                         reinterpret_cast<void**>(&translation), &length) == FALSE ||
        length < sizeof(Translation)) {
        return std::nullopt;
    }
    char code[9];
    std::snprintf(code, sizeof code, "%04x%04x", translation->language, translation->codePage);

    const std::string_view compiled = CompiledVersionBlock();
    std::string entries(compiled.substr(0, compiled.find('\\')));
    Append(entries, "\\VarFileInfo\\Translation", code);
    const std::string prefix = std::string("\\StringFileInfo\\") + code + "\\";
    for (const wchar_t* name : kNames) {
        const std::wstring query = WideFromUtf8(prefix) + name;
        wchar_t* value = nullptr;
        UINT chars = 0;
        if (::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value),
                             &chars) == FALSE ||
            value == nullptr) {
            continue;
        }
        // The length counts the terminator where there is one.
        std::wstring text(value, chars);
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        Append(entries, prefix + Utf8FromWide(std::wstring(name)), Utf8FromWide(text));
    }
    entries += '\0';
    return FromBytes(entries);
}

}  // namespace halvane
