// Writes the 3D HTML view of one G-code file as the worker does, so that /usr/bin/time can
// measure the view alone (bench/gcode_3d_html_memory.sh).
//
//   gcode_3d_html_view GCODE HTML         the page, with a 3000 x 2500 x 1000 mm workspace
//   gcode_3d_html_view --reader GCODE     only the segments read back
#include <exception>
#include <iostream>
#include <string>

#include "core/gcode_3d_html.h"

using namespace murvane;

int main(int argc, char** argv) {
    try {
        const std::string first = argc > 1 ? argv[1] : "";
        if (argc == 3 && first == "--reader") {
            std::cout << gcode_3d_html::read_gcode_segments(argv[2]).size() << " segments\n";
            return 0;
        }
        if (argc != 3) {
            std::cerr << "usage: gcode_3d_html_view GCODE HTML | --reader GCODE\n";
            return 2;
        }
        const std::filesystem::path gcode = argv[1];
        const json_io::Json profile = {{"x_max", 3000}, {"y_max", 2500}, {"z_max", 1000}, {"name", "bench"}};
        const json_io::Json stats = gcode_3d_html::export_gcode_3d_html(
            gcode, argv[2], "3D G-code preview: " + gcode.filename().string(), profile);
        std::cout << json_io::dumps_line(stats) << "\n";
        return 0;
    } catch (const std::exception& exc) {
        std::cerr << exc.what() << "\n";
        return 1;
    }
}
