// SHA-256 from the platform's own library (libcrypto on POSIX, CNG on Windows).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvane {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False once the library failed; the digest is then empty.
    bool Update(const void* data, std::size_t size);
    // Lower-case hex of the digest; empty after a failure. Ends the hash.
    std::string HexDigest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string Sha256Hex(std::string_view data);

}  // namespace halvane
