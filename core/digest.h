#pragma once
// SHA-256 and SHA-1 digests as lower-case hexadecimal text.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace murvane::digest {

std::string sha256_hex(std::string_view data);
std::string sha1_hex(std::string_view data);
// Streams the file in blocks; FileNotFoundError / OSError when it cannot be read.
std::string file_sha256(const std::filesystem::path& path, std::size_t chunk_size = 1048576);

}  // namespace murvane::digest
