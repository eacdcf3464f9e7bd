#include "gui_test_support.h"

#include <cstdlib>
#include <string>

namespace gui_test {
namespace {

std::filesystem::path make_data_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "murvane_gui_test_XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    const std::filesystem::path dir = made ? made : std::filesystem::temp_directory_path() / "murvane_gui_test";
    ::setenv("MURVANE_USER_DATA_DIR", dir.c_str(), 1);
    return dir;
}

// Set before main() so no window of any test sees the tester's own data folder; removed at exit.
struct DataDir {
    std::filesystem::path path = make_data_dir();
    ~DataDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
const DataDir g_data_dir;

}  // namespace

std::filesystem::path data_dir() { return g_data_dir.path; }

std::vector<QPointer<QTimer>>& armed_answers() {
    static std::vector<QPointer<QTimer>> timers;
    return timers;
}

void withdraw_answers() {
    for (const QPointer<QTimer>& timer : armed_answers()) delete timer.data();
    armed_answers().clear();
}

}  // namespace gui_test
