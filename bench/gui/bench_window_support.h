#pragma once
// What the window benchmarks share: the build folder, a scratch folder of their own with a private
// user data folder, and the twisted tube of bench/make_twist_mesh.py, written once.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench_window {

namespace fs = std::filesystem;

inline fs::path build_root() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

// <temp>/<name>, made once; the program's data go to its data/ folder.
inline fs::path bench_root(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / name;
    fs::create_directories(dir / "data");
    setenv("MURVANE_USER_DATA_DIR", (dir / "data").c_str(), 1);
    return dir;
}

// The tube of m points per ring and s slices at `stl`, written when it is not there yet.
inline fs::path twist_mesh(const fs::path& stl, int m, int s) {
    if (fs::exists(stl)) return stl;
    // The source path may be relative to the folder this program was compiled in.
    fs::path source(__FILE__);
    if (source.is_relative()) source = build_root() / "bench" / source;
    const fs::path script = source.parent_path().parent_path() / "make_twist_mesh.py";
    const std::string command = "python3 '" + script.string() + "' '" + stl.string() + "' " + std::to_string(m) + " " +
                                std::to_string(s);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not write " + stl.string());
    return stl;
}

}  // namespace bench_window
