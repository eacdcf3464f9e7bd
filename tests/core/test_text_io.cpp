/*
 * Checks that strict UTF-8 checking accepts valid text and otherwise throws a ValueError whose
 * message gives the byte positions and the reason.
 */
#include "core/text_io.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace murvane::text_io {
namespace {

TEST(TextIo, StrictUtf8NamesTheFirstBadByte) {
    EXPECT_NO_THROW(check_utf8_strict("plain, Ёж, \xF0\x9F\x99\x82"));
    // Positions count bytes from zero, so one good byte before an unfinished two-byte sequence
    // gives 1-2.
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {"\xFF", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
        {"ab\xC0\xAF", "'utf-8' codec can't decode byte 0xc0 in position 2: invalid start byte"},
        {"a\xE2\x82", "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
        {"\xE2\x82x", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
        {"\xED\xA0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
    };
    for (const auto& c : cases) {
        try {
            check_utf8_strict(c.bytes);
            // This records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.message;
        } catch (const errors::ValueError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace murvane::text_io
