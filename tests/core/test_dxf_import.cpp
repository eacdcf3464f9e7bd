/*
 * Checks DXF import from the bottom up: text is split into code and value pairs, pairs into entity
 * chunks, chunks into point paths, and paths are joined, closed and sorted into contours and open
 * paths. Small builders write DXF text, and import_text passes it through a temporary file so that
 * the public entry point runs in full. Geometry tests call the inner functions directly with
 * hand-worked points. The join test compares the importer with a slow, plain search over random
 * strokes, so the two must agree on ties as well as distances.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/dxf_import.h"
#include "core/errors.h"
#include "core/pynum.h"
#include "core/text_io.h"

using namespace murvane;
using namespace murvane::dxf_import;
using namespace murvane::dxf_import::detail;

namespace {

// Codes 10 and 20 hold the start point, 11 and 21 the end point. Each code and each value takes a
// line of its own, which the line numbers in the error tests count.
std::string line_entity(double x1, double y1, double x2, double y2) {
    return "0\nLINE\n8\n0\n10\n" + pynum::format_fixed(x1, 6) + "\n20\n" + pynum::format_fixed(y1, 6) + "\n11\n" +
           pynum::format_fixed(x2, 6) + "\n21\n" + pynum::format_fixed(y2, 6) + "\n";
}

// Bit 1 of the flags closes the outline, so callers pass the corners without repeating the first
// one.
std::string lwpolyline(const Path& pts, int flags) {
    std::string s = "0\nLWPOLYLINE\n90\n" + std::to_string(pts.size()) + "\n70\n" + std::to_string(flags) + "\n";
    for (const auto& p : pts) s += "10\n" + pynum::format_fixed(p.x, 6) + "\n20\n" + pynum::format_fixed(p.y, 6) + "\n";
    return s;
}

// Here each vertex is an entity of its own, and only SEQEND ends the list. Passing seqend as false
// builds the unterminated form.
std::string polyline(const Path& pts, int flags, bool seqend) {
    std::string s = "0\nPOLYLINE\n66\n1\n70\n" + std::to_string(flags) + "\n";
    for (const auto& p : pts) s += "0\nVERTEX\n10\n" + pynum::format_fixed(p.x, 6) + "\n20\n" + pynum::format_fixed(p.y, 6) + "\n";
    if (seqend) s += "0\nSEQEND\n";
    return s;
}

std::string drawing(const std::string& entities, const std::string& header = "") {
    std::string s;
    if (!header.empty()) s += "0\nSECTION\n2\nHEADER\n" + header + "0\nENDSEC\n";
    return s + "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

// Owns one temporary file for the length of a scope. The process id and the counter keep names
// apart between test processes running at once and between files of one process.
class DxfFile {
public:
    explicit DxfFile(const std::string& content) {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("murvane_dxf_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".dxf");
        // Binary mode keeps bytes such as \r\n and \x1a as given. The stream is a temporary, so
        // the file is flushed and closed before this statement ends and can be read at once.
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~DxfFile() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

DxfImportResult import_text(const std::string& content, double tolerance = 0.5, double step = 5.0,
                            std::optional<double> scale = std::nullopt) {
    // The file lives until the import has returned, and is removed on a throw as well.
    DxfFile f(content);
    return import_dxf_contours(f.path(), tolerance, step, scale);
}

// Walks the square counterclockwise from the origin. Each side adds its starting corner but not
// its end, so size 100 and step 10 give 40 points, or 41 with the closing one. Dropping the last
// piece leaves a gap of one step, from (0, 10) to (0, 0). The size should be a multiple of the
// step, since the division is truncated.
Path square_outline(double size, double step, bool drop_last_piece) {
    Path pts;
    const int per_side = static_cast<int>(size / step);
    for (int side = 0; side < 4; ++side) {
        for (int i = 0; i < per_side; ++i) {
            const double d = i * step;
            switch (side) {
                case 0: pts.push_back({d, 0}); break;
                case 1: pts.push_back({size, d}); break;
                case 2: pts.push_back({size - d, size}); break;
                default: pts.push_back({0, size - d}); break;
            }
        }
    }
    if (!drop_last_piece) pts.push_back({0, 0});
    return pts;
}

}  // namespace

TEST(DxfReading, PairsUnitsAndChunks) {
    // Codes lose their padding, both line endings work, and the final "odd" has no value line, so
    // it forms no pair.
    const auto pairs = read_pairs_from_text("  0\r\nSECTION\r\n 10\n1.5\r\nodd");
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, "0");
    EXPECT_EQ(pairs[1].first, "10");
    EXPECT_EQ(pairs[1].second, "1.5");
    EXPECT_TRUE(read_pairs_from_text("0").empty());
    // The stray \xff and the cut-off three-byte sequence at the end vanish, while the complete
    // two-byte character stays. The literal is split because the b would otherwise be read as
    // another hex digit of \xff.
    EXPECT_EQ(text_io::decode_utf8_drop("a\xff" "b\xd0\x96\xe2\x82"), "ab\xd0\x96");

    struct UnitCase { std::string header; std::optional<std::int64_t> code; };
    // The variable name matches in either case, and fractions are cut toward zero: 4.9 gives 4 and
    // -0.5 gives 0. A 70 that comes only as the sixth pair after the name is not found. An
    // unreadable value ends the search, even though a good one follows.
    const UnitCase units[] = {
        {"9\n$insunits\n70\n6\n", 6},
        {"9\n$INSUNITS\n70\n4.9\n", 4},
        {"9\n$INSUNITS\n1\na\n2\nb\n3\nc\n4\nd\n5\ne\n70\n6\n", std::nullopt},
        {"9\n$INSUNITS\n70\nabc\n9\n$INSUNITS\n70\n6\n", std::nullopt},
        {"9\n$INSUNITS\n70\n-0.5\n", 0},
    };
    for (const auto& u : units) {
        EXPECT_EQ(read_insunits(read_pairs_from_text(u.header)), u.code) << u.header;
    }
    bool known = true;
    // An unrecognised code falls back to a scale of 1 and reports this through the flag, so a
    // caller can tell it from real millimetres.
    EXPECT_EQ(insunits_to_mm(14, known), 1.0);
    EXPECT_FALSE(known);
    EXPECT_EQ(insunits_to_mm(6, known), 1000.0);

    // Only the first ENTITIES section; lower-case words; a leading byte-order mark hides a bare section.
    const std::string two = drawing(line_entity(0, 0, 1, 0)) + "0\nSECTION\n2\nENTITIES\n" + line_entity(5, 5, 6, 6);
    const auto chunks = entity_chunks(read_pairs_from_text(two));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].first, "LINE");
    // The ARC comes after the section's end and is not counted.
    EXPECT_EQ(entity_chunks(read_pairs_from_text("0\nsection\n2\nentities\n0\nline\n0\nendsec\n0\nARC\n")).size(), 1u);
    EXPECT_TRUE(entity_chunks(read_pairs_from_text("\xEF\xBB\xBF" "0\nSECTION\n2\nENTITIES\n0\nLINE\n")).empty());

    // A value that is no number is skipped, but its code keeps an entry: code 20 maps to an empty
    // list, so at() does not throw. A decimal comma is not accepted.
    const Chunk chunk{{"10", "abc"}, {"10", "3"}, {"20", "1,5"}};
    const auto m = float_map(chunk);
    EXPECT_EQ(m.at("10"), std::vector<double>{3.0});
    EXPECT_TRUE(m.at("20").empty());
    // Only the first 70 counts. Its "x" gives the default 0, and the later "1" is not tried.
    EXPECT_EQ(int_first({{"70", "x"}, {"70", "1"}}, "70", 0), 0);
    EXPECT_EQ(int_first({{"70", "129"}}, "70", 0), 129);
    EXPECT_EQ(int_first({}, "70", 7), 7);
    // Several of these pass a C-style number parser, such as inf, nan and the hexadecimal form, so
    // the reader has to be stricter than that.
    for (const char* bad : {"inf", "nan", "1e999", "", "1_0", "0x1"}) EXPECT_FALSE(read_number(bad)) << bad;
}

TEST(DxfGeometry, ArcAndCirclePointCounts) {
    struct ArcCase { double a0, a1; std::size_t points; };
    // The count is the number of steps plus one: 90 degrees at 5 is 18 steps and 19 points. An end
    // below the start wraps, so 350 to 10 is 20 degrees and 5 points. Equal angles mean a full
    // turn, and a tiny arc still gets two steps. The 0 to 105 case expects 23 rather than the 22
    // of exact division.
    const ArcCase arcs[] = {{0, 90, 19}, {350, 10, 5}, {10, 20, 3}, {0, 1, 3},
                            {30, 30, 73}, {270, 0, 19}, {0, 270, 55}, {0, 105, 23}};
    for (const auto& a : arcs) EXPECT_EQ(sample_arc(0, 0, 10, a.a0, a.a1, 5.0).size(), a.points) << a.a0 << ".." << a.a1;
    const Path quarter = sample_arc(0, 0, 10, 0, 90, 5.0);
    EXPECT_NEAR(quarter.back().x, 0.0, 1e-12);
    EXPECT_NEAR(quarter.back().y, 10.0, 1e-12);
    // A negative step is not an error; it falls to the minimum of two steps.
    EXPECT_EQ(sample_arc(0, 0, 1, 0, 90, -5.0).size(), 3u);

    const Path circle = sample_circle(0, 0, 10, 5.0);
    EXPECT_EQ(circle.size(), 73u);
    EXPECT_EQ(circle.front(), circle.back());
    // 360 / 7 is 51.4, rounded up to 52 steps and 53 points. At 45 degrees 8 steps would do, but a
    // circle has at least 12, hence 13 points.
    EXPECT_EQ(sample_circle(0, 0, 10, 7.0).size(), 53u);
    EXPECT_EQ(sample_circle(0, 0, 10, 45.0).size(), 13u);
    EXPECT_EQ(sample_circle(0, 0, 10, -1.0).size(), 13u);

    EXPECT_THROW(sample_arc(0, 0, 1, 0, 90, 0.0), errors::ValueError);
    EXPECT_THROW(sample_circle(0, 0, 1, 0.0), errors::ValueError);
    EXPECT_THROW(sample_circle(0, 0, 1, 1e-6), errors::ValueError);                  // too many points
    EXPECT_THROW(sample_arc(0, 0, 1, 0, 36000000.0 * 5, 5.0), errors::ValueError);   // endless turns
    // Starting at 1e300, adding turns of 360 one at a time would never catch up, so the range has
    // to be refused beforehand.
    EXPECT_THROW(sample_arc(0, 0, 1, 1e300, 0, 5.0), errors::ValueError);
}

TEST(DxfGeometry, PolylineFlagsAndCleaning) {
    // Builds a chunk by hand and parses it with a tolerance of 0.5. The static store keeps the
    // strings alive after the call, and the reserve covers the flags plus two strings per point,
    // so no reallocation moves strings already handed to the chunk.
    auto lw = [](const Path& pts, int flags) {
        Chunk chunk;
        static std::vector<std::string> store;
        store.clear();
        store.reserve(pts.size() * 2 + 1);
        store.push_back(std::to_string(flags));
        chunk.push_back({"70", store.back()});
        for (const auto& p : pts) {
            store.push_back(pynum::format_fixed(p.x, 6));
            chunk.push_back({"10", store.back()});
            store.push_back(pynum::format_fixed(p.y, 6));
            chunk.push_back({"20", store.back()});
        }
        return parse_lwpolyline(chunk, 0.5);
    };
    const Path tri{{0, 0}, {10, 0}, {10, 10}};
    EXPECT_EQ(*lw(tri, 1), (Path{{0, 0}, {10, 0}, {10, 10}, {0, 0}}));
    // 129 is 128 + 1: only bit 1 closes, and the next case shows that 128 alone does not.
    EXPECT_EQ(*lw(tri, 129), (Path{{0, 0}, {10, 0}, {10, 10}, {0, 0}}));
    EXPECT_EQ(*lw(tri, 128), tri);
    EXPECT_EQ(*lw(tri, 0), tri);
    // The flag says open, but the last point is 0.2 from the start, so it is moved onto the start
    // rather than a new point being added.
    EXPECT_EQ(*lw({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0.2}}, 0), (Path{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    // Closing comes before thinning. The last point first snaps to (0, 0), then goes as a near
    // duplicate of (0, 0.3), which leaves the path open. The reverse order would drop (0, 0.1) and
    // snap (0, 0.3) instead.
    EXPECT_EQ(*lw({{0, 0}, {10, 0}, {10, 10}, {0, 0.3}, {0, 0.1}}, 0), (Path{{0, 0}, {10, 0}, {10, 10}, {0, 0.3}}));
    EXPECT_FALSE(lw({{1, 1}}, 0));
    // The end point lacks its code 21, so no line results.
    EXPECT_EQ(parse_line({{"10", "0"}, {"20", "0"}, {"11", "1"}}), std::nullopt);
    EXPECT_EQ(scale_points({{1, 2}}, 25.4), (Path{{25.4, 50.8}}));
}

TEST(DxfClosing, SharedOperations) {
    Path p{{0, 0}, {5, 5}, {0.5, 0}};
    // The path is changed in place and the same object returned. A gap equal to the tolerance
    // still counts as closed.
    EXPECT_EQ(&close_if_needed(p, 0.5), &p);
    EXPECT_EQ(p.back(), (Point2{0, 0}));
    // Distance is measured from the last point kept, not the last one seen. 0.6 is dropped, 1.2
    // kept, 1.8 is only 0.6 further and dropped, 2.4 kept. Comparing neighbours alone would remove
    // everything after the start.
    EXPECT_EQ(dedupe_consecutive({{0, 0}, {0.6, 0}, {1.2, 0}, {1.8, 0}, {2.4, 0}}, 1.0), (Path{{0, 0}, {1.2, 0}, {2.4, 0}}));
    EXPECT_EQ(dedupe_consecutive({{0, 0}, {1.0, 0}, {2.5, 0}}, 1.0), (Path{{0, 0}, {2.5, 0}}));
    EXPECT_TRUE(segment_intersection_strict({0, 0}, {1, 1}, {0, 1}, {1, 0}));
    EXPECT_FALSE(segment_intersection_strict({0, 0}, {2, 0}, {1, 0}, {1, 1}));  // T
    EXPECT_FALSE(segment_intersection_strict({0, 0}, {1, 0}, {1, 0}, {1, 1}));  // shared end
    EXPECT_FALSE(segment_intersection_strict({0, 0}, {2, 0}, {1, 0}, {3, 0}));  // collinear
    // Counterclockwise is positive, and the ring closes implicitly, so repeating the first point
    // does not change the size of the area.
    EXPECT_EQ(signed_area({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), 1.0);
    EXPECT_EQ(signed_area({{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}), -1.0);
    const auto metrics = path_scale_metrics({{{0, 0}, {3, 4}}, {{10, 0}, {10, 1}, {10, 1}}});
    EXPECT_NEAR(metrics.diagonal, std::hypot(10.0, 4.0), 1e-12);
    // The lengths are 5 and 1; with two values the upper one is taken, not the mean of 3.
    EXPECT_EQ(metrics.median, 5.0);
    EXPECT_EQ(metrics.perimeter, 6.0);
    EXPECT_EQ(path_scale_metrics({}).diagonal, 0.0);
}

TEST(DxfClosing, AdaptiveAgainstForced) {
    // adaptive and forced say whether each function reports a closed path. forced_points is the
    // size after forcing: one more than the input when closed, unchanged when refused.
    struct Case { const char* name; Path path; bool adaptive; bool forced; std::size_t forced_points; };
    // The U's gap is as long as its sides. In the crossing case the closing piece from (2, 0) to
    // (0, 0) would cut the stroke at x = 1, and the horizontal line encloses no area. The square
    // shows that forcing accepts a 10 mm gap which the adaptive rule leaves open.
    std::vector<Case> cases = {
        {"square, 10 mm steps, last piece missing", square_outline(100, 10, true), false, true, 41},
        {"U", {{0, 100}, {0, 0}, {100, 0}, {100, 100}}, false, false, 4},
        {"thin triangle", {{0, 0}, {50, 50}, {100, 100}, {50, 50.5}, {0, 1}}, true, false, 5},
        {"crossing close", {{0, 0}, {0, 100}, {1, 100}, {1, -100}, {100, -100}, {100, 0}, {2, 0}}, false, false, 7},
        {"horizontal line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, false, false, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(adaptively_close_path(c.path, 0.5).second, c.adaptive) << c.name;
        const auto forced = safe_force_close(c.path, 0.5);
        EXPECT_EQ(forced.second, c.forced) << c.name;
        EXPECT_EQ(forced.first.size(), c.forced_points) << c.name;
    }
    // With 2 mm steps the same square has a 2 mm gap, which the adaptive rule does close: 4 * 50
    // points plus the start make 201.
    const auto fine = adaptively_close_path(square_outline(100, 2, true), 0.5);
    EXPECT_TRUE(fine.second);
    EXPECT_EQ(fine.first.size(), 201u);
    EXPECT_EQ(adaptively_close_path({{0, 0}, {10, 0}, {0, 0.3}}, 0.5).first, (Path{{0, 0}, {10, 0}, {0, 0}}));

    // The ends of this arc lie about 70.7 mm apart, too far even for forcing.
    Path three_quarters = sample_arc(0, 0, 50, 0, 270, 5.0);
    EXPECT_FALSE(safe_force_close(three_quarters, 0.5).second);
    Path almost_full = sample_circle(0, 0, 50, 5.0);
    // Drops the repeated start of the 73 points, leaving one chord of about 4.4 mm open.
    almost_full.resize(72);
    EXPECT_TRUE(safe_force_close(almost_full, 0.5).second);
}

TEST(DxfImport, LinesJoinInAnyOrderAndDirection) {
    // Two of the sides run against the others, so joining has to reverse strokes as well as
    // reorder them.
    const std::string sides[] = {line_entity(0, 0, 100, 0), line_entity(100, 100, 100, 0),
                                 line_entity(0, 100, 100, 100), line_entity(0, 100, 0, 0)};
    const int orders[][4] = {{0, 1, 2, 3}, {3, 1, 0, 2}, {2, 0, 3, 1}};
    for (const auto& order : orders) {
        std::string entities;
        for (int k : order) entities += sides[k];
        const auto r = import_text(drawing(entities));
        ASSERT_EQ(r.contours.size(), 1u);
        // Four corners plus the repeated start; joints are not doubled.
        EXPECT_EQ(r.contours[0].size(), 5u);
        EXPECT_EQ(r.contours[0].front(), r.contours[0].back());
        EXPECT_TRUE(r.open_paths.empty());
        EXPECT_EQ(r.entity_counts.at("LINE"), 4);
    }
    const auto open = import_text(drawing(line_entity(0, 0, 10, 0) + line_entity(10.3, 0, 10.3, 5)));
    ASSERT_EQ(open.open_paths.size(), 1u);
    // The 0.3 gap is within tolerance. The joint keeps the chain's own point (10, 0) and drops the
    // added line's start (10.3, 0).
    EXPECT_EQ(open.open_paths[0], (Path{{0, 0}, {10, 0}, {10.3, 5}}));
    // A line shorter than the tolerance collapses to one point and appears in neither list.
    const auto short_line = import_text(drawing(line_entity(0, 0, 0.3, 0)));
    EXPECT_TRUE(short_line.open_paths.empty());
    EXPECT_TRUE(short_line.contours.empty());
}

TEST(DxfImport, UnitsPolylinesAndIgnoredEntities) {
    const std::string inch_square = drawing(lwpolyline({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1), "9\n$INSUNITS\n70\n1\n");
    const auto inches = import_text(inch_square);
    EXPECT_EQ(inches.units_code, 1);
    EXPECT_EQ(inches.units_scale_to_mm, 25.4);
    ASSERT_EQ(inches.contours.size(), 1u);
    // 4 inches times 25.4 is 101.6 mm.
    EXPECT_EQ(inches.contours[0][1], (Point2{101.6, 0}));
    // An explicit scale wins over the header's, yet the header's code 6 is still reported.
    const auto scaled = import_text(drawing(lwpolyline({{0, 0}, {4, 0}, {4, 4}}, 1), "9\n$INSUNITS\n70\n6\n"), 0.5, 5.0, 1.0);
    EXPECT_EQ(scaled.units_code, 6);
    EXPECT_EQ(scaled.units_scale_to_mm, 1.0);
    EXPECT_EQ(scaled.contours[0][1], (Point2{4, 0}));

    const Path corners{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const auto closed = import_text(drawing(polyline(corners, 1, true)));
    ASSERT_EQ(closed.contours.size(), 1u);
    EXPECT_EQ(closed.contours[0].size(), 5u);
    const auto open = import_text(drawing(polyline(corners, 0, true)));
    ASSERT_EQ(open.open_paths.size(), 1u);
    EXPECT_EQ(open.open_paths[0].size(), 4u);
    // A missing SEQEND takes in the next polyline's vertices.
    const auto merged = import_text(drawing(polyline({{0, 0}, {100, 0}}, 0, false) + polyline({{200, 0}, {300, 0}}, 0, true)));
    ASSERT_EQ(merged.open_paths.size(), 1u);
    EXPECT_EQ(merged.open_paths[0].size(), 4u);
    // One vertex makes no path, and the polyline is not listed as ignored either. SEQEND counts as
    // an entity.
    const auto lone = import_text(drawing(polyline({{5, 5}}, 0, true)));
    EXPECT_TRUE(lone.contours.empty() && lone.open_paths.empty() && lone.ignored_entities.empty());
    EXPECT_EQ(lone.entity_counts.at("SEQEND"), 1);

    const auto ignored = import_text(drawing("0\nTEXT\n1\na\n0\nINSERT\n0\nTEXT\n0\nHATCH\n0\nSPLINE\n11\n1\n21\n2\n0\nVERTEX\n"));
    // The list is sorted and names TEXT once, though it is counted twice. The stray VERTEX is not
    // listed.
    EXPECT_EQ(ignored.ignored_entities, (std::vector<std::string>{"HATCH", "INSERT", "SPLINE", "TEXT"}));
    EXPECT_EQ(ignored.entity_counts.at("TEXT"), 2);
    std::vector<std::string> keys;
    for (const auto& [k, v] : ignored.entity_counts) keys.push_back(k);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(DxfImport, BadFilesGiveClearErrors) {
    try {
        import_text("AutoCAD Binary DXF\r\n\x1a" + drawing(line_entity(0, 0, 1, 1)));
        // Reached only if the import did not throw.
        FAIL();
    } catch (const errors::ValueError& e) {
        EXPECT_STREQ(e.what(), BINARY_DXF_MESSAGE);
    }
    EXPECT_THROW(import_dxf_contours("/nonexistent/drawing.dxf"), errors::FileNotFoundError);
    // An empty file is a valid drawing with nothing in it, not an error.
    const auto empty = import_text("");
    EXPECT_TRUE(empty.contours.empty() && empty.entity_counts.empty());
    EXPECT_FALSE(empty.units_code.has_value());
    // Truncated in the middle of an entity: what can be read is read.
    const std::string full = drawing(line_entity(0, 0, 10, 0) + "0\nCIRCLE\n10\n0\n20\n0\n40\n5\n");
    // The text has 120 characters, so the cut at 60 falls inside the LINE's end x value and its
    // code 21 is lost.
    const auto cut = import_text(full.substr(0, full.size() / 2));
    EXPECT_LE(cut.contours.size(), 1u);
    // The zero step is refused while sampling the circle, and that error reaches the caller.
    EXPECT_THROW(import_text(drawing("0\nCIRCLE\n10\n0\n20\n0\n40\n5\n"), 0.5, 0.0), errors::ValueError);
}

TEST(DxfImport, UnusableNumbersAreRefusedWithTheirLine) {
    // Entities start on line 5 of `drawing`; each value is named with its line and code.
    const struct {
        std::string entities;
        std::string message;  // empty: accepted
    } cases[] = {
        {"0\nLINE\n10\nabc\n20\n0\n11\n5\n21\n0\n", "line 8: value 'abc' of LINE (group code 10)"},
        {"0\nCIRCLE\n10\n0\n20\n0\n40\n1e999\n", "line 12: value '1e999' of CIRCLE (group code 40)"},
        {"0\nLWPOLYLINE\n90\n2\n10\n0\n20\n0\n10\n5\n20\n1,5\n", "line 16: value '1,5' of LWPOLYLINE (group code 20)"},
        {"0\nPOLYLINE\n70\n1\n0\nVERTEX\n10\nnan\n20\n0\n0\nSEQEND\n", "line 12: value 'nan' of VERTEX (group code 10)"},
        // Entities the importer does not read, and words outside the entities, stay ignored.
        {"0\nTEXT\n10\nabc\n1\nnote\n", ""},
    };
    for (const auto& c : cases) {
        const std::string text = drawing(c.entities);
        if (c.message.empty()) {
            EXPECT_NO_THROW(import_text(text)) << c.entities;
            continue;
        }
        try {
            import_text(text);
            ADD_FAILURE() << c.entities;
        } catch (const DxfNumberError& e) {
            const std::string what = e.what();
            // The message gives the bare file name without its directory; the prefix is the one
            // DxfFile uses.
            EXPECT_TRUE(what.starts_with("DXF murvane_dxf_")) << what;
            EXPECT_NE(what.find(".dxf, " + c.message + " is not a finite number."), std::string::npos) << what;
            // The parts the desktop words in its own language say the same.
            EXPECT_EQ("line " + pynum::str(e.line) + ": value " + pynum::quote_text(e.value) + " of " + e.entity +
                          " (group code " + e.group_code + ")",
                      c.message);
            EXPECT_TRUE(what.starts_with("DXF " + e.file + ", ")) << what;
        }
    }
    // Finite, but so far out that no area or length of the drawing would stay finite.
    try {
        // An area would need 1e200 squared, which is past the largest double of about 1.8e308.
        import_text(drawing(lwpolyline({{0, 0}, {1e200, 0}, {1e200, 1e200}}, 1)));
        ADD_FAILURE() << "accepted";
    } catch (const errors::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find(": a point lies 1e+200 mm from the origin, beyond the 1000000000000.0 mm"),
                  std::string::npos)
            << e.what();
    }
}

TEST(DxfNormalize, ReclosesPlacedDrawings) {
    // In the first contour the last point is 0.4 from the start and snaps, so it stays at 4
    // points. In the second it is 0.6 away, so the start is appended. The two-point contour, the
    // single point and the 1e-9 long stroke all disappear.
    auto [closed, open] = normalize_paths_for_slicing({{{0, 0}, {10, 0}, {10, 10}, {0, 0.4}}, {{0, 0}, {10, 0}, {10, 10}, {0, 0.6}}, {{0, 0}, {1, 1}}},
                                                      {{{5, 5}}, {{0, 0}, {1e-9, 0}}}, 0.5);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].size(), 4u);
    EXPECT_EQ(closed[0].back(), (Point2{0, 0}));
    EXPECT_EQ(closed[1].size(), 5u);
    EXPECT_TRUE(open.empty());

    // A 1000 mm circle in two arcs with 2 mm gaps at both joints closes (join tolerance about 8.5 mm).
    const double r = 500.0;
    // The angle spanning a 2 mm arc at this radius, about 0.23 degrees. Each arc gives up half of
    // it at both ends.
    const double gap_deg = 2.0 / r * 180.0 / std::numbers::pi;
    const Path upper = sample_arc(0, 0, r, gap_deg / 2, 180 - gap_deg / 2, 5.0);
    const Path lower = sample_arc(0, 0, r, 180 + gap_deg / 2, 360 - gap_deg / 2, 5.0);
    // The 0.5 passed in would not bridge these gaps; the wider join tolerance does.
    auto [rings, rest] = normalize_paths_for_slicing({}, {upper, lower}, 0.5);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].front(), rings[0].back());
    EXPECT_TRUE(rest.empty());

    // A plain stroke is returned as it came, still open.
    auto [none, line] = normalize_paths_for_slicing({}, {{{0, 0}, {10, 0}}}, 0.5);
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0], (Path{{0, 0}, {10, 0}}));
}

namespace {

// The joining rule at its plainest: the lowest alive path with an end within the tolerance of
// either chain end joins, tested at the back end first.
Paths reference_join(const Paths& segments, double t) {
    Paths work;
    for (const auto& s : segments) {
        // Shorter paths have no separate ends to join, and the inserts below rely on two points.
        if (s.size() >= 2) work.push_back(s);
    }
    std::vector<char> alive(work.size(), 1);
    Paths out;
    for (std::size_t start = 0; start < work.size(); ++start) {
        if (!alive[start]) continue;
        alive[start] = 0;
        Path chain = work[start];
        // After each join the scan starts again at index 0, because the new end may reach a
        // low-numbered path that was passed over before.
        for (bool joined = true; joined;) {
            joined = false;
            for (std::size_t c = 0; c < work.size() && !joined; ++c) {
                if (!alive[c]) continue;
                const Path& s = work[c];
                const auto d = [](Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); };
                // The order of these four tests settles ties. Each insert leaves out the stroke's
                // touching point, so the chain's own point stays at the joint, and the reverse
                // iterators turn a stroke that runs the wrong way.
                if (d(chain.back(), s.front()) <= t) {
                    chain.insert(chain.end(), s.begin() + 1, s.end());
                } else if (d(chain.back(), s.back()) <= t) {
                    chain.insert(chain.end(), s.rbegin() + 1, s.rend());
                } else if (d(chain.front(), s.back()) <= t) {
                    chain.insert(chain.begin(), s.begin(), s.end() - 1);
                } else if (d(chain.front(), s.front()) <= t) {
                    chain.insert(chain.begin(), s.rbegin(), s.rend() - 1);
                } else {
                    continue;
                }
                alive[c] = 0;
                joined = true;
            }
        }
        out.push_back(chain);
    }
    return out;
}

}  // namespace

TEST(DxfJoin, SameJoinsAsTheLowestIndexRule) {
    // Short strokes on a coarse lattice: many ends meet in the same cells, with ties everywhere.
    std::mt19937 random(11);
    // The 240 stroke ends of a round share 49 lattice points. With the jitter, ends at one lattice
    // point differ by up to 0.57, so some pairs just miss the 0.5 tolerance, while ends at
    // neighbouring points are at least 0.6 apart and never touch.
    std::uniform_int_distribution<int> coord(0, 6);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    for (int round = 0; round < 20; ++round) {
        Paths segments;
        for (int k = 0; k < 120; ++k) {
            const Point2 a{coord(random) + jitter(random), coord(random) + jitter(random)};
            const Point2 b{coord(random) + jitter(random), coord(random) + jitter(random)};
            // Every seventh stroke gets a middle point, so a wrongly reversed insert shows up in
            // the order of its points.
            segments.push_back(k % 7 == 0 ? Path{a, {(a.x + b.x) / 2, a.y}, b} : Path{a, b});
        }
        const Paths got = connect_segments(segments, 0.5);
        Paths expected;
        // Taken by value because close_if_needed edits the chain. Closing goes before thinning, as
        // in the polyline tests.
        for (Path chain : reference_join(segments, 0.5)) {
            expected.push_back(dedupe_consecutive(close_if_needed(chain, 0.5), 0.5));
        }
        ASSERT_EQ(got, expected) << "round " << round;
    }
}
