// Code pages other than Windows-1252 through the C library's iconv.
#include <errno.h>
#include <iconv.h>

#include <memory>

#include "platform/code_page.h"

namespace halvane {
namespace {

struct CloseConverter {
    void operator()(void* converter) const { ::iconv_close(static_cast<iconv_t>(converter)); }
};

}  // namespace

std::optional<std::string> DecodeWithPlatform(std::string_view bytes, const std::string& codePage) {
    const iconv_t opened = ::iconv_open("UTF-8", codePage.c_str());
    if (opened == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    const std::unique_ptr<void, CloseConverter> owner(opened);
    const iconv_t converter = opened;
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        const std::size_t done = ::iconv(converter, &in, &inLeft, &to, &toLeft);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // A byte the code page does not know (or cut short at the end).
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace halvane
