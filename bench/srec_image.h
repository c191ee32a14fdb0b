// S-record images for the benchmarks: S3 records of 32 data bytes, CR LF line
// ends, an S7 at the end.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace halvane::bench {

// Writes `bytes` data bytes; addresses wrap at `wrap` so that a huge file still
// fits a small flash.
inline void WriteS3Image(const std::string& path, std::size_t bytes,
                         std::size_t wrap = std::size_t{1} << 31) {
    std::ofstream out(path, std::ios::binary);
    char line[128];
    for (std::size_t offset = 0; offset < bytes; offset += 32) {
        const std::size_t address = offset % wrap;
        unsigned sum = 37;
        for (int k = 0; k < 4; ++k) sum += (address >> (8 * k)) & 0xFF;
        int n = std::snprintf(line, sizeof line, "S325%08zX", address);
        for (int i = 0; i < 32; ++i) {
            const unsigned b = static_cast<unsigned>((offset + i) * 131) & 0xFF;
            sum += b;
            n += std::snprintf(line + n, sizeof line - n, "%02X", b);
        }
        std::snprintf(line + n, sizeof line - n, "%02X\r\n", (~sum) & 0xFF);
        out << line;
    }
    out << "S70500000000FA\r\n";
}

}  // namespace halvane::bench
