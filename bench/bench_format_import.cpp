/*
 * Times two converters on generated input: 3MF to STL and SVG to DXF. Each benchmark writes its
 * source through scratch, converts it repeatedly onto the same target, and then removes the whole
 * scratch folder.
 */
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/format_import.h"

using namespace murvane::format_import;
namespace fs = std::filesystem;

namespace {

fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("murvane_bench_import_" + std::to_string(::getpid()));
    // Made again on each call, because a finished benchmark deletes the folder.
    fs::create_directories(dir);
    return dir / name;
}

// A height-field grid of n × n cells: 2·n² triangles, placed by two build items.
fs::path grid_3mf(int n) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
                      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>"
                      "<object id=\"1\" type=\"model\"><mesh><vertices>\n";
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            // Heights repeat through seven steps from 0 to 1.5, so the surface is not flat.
            xml += "<vertex x=\"" + std::to_string(i * 0.5) + "\" y=\"" + std::to_string(j * 0.5) + "\" z=\"" +
                   std::to_string((i * j) % 7 * 0.25) + "\"/>\n";
        }
    }
    xml += "</vertices><triangles>\n";
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Vertex indices start at 0 and a row holds n + 1 of them. For n = 500 the first cell
            // has a = 0, b = 1, c = 501, d = 502, split along a to d.
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            xml += "<triangle v1=\"" + std::to_string(a) + "\" v2=\"" + std::to_string(b) + "\" v3=\"" + std::to_string(d) +
                   "\"/>\n<triangle v1=\"" + std::to_string(a) + "\" v2=\"" + std::to_string(d) + "\" v3=\"" +
                   std::to_string(c) + "\"/>\n";
        }
    }
    // Object 2 holds no mesh, only object 1 raised by 10, so the converter must combine component
    // and item transforms. The second item turns it a quarter about z and shifts it 500 in x: for
    // n = 500 the copies cover x from 0 to 250 and from 250 to 500.
    xml += "</triangles></mesh></object><object id=\"2\"><components><component objectid=\"1\" "
           "transform=\"1 0 0 0 1 0 0 0 1 0 0 10\"/></components></object></resources><build>"
           "<item objectid=\"1\"/><item objectid=\"2\" transform=\"0 1 0 -1 0 0 0 0 1 500 0 0\"/></build></model>";
    const fs::path path = scratch("grid.3mf");
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // xml must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, xml.data(), xml.size(), 0);
    zip_file_add(za, "3D/3dmodel.model", src, ZIP_FL_ENC_UTF_8);
    zip_close(za);
    return path;
}

// 1 000 000 written triangles (a 500 × 500 grid placed twice).
void BM_Convert3mfMillionTriangles(benchmark::State& state) {
    const fs::path source = grid_3mf(500);
    const fs::path target = scratch("grid.stl");
    for (auto _ : state) {
        detail::convert_3mf(source, target);
        // Binary STL size for 2 * 2 * 500 * 500 triangles: 84 + 50 * 1 000 000 = 50 000 084 bytes.
        if (fs::file_size(target) != 84u + 50u * 1000000u) state.SkipWithError("wrong triangle count");
    }
    fs::remove_all(source.parent_path());
}
BENCHMARK(BM_Convert3mfMillionTriangles)->Unit(benchmark::kMillisecond);

// 20 000 paths of cubic curves (about 660 000 points) in groups with transforms.
void BM_ConvertSvgTwentyThousandPaths(benchmark::State& state) {
    const fs::path source = scratch("paths.svg");
    {
        std::ofstream out(source);
        out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000mm\" height=\"1000mm\" viewBox=\"0 0 2000 2000\">";
        for (int g = 0; g < 200; ++g) {
            // Groups stand 100 apart, 20 to a row, each turned by its own number of degrees: g =
            // 21 is moved to (100, 100) and rotated by 21.
            out << "<g transform=\"translate(" << (g % 20) * 100 << "," << (g / 20) * 100 << ") rotate(" << g << ", 50, 50)\">";
            for (int k = 0; k < 100; ++k) {
                // Paths start on a 10 by 10 grid with step 9, so k = 37 starts at (63, 27). Each
                // mixes cubic, smooth cubic, quadratic, smooth quadratic and arc segments, all
                // relative, and then closes.
                out << "<path d=\"M" << k % 10 * 9 << ' ' << k / 10 * 9
                    << " c 2 -3 5 -3 7 0 s 0 5 -3 7 q -2 1 -4 -3 t -1 -2 a 2 3 15 0 1 1 -2 z\"/>";
            }
            out << "</g>";
        }
        out << "</svg>";
    }
    const fs::path target = scratch("paths.dxf");
    for (auto _ : state) detail::convert_svg(source, target);
    fs::remove_all(source.parent_path());
}
BENCHMARK(BM_ConvertSvgTwentyThousandPaths)->Unit(benchmark::kMillisecond);

}  // namespace
