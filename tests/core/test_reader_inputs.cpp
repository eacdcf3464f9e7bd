// What every file reader does with inputs that are not plain model or program files.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "core/atomic_file.h"
#include "core/dxf_import.h"
#include "core/errors.h"
#include "core/gcode_3d_html.h"
#include "core/gcode_reader.h"
#include "core/json_io.h"
#include "core/mesh_slicer.h"
#include "tests/bounded_child.h"
#include "tests/mesh_fixture.h"

namespace fs = std::filesystem;
using namespace murvane;
using murvane::test_fixture::ScratchDir;

namespace {

// The temporary stream is flushed and closed at the end of the statement, so a reader called next
// sees the whole file. Binary mode keeps the bytes as given.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct Reader {
    const char* extension;
    std::function<void(const fs::path&)> read;
};

// Built once, on the first call. load_mesh is entered twice so that both of its extensions go
// through the same checks.
const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        {".stl", [](const fs::path& p) { mesh_slicer::load_mesh(p); }},
        {".obj", [](const fs::path& p) { mesh_slicer::load_mesh(p); }},
        {".dxf", [](const fs::path& p) { dxf_import::import_dxf_contours(p); }},
        {".gcode", [](const fs::path& p) { gcode_reader::parse_gcode(p); }},
        {".nc", [](const fs::path& p) { gcode_3d_html::read_gcode_segments(p); }},
    };
    return all;
}

}  // namespace

TEST(ReaderInputs, NonRegularFilesAreRefusedBeforeReading) {
    ScratchDir dir;
    for (const Reader& r : readers()) {
        SCOPED_TRACE(r.extension);
        // A device would be read for ever, a FIFO without a writer blocks the open.
        const fs::path device = dir.path / (std::string("zero") + r.extension);
        // The link gives the endless device a name with the extension that belongs to the reader.
        fs::create_symlink("/dev/zero", device);
        const fs::path fifo = dir.path / (std::string("pipe") + r.extension);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        for (const fs::path& path : {device, fifo}) {
            try {
                r.read(path);
                ADD_FAILURE() << "read " << path;
            } catch (const errors::OSError& e) {
                // Only this phrase is required; the rest of each reader's message may differ.
                EXPECT_NE(std::string(e.what()).find("Not a regular file"), std::string::npos) << e.what();
            }
        }
        // A path that does not exist must keep its own error type and not be reported as a
        // non-regular file.
        EXPECT_THROW(r.read(dir.path / (std::string("missing") + r.extension)), errors::FileNotFoundError);
    }
}

TEST(ReaderInputs, WholeFileReadsOpenOnlyRegularFiles) {
    // The recovery snapshot, settings and exchange files are read whole: a FIFO must not hold the
    // open and a device must not be read until memory runs out.
    ScratchDir dir;
    const fs::path fifo = dir.path / "recovery_project.ostv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path device = dir.path / "settings.json";
    fs::create_symlink("/dev/zero", device);
    const std::function<void(const fs::path&)> whole_readers[] = {
        [](const fs::path& p) { atomic_file::read_bytes(p); },
        [](const fs::path& p) { json_io::load_file(p); },
    };
    for (const auto& read : whole_readers) {
        for (const fs::path& path : {fifo, device}) {
            // The outcome comes back as text: the error message, or "read" if the reader returned.
            // One comparison with the full message then covers both a wrong success and wrong
            // wording.
            const std::string text = test_fixture::in_bounded_child([&]() -> std::string {
                try {
                    read(path);
                } catch (const errors::OSError& e) {
                    return e.what();
                }
                return "read";
            });
            EXPECT_EQ(text, "Not a regular file: '" + path.string() + "'");
        }
    }
    // The counterpart to the refusals: a regular file is still returned byte for byte, and a
    // missing one has its own error.
    write_file(dir.path / "plain.json", "{\"a\": 1}");
    EXPECT_EQ(atomic_file::read_bytes(dir.path / "plain.json"), "{\"a\": 1}");
    EXPECT_THROW(atomic_file::read_bytes(dir.path / "missing.json"), errors::FileNotFoundError);
}

// The drawing also holds a second, valid LINE, so a reader that skipped the damaged entity would
// return a contour and fail here. In the string, "\xAE" and "0" are separate literals because a
// hex escape would otherwise take the 0 as another digit.
TEST(ReaderInputs, AnInvalidByteInsideANumberMakesItUnreadable) {
    ScratchDir dir;
    // DXF: "200\xAE0" is no line to x = 2000: the drawing is refused at that line.
    const std::string dxf = "0\nSECTION\n2\nENTITIES\n"
                            "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n200\xAE" "0\n21\n0\n"
                            "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n0\n21\n50\n"
                            "0\nENDSEC\n0\nEOF\n";
    write_file(dir.path / "a.dxf", dxf);
    try {
        dxf_import::import_dxf_contours(dir.path / "a.dxf");
        ADD_FAILURE() << "accepted";
    } catch (const errors::ValueError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("DXF a.dxf, line 14: value '200")) << e.what();
    }
}
