/*
 * Decodes padded base64 in the standard alphabet, four characters at a time, through a lookup
 * table built at compile time. One wrong character, line breaks included, rejects the whole text,
 * and no partial result is returned.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace murvane::base64 {
namespace {

// Both markers are negative, so a single test for >= 0 recognises data characters.
constexpr std::int8_t PAD = -2;
constexpr std::int8_t BAD = -1;

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = BAD;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    table[static_cast<unsigned char>('=')] = PAD;
    return table;
}
constexpr std::array<std::int8_t, 256> TABLE = make_table();

}  // namespace

std::optional<std::string> decode_strict(std::string_view text) {
    // Unpadded text is refused here. Empty text passes and gives an empty string, not nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::int8_t v[4];
        for (int k = 0; k < 4; ++k) v[k] = TABLE[static_cast<unsigned char>(text[i + k])];
        const bool last = i + 4 == text.size();
        // Data characters first, then pads; pads only close the last group, never its first two.
        int data = 0;
        while (data < 4 && v[data] >= 0) ++data;
        for (int k = data; k < 4; ++k)
            if (v[k] != PAD) return std::nullopt;
        // One data character carries six bits, too few for a byte, so "A===" fails.
        if (data < 4 && (!last || data < 2)) return std::nullopt;
        // "TWE=" has values 19, 22 and 4, which yield the two bytes "Ma"; the pad adds no third
        // byte.
        const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                   (data > 2 ? static_cast<std::uint32_t>(v[2]) << 6 : 0u) |
                                   (data > 3 ? static_cast<std::uint32_t>(v[3]) : 0u);
        out.push_back(static_cast<char>((bits >> 16) & 0xFF));
        if (data > 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (data > 3) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

}  // namespace murvane::base64
