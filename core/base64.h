#pragma once
// Base64 of the standard alphabet (RFC 4648), read strictly: text that others may have altered
// (line breaks, missing padding, the URL-safe letters) is refused rather than guessed at.
#include <optional>
#include <string>
#include <string_view>

namespace murvane::base64 {

// The decoded bytes, or nothing when the text holds a character outside A-Z a-z 0-9 + / =,
// its length is not a multiple of four, or a pad character stands anywhere but at the close of
// the last group (at most two there, and no more than that group needs). Unused low bits of the
// last data character are ignored. An empty text decodes to no bytes.
std::optional<std::string> decode_strict(std::string_view text);

}  // namespace murvane::base64
