/*
 * Gathers the window's choices into one JSON object, writes it to the preferences file and applies
 * such a file again. Collecting reads the widgets afresh each time, so no copy is kept here.
 * Applying goes value by value, and one that cannot be converted throws and ends the reading, with
 * the earlier values kept. The workspace and the visibility of the docks are written but not read
 * back: loading selects workspace 1 and shows both side docks.
 */
#include "units/preferences.h"

#include <optional>
#include <QDockWidget>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/pynum.h"
#include "units/dock_layout.h"
#include "units/language_switch.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "units/workspaces.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using json_io::Json;

// Examples: 7.9 gives 7, -7.9 gives -7 and true gives 1. Null, arrays and objects throw.
std::int64_t preference_int(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Converting NaN or infinity to an integer is undefined in C++, so they are refused before
        // the cast.
        if (!std::isfinite(number)) throw std::invalid_argument("cannot convert float to integer");
        return static_cast<std::int64_t>(std::trunc(number));
    }
    if (value.is_string()) return pynum::parse_int(value.get<std::string>());
    throw std::invalid_argument("int() argument must be a string or a number");
}

// Integers widen, so 50 gives 50.0, and booleans count as 1.0 or 0.0. Null throws, which in
// apply_loaded ends the reading.
double preference_float(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pynum::parse_float(value.get<std::string>());
    throw std::invalid_argument("float() argument must be a string or a number");
}

namespace {

// The limit of a preferences row, in PREFERENCE_LIMITS order.
int& limit_of(ui::SettingsDock::Limits& limits, int row) {
    // Returning a reference lets the same mapping serve reading and writing. The cases must keep
    // step with the table: a row inserted there without a case here would reach the wrong limit.
    switch (row) {
        case 0: return limits.recovery_interval_min;
        case 1: return limits.mesh_memory_limit_mb;
        case 2: return limits.postprocessor_timeout_seconds;
        default: return limits.postprocessor_output_limit_kb;
    }
}

}  // namespace

// The parts hold references to the window's language and theme flag, so each use sees the current
// value, and what they refer to has to outlive this object.
Preferences::Preferences(PreferencesParts parts, QObject* parent) : QObject(parent), p_(std::move(parts)) {}

// Writes each key even when its widget is missing, with a default in its place, so the set of keys
// does not depend on which parts exist.
Json Preferences::collect_user_preferences() const {
    Json data = Json::object();
    ui::ProfileBar* bar = p_.profile_bar;
    for (const QString& category : ui::PROFILE_BAR_CATEGORIES) {
        auto* combo = bar ? bar->controls.value(category) : nullptr;
        data[category.toStdString()] = combo ? qt_text::to_std(combo->currentText()) : std::string();
    }
    data["language"] = qt_text::to_std(p_.language.current());
    data["theme"] = p_.dark ? "dark" : "light";
    const int workspace = p_.workspace_bar ? p_.workspace_bar->current_index() : 1;
    data["workspace"] = workspace;
    data["workspace_layout_version"] = 2;
    // In workspace 2 the stored value is the one kept from before the clean workspace, not the
    // left dock's present state.
    const bool left_visible = workspace == 2 ? p_.workspaces.left_visible_before_clean_workspace()
                                             : (p_.left_dock && p_.left_dock->isVisible());
    data["left_visible"] = left_visible;
    data["right_visible"] = p_.placement && p_.placement->isVisible();
    data["placement_distance"] = p_.placement ? p_.placement->record().distance : 50.0;
    data["placement_mode"] = p_.placement ? qt_text::to_std(p_.placement->placement_mode()) : "center";
    std::optional<ui::SettingsDock::Limits> limits;
    if (p_.settings) limits = p_.settings->limits();
    // The bound must match the number of rows in PREFERENCE_LIMITS and the cases of limit_of.
    // Without a settings form the table's defaults are written.
    for (int row = 0; row < 4; ++row)
        data[PREFERENCE_LIMITS[row].key] = limits ? limit_of(*limits, row) : PREFERENCE_LIMITS[row].fallback;
    return data;
}

// Collecting is inside the try as well, so no standard exception from either step reaches the
// caller, who gets no sign of a failure.
void Preferences::save_user_preferences() {
    // A failed write leaves the previous file; the window goes on. The replace is atomic so that
    // an interrupted write never leaves half a file that the next start would ignore.
    try {
        atomic_file::write_text(p_.preferences_path, json_io::dumps_pretty(collect_user_preferences()));
    } catch (const std::exception&) {
    }
}

void Preferences::load_user_preferences() {
    std::error_code ec;
    // With an error code exists does not throw, and a path that cannot be examined counts as
    // missing. Nothing is applied then, and the language switch is not called either.
    if (!fs::exists(p_.preferences_path, ec)) return;
    try {
        const Json data = json_io::load_file(p_.preferences_path);
        if (!data.is_object()) throw std::invalid_argument("preferences are not an object");
        apply_loaded(data);
    } catch (const std::exception&) {
        // The first value that does not apply ends the reading; what came before stays.
    }
    ui::ProfileBar* bar = p_.profile_bar;
    // Runs even after a failed reading. apply_loaded sets this combo with its signals blocked, so
    // the language switch is told here.
    if (bar && bar->language) p_.language_switch.change_language(bar->language->currentText());
}

// The order decides what survives a bad value: an unreadable mesh_memory_limit_mb leaves the
// profiles, language, theme and recovery interval applied, but the workspace and placement
// untouched.
void Preferences::apply_loaded(const Json& data) {
    ui::ProfileBar* bar = p_.profile_bar;
    for (const QString& category : ui::PROFILE_BAR_CATEGORIES) {
        const auto it = data.find(category.toStdString());
        if (it == data.end() || it->is_null()) continue;
        auto* combo = bar ? bar->controls.value(category) : nullptr;
        if (!combo) continue;
        const int index = combo->findText(qt_text::py_str(*it), Qt::MatchExactly);
        // A stored name that the list does not hold leaves the combo's choice alone.
        if (index < 0) continue;
        // Blocks the change signals, so restoring a choice does not run the handlers meant for the
        // user's own changes.
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(index);
    }
    const auto language = data.find("language");
    // A missing value, one of another type or any text but "en" selects Russian.
    const bool english = language != data.end() && language->is_string() && language->get<std::string>() == "en";
    p_.set_language(english ? QStringLiteral("en") : QStringLiteral("ru"));
    const auto theme = data.find("theme");
    p_.set_dark(theme != data.end() && theme->is_string() && theme->get<std::string>() == "dark");
    for (int row = 0; row < 4; ++row) {
        const PreferenceLimit& limit = PREFERENCE_LIMITS[row];
        const auto it = data.find(limit.key);
        // A missing key takes the default, while a key that is present but null throws.
        const std::int64_t raw = it == data.end() ? limit.fallback : preference_int(*it);
        // Clamped in 64 bits before narrowing, so 5000000000 for the mesh memory becomes 32768
        // instead of wrapping.
        const int value = static_cast<int>(std::clamp<std::int64_t>(raw, limit.low, limit.high));
        if (ui::SettingsDock* settings = p_.settings) {
            // The form takes its limits as a whole, so the current set is read, one member changed
            // and the set written back.
            ui::SettingsDock::Limits limits = settings->limits();
            limit_of(limits, row) = value;
            settings->set_limits(limits);
        }
    }
    if (p_.workspace_bar) p_.workspace_bar->set_current_index(1);
    // A zero timer fires once control is back in the event loop, so the docks shown just below are
    // already in place. With this object as context the call is dropped if the object is destroyed
    // first.
    QTimer::singleShot(0, this, qt_support::guarded("normalize_window_and_docks",
                                                    [this] { p_.docks.normalize_window_and_docks(); }));
    if (p_.left_dock) p_.left_dock->show();
    if (p_.placement) p_.placement->show();
    if (p_.placement) {
        const auto distance = data.find("placement_distance");
        if (distance != data.end()) {
            project_settings::PlacementSettings placement = p_.placement->record();
            placement.distance = preference_float(*distance);
            p_.placement->set_record(placement);
        }
        // A missing mode sets "center", whereas a missing distance leaves the dock's value as it
        // is.
        const auto mode = data.find("placement_mode");
        const QString wanted = mode == data.end() ? QStringLiteral("center") : qt_text::py_str(*mode);
        // A mode the arrangement does not offer leaves the choice as it is.
        project_settings::PlacementSettings placement = p_.placement->record();
        placement.mode = qt_text::to_std(wanted);
        p_.placement->set_record(placement);
    }
    // Comes after set_language and set_dark, so the combos show the values now in force, again
    // without signalling a change.
    if (bar && bar->language) {
        const QSignalBlocker block(bar->language);
        bar->language->setCurrentText(p_.language.current() == QLatin1String("en") ? QStringLiteral("English")
                                                                              : QStringLiteral("Русский"));
    }
    if (bar && bar->theme) {
        const QSignalBlocker block(bar->theme);
        bar->theme->setCurrentIndex(p_.dark ? 1 : 0);
    }
}

}  // namespace murvane::main
