/*
 * Covers both ends of an import test: composing the input package and parsing the files that come
 * out. For the input, the XML helpers return strings that nest into each other: objects and
 * assemblies form the resources, the build list names what is placed, the model text wraps both,
 * and the ZIP writer packs it. For the output, the readers turn binary STL into triangle records
 * and DXF into polylines. The XML helpers insert their arguments unescaped, so ids and transforms
 * must already be valid attribute text.
 */
#pragma once
// Fixtures of the model import tests: 3MF packages built with libzip, STL and DXF read back.
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../mesh_fixture.h"
#include "core/pynum.h"

namespace murvane::import_test {

using test_fixture::ScratchDir;
using test_fixture::read_text;

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A ZIP archive with the entries in the given order.
inline void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    // libzip does not copy these buffers and reads them only in zip_close, so they must live until
    // then. A deque leaves its existing elements in place as it grows; a growing vector would move
    // the strings and could leave libzip with dangling pointers.
    std::deque<std::string> keep;
    for (const auto& [name, data] : entries) {
        keep.push_back(data);
        zip_source_t* src = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
        // A failed ASSERT leaves only this function; the calling test runs on with the failure
        // recorded.
        ASSERT_NE(src, nullptr);
        ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(za), 0);
}

// A 3MF model part: resources and build given as XML text.
inline std::string model_xml(const std::string& resources, const std::string& build, const std::string& unit = "") {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<model xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"";
    if (!unit.empty()) s += " unit=\"" + unit + "\"";
    // The resources are wrapped here but `build` is inserted as it is, so it has to be a complete
    // build element such as build() returns.
    s += "><resources>" + resources + "</resources>" + build + "</model>";
    return s;
}

// A mesh object of one triangle (0,0,0), (1,0,0), (0,1,0), shifted by `offset` along x.
inline std::string triangle_object(const std::string& id, double offset = 0) {
    // An offset of 2 gives the x values 2.000000, 3.000000 and 2.000000.
    const std::string o = murvane::pynum::format_fixed(offset, 6);
    return "<object id=\"" + id + "\" type=\"model\"><mesh><vertices><vertex x=\"" + o + "\" y=\"0\" z=\"0\"/>" +
           "<vertex x=\"" + murvane::pynum::format_fixed(offset + 1, 6) + "\" y=\"0\" z=\"0\"/><vertex x=\"" + o +
           "\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>";
}

// Each pair holds a child object's id and its transform; an empty transform leaves the attribute
// out altogether.
inline std::string assembly(const std::string& id, const std::vector<std::pair<std::string, std::string>>& components) {
    std::string s = "<object id=\"" + id + "\"><components>";
    for (const auto& [child, transform] : components) {
        s += "<component objectid=\"" + child + "\"";
        if (!transform.empty()) s += " transform=\"" + transform + "\"";
        s += "/>";
    }
    return s + "</components></object>";
}

// Pairs of object id and transform, treated as in assembly().
inline std::string build(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string s = "<build>";
    for (const auto& [id, transform] : items) {
        s += "<item objectid=\"" + id + "\"";
        if (!transform.empty()) s += " transform=\"" + transform + "\"";
        s += "/>";
    }
    return s + "</build>";
}

inline void write_3mf(const std::filesystem::path& path, const std::string& model) {
    write_zip(path, {{"[Content_Types].xml", "<Types/>"}, {"3D/3dmodel.model", model}});
}

// Twelve floats in file order, 48 bytes without padding; read_stl copies a record straight over
// them, so the layout must stay as it is.
struct StlTriangle {
    float normal[3];
    float v[3][3];
};

// The triangle records of a binary STL file, checked against its declared count and size.
inline std::vector<StlTriangle> read_stl(const std::filesystem::path& path) {
    const std::string bytes = read_text(path);
    std::vector<StlTriangle> out;
    EXPECT_GE(bytes.size(), 84u);
    // EXPECT_GE records a failure but does not stop, so a short file has to be turned away before
    // the count is read.
    if (bytes.size() < 84) return out;
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    EXPECT_EQ(bytes.size(), 84u + 50u * count);
    // The second condition keeps the copy inside the data when the count is too high: 184 bytes
    // that declare three triangles yield two.
    for (std::uint32_t i = 0; i < count && 84 + 50 * (i + 1) <= bytes.size(); ++i) {
        StlTriangle t{};
        // Copies 48 of the record's 50 bytes; the attribute field at the end is dropped.
        std::memcpy(&t, bytes.data() + 84 + 50 * i, 48);
        out.push_back(t);
    }
    return out;
}

struct DxfPolyline {
    bool closed = false;
    std::vector<std::pair<std::string, std::string>> points;  // x and y as written
};

// The POLYLINE entities of a DXF written by the import, numbers kept as text.
inline std::vector<DxfPolyline> read_dxf_polylines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::string text = read_text(path);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::vector<DxfPolyline> out;
    // A DXF file alternates a group code line with a value line, so the step of 2 keeps `i` on the
    // codes, and a value that happens to read 10 is not taken for one.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        if (lines[i] == "0" && lines[i + 1] == "POLYLINE") {
            out.emplace_back();
            // The closed flag is the value of the third pair after the entity's own, which ties
            // this reader to the order in which the import writes its pairs.
            out.back().closed = lines[i + 7] == "1";
        } else if (lines[i] == "10") {
            // Code 10 carries x, and y is the value of the pair right after it. A POLYLINE must
            // have come before, as the point goes to the latest one.
            out.back().points.emplace_back(lines[i + 1], lines[i + 3]);
        }
    }
    return out;
}

}  // namespace murvane::import_test
