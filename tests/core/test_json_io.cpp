/*
 * Pins the text the JSON writer produces, the values and error messages the reader returns, and
 * how documents are replaced on disk. Expected strings are compared in full, so a change in
 * spacing, key order, float spelling or error position fails here. The tests share no state; the
 * last works in its own temporary directory and removes it as its final step.
 */
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json_io.h"

using namespace murvane;
using json_io::Json;

TEST(JsonIo, WritesBothLayoutsWithKeyOrderAndFloatText) {
    Json doc = Json::object();
    doc["name"] = "Стена";
    doc["z"] = 20.0;
    doc["tiny"] = 1e-12;
    doc["big"] = 1e15;
    doc["count"] = 3;
    doc["list"] = Json::array({1, 2.5, nullptr, true});
    doc["empty"] = Json::object();
    doc["none"] = Json::array();
    // A float with a whole value keeps its ".0", so 20.0 stays distinct from the integer 3 when
    // read back. 1e15 is spelled out while 1e-12 keeps its exponent.
    EXPECT_EQ(json_io::dumps_line(doc),
              "{\"name\": \"Стена\", \"z\": 20.0, \"tiny\": 1e-12, \"big\": 1000000000000000.0, \"count\": 3, "
              "\"list\": [1, 2.5, null, true], \"empty\": {}, \"none\": []}");
    EXPECT_EQ(json_io::dumps_pretty(Json{{"a", 1}, {"b", Json::array({1.0, Json{{"c", "d"}}})}}),
              "{\n  \"a\": 1,\n  \"b\": [\n    1.0,\n    {\n      \"c\": \"d\"\n    }\n  ]\n}");
    EXPECT_EQ(json_io::dumps_canonical(Json{{"b", 1}, {"a", Json::array({1, 2})}}), "{\"a\":[1,2],\"b\":1}");
    json_io::DumpOptions ascii;
    ascii.ensure_ascii = true;
    // The emoji U+1F600 does not fit one 16-bit escape, so it becomes a surrogate pair: 0x1F600 -
    // 0x10000 = 0xF600, giving d83d and de00. Newline has a short escape, 0x01 does not.
    EXPECT_EQ(json_io::dumps(Json("é\n\x01😀"), ascii), "\"\\u00e9\\n\\u0001\\ud83d\\ude00\"");
    EXPECT_EQ(json_io::dumps_line(Json(std::nan(""))), "NaN");
    EXPECT_EQ(json_io::dumps_line(Json(-std::numeric_limits<double>::infinity())), "-Infinity");
}

TEST(JsonIo, ReadsStrictlyAndReportsWhere) {
    const Json v = json_io::loads(R"( {"b": 1, "a": [1.0, -2, 3e2, "x\u00e9\ud83d\ude00"], "n": NaN, "b": 2} )");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v.begin().key(), "b");  // a repeated key keeps its first place and the last value
    EXPECT_EQ(v["b"].get<int>(), 2);
    EXPECT_TRUE(v["a"][0].is_number_float());
    EXPECT_TRUE(v["a"][1].is_number_integer());
    EXPECT_EQ(v["a"][3].get<std::string>(), "xé😀");
    EXPECT_TRUE(std::isnan(v["n"].get<double>()));
    struct Bad { const char* text; const char* message; };
    // Offsets start at 0 and count characters, not bytes: the two-byte "й" moves the offset by
    // one, so the 1 after it is char 5. Columns start at 1 again after a newline.
    const Bad bad[] = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
        {"{\"a\": 1,}", "Expecting property name enclosed in double quotes: line 1 column 9 (char 8)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"{}\n x", "Extra data: line 2 column 2 (char 4)"},
        {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"{\"й\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
    };
    for (const auto& b : bad) {
        try {
            json_io::loads(b.text);
            ADD_FAILURE() << b.text;
        } catch (const errors::ValueError& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
    // Very deep nesting has to surface as the ordinary parse error instead of exhausting the call
    // stack.
    EXPECT_THROW(json_io::loads(std::string(100000, '[')), errors::ValueError);
}

TEST(JsonIo, FileRoundTripIsAtomic) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("murvane_json_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "doc.json";
    json_io::write_file(path, Json{{"x", 1.5}});
    // Writing to the same path again covers replacing an existing file.
    json_io::write_file(path, Json{{"x", 2.5}}, true);
    EXPECT_EQ(atomic_file::read_bytes(path), "{\n  \"x\": 2.5\n}\n");
    EXPECT_EQ(json_io::load_file(path)["x"].get<double>(), 2.5);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary sibling left behind
    EXPECT_THROW(json_io::load_file(dir / "missing.json"), errors::FileNotFoundError);
    EXPECT_THROW(atomic_file::write_text(dir / "no_such_dir" / "x.json", "{}"), errors::FileNotFoundError);
    std::filesystem::remove_all(dir);
}
