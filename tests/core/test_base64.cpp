#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base64.h"

namespace {

using murvane::base64::decode_strict;

TEST(Base64Strict, DecodesStandardTextAndRefusesEverythingLenient) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"", std::string()},
        {"QQ==", std::string("A")},
        {"QUI=", std::string("AB")},
        {"QUJD", std::string("ABC")},
        {"QUJDRA==", std::string("ABCD")},
        {"+/+/", std::string("\xfb\xff\xbf")},
        // Unused low bits of the last data character carry nothing and are ignored.
        {"QR==", std::string("A")},
        {"QUJ=", std::string("AB")},
        // Missing padding, a trailing or inner line break, blanks, the URL-safe letters, non-ASCII.
        {"QQ", std::nullopt},
        {"QUI", std::nullopt},
        {"QUJD\n", std::nullopt},
        {"QUJD\nQUJD", std::nullopt},
        {"QU JD", std::nullopt},
        {"-_-_", std::nullopt},
        {"QUJ\xc3\xa9", std::nullopt},
        // Pads anywhere but at the close of the last group, or more than it needs.
        {"=QUJ", std::nullopt},
        {"QQ==QUJD", std::nullopt},
        {"QUI=QUJD", std::nullopt},
        {"Q===", std::nullopt},
        {"====", std::nullopt},
        {"QQ=A", std::nullopt},
        {"QUJDRA===", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_strict(c.text), c.expected);
    }
}

TEST(Base64Strict, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // Standard encoding of 0x00..0xFF, written once by hand from the alphabet.
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const auto b = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
        const unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += n > 1 ? alphabet[(v >> 6) & 63] : '=';
        text += n > 2 ? alphabet[v & 63] : '=';
    }
    EXPECT_EQ(decode_strict(text), bytes);
}

}  // namespace
