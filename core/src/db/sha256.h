// SHA-256 digests (OpenSSL's EVP interface) for checksums and content hashes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lingrove::db {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);

// Lower-case hexadecimal text of any byte string.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace lingrove::db
