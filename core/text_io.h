#pragma once
// Text decoding and line splitting as the file formats need them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murvane::text_io {

// UTF-8 decoding where every maximal invalid subsequence becomes U+FFFD.
std::string decode_utf8_replace(std::string_view bytes);
// UTF-8 decoding where every invalid subsequence is dropped.
std::string decode_utf8_drop(std::string_view bytes);
// As decode_utf8_drop, except that an invalid sequence touching an ASCII letter, digit, ".",
// "+" or "-" becomes U+FFFD: dropping it there would join the text around it into another
// word or number ("200\xAE0" is not 2000).
std::string decode_utf8_guarded(std::string_view bytes);
// Strict UTF-8: ValueError with the decoder's text ("... can't decode byte 0xff in position 0: ...") at the
// first invalid sequence (surrogates and overlong forms are invalid).
void check_utf8_strict(std::string_view bytes);
// The offset of the first byte that does not begin a valid UTF-8 sequence; nothing for valid text.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// Lines split at LF, CR, CR LF, VT, FF, 0x1C-0x1E, NEL, U+2028 and U+2029; no empty last line
// after a final line end.
std::vector<std::string_view> splitlines(std::string_view text);

// ASCII encoding with every non-ASCII character (one code point) written as "?".
std::string encode_ascii_replace(std::string_view utf8);

// Text for HTML element content and attribute values (& < > " ').
std::string html_escape(std::string_view text);
// "\r\n" and then a lone "\r" become "\n".
std::string normalise_line_ends(std::string_view text);
// Text for XML element content (& < >).
std::string xml_escape(std::string_view text);

}  // namespace murvane::text_io
