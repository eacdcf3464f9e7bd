#pragma once
// Worker mode "dxf": one ASCII DXF drawing to G-code files for the chosen machines, with report
// files, previews and a closing summary on standard output. Options come from the command line,
// machine and material settings from the JSON profiles beside the worker program; the steps
// between are the core's drawing pipeline.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dxf_pipeline.h"

namespace murvane::dxf_to_gcode {

inline constexpr const char* DESCRIPTION = "Import DXF contours and export construction 3D printer G-code.";
inline constexpr const char* PROGRAM_NAME = "MurvaneWorker dxf";

// The folder of the worker program (never the working folder); the profiles lie in its
// "profiles" folder and runs without --out write into its "output" folder.
std::filesystem::path project_dir();

// Number text of an option: blanks around dropped, "," read as ".", finite decimal numbers only.
// ValueError "could not convert string to float: '<text>'".
double parse_float(std::string_view value);

// Result of reading a command line: the options (one field per option, dashes turned into
// underscores, and the drawing path), or the exit code when the parser has already
// ended the run (0 after the help, 2 after a usage error written to err).
struct ParsedCommandLine {
    std::optional<dxf_pipeline::DxfSliceOptions> options;
    int exit_code = 0;
};
ParsedCommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One run with the arguments after the mode word (the drawing path and the options), the
// profiles read from project_dir / "profiles". Returns the exit code (0, or 2 for a usage
// error); every other failure leaves as an exception of the errors kinds.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::filesystem::path& project_dir);

// argv: a program name, then the drawing path and the options. run() on standard output and
// error with the program folder.
int main(const std::vector<std::string>& argv);

}  // namespace murvane::dxf_to_gcode
