#pragma once
// The user's choices kept between runs in settings/user_preferences.json: profile names,
// language, theme, application limits and placement defaults. The file never restores the
// window layout.
#include <QObject>

#include "core/json_io.h"

namespace murvane::main {

class MainWindow;

// Clamped limits of the preferences file: low, high, default.
struct PreferenceLimit {
    const char* key;
    int low, high, fallback;
};
inline constexpr PreferenceLimit PREFERENCE_LIMITS[] = {
    {"recovery_interval_minutes", 5, 60, 10},
    {"mesh_memory_limit_mb", 256, 32768, 2048},
    {"postprocessor_timeout_seconds", 5, 600, 60},
    {"postprocessor_output_limit_kb", 64, 16384, 512},
};

// int() of a stored value: integers as they are, fractions cut toward zero, decimal text with an
// optional sign and blanks around; anything else throws.
std::int64_t preference_int(const json_io::Json& value);
// float() of a stored number or numeric text; anything else throws.
double preference_float(const json_io::Json& value);

// A child of the window; its deferred calls have it as their context.
class Preferences : public QObject {
public:
    explicit Preferences(MainWindow& window);
    MainWindow& w;

    json_io::Json collect_user_preferences() const;
    void save_user_preferences();
    void load_user_preferences();

private:
    void apply_loaded(const json_io::Json& data);
};

}  // namespace murvane::main
