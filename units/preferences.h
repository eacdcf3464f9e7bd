#pragma once
// The user's choices kept between runs in settings/user_preferences.json: profile names,
// language, theme, application limits and placement defaults. The file never restores the
// window layout.
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

#include "gui_base/interface_language.h"
#include "core/json_io.h"

class QDockWidget;

namespace murvane::ui {
class PlacementDock;
class ProfileBar;
class SettingsDock;
class WorkspaceBar;
}  // namespace murvane::ui

namespace murvane::main {

class DockLayout;
class LanguageSwitch;
class Workspaces;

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

// What the preferences read and set: the profile bar's choices, language and theme, the
// workspace bar, both side docks, the settings form's limits and the placement defaults, and the
// units it asks.
struct PreferencesParts {
    const std::filesystem::path& preferences_path;
    ui::ProfileBar* profile_bar;
    ui::WorkspaceBar* workspace_bar;
    QDockWidget* left_dock;
    ui::PlacementDock* placement;
    ui::SettingsDock* settings;
    DockLayout& docks;
    Workspaces& workspaces;
    LanguageSwitch& language_switch;
    // The window's language and theme flag, read and set.
    const InterfaceLanguage& language;
    const bool& dark;
    std::function<void(const QString& lang)> set_language;
    std::function<void(bool dark)> set_dark;
};

// Its deferred calls have it as their context.
class Preferences : public QObject {
public:
    explicit Preferences(PreferencesParts parts, QObject* parent = nullptr);

    json_io::Json collect_user_preferences() const;
    void save_user_preferences();
    void load_user_preferences();

private:
    void apply_loaded(const json_io::Json& data);

    PreferencesParts p_;
};

}  // namespace murvane::main
