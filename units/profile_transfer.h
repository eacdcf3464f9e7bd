#pragma once
// The five profile choices of the profile bar and the settings form they fill: the transfer of
// a selected profile's values, the bed update, the refill from the library and what the
// profile manager dialog installed.
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "gui_base/interface_language.h"
#include "core/json_io.h"
#include "core/project_settings.h"

class QStatusBar;
class QTimer;
class QWidget;

namespace murvane::profiles {
class ProfileManager;
}
namespace murvane::ui {
class ProfileBar;
class SettingsDock;
}  // namespace murvane::ui

namespace murvane::main {

class Preferences;
class ProjectDocument;
class TransformSync;
class Viewport;

// Category order of every walk over all profiles.
inline const QStringList PROFILE_TRANSFER_ORDER = {QStringLiteral("printer"), QStringLiteral("nozzle"),
                                                   QStringLiteral("material"), QStringLiteral("process"),
                                                   QStringLiteral("postprocessor")};

// Writes one stored value into a form field with the field's signals blocked. Null leaves the
// field alone; a value a spin box cannot take throws after the signals are unblocked.
void set_value(QWidget* field, const json_io::Json& value);

// The pause after the last bed-size or origin edit before the viewport's bed follows.
inline constexpr int BED_UPDATE_DELAY_MS = 80;

// What the transfer works with: the profile bar and the library behind it, the settings form it
// fills, the viewport whose bed follows, the transform form that re-applies the placement on the
// new bed, the preferences that store the choice (only once their file is known), and the status
// bar.
struct ProfileTransferParts {
    QStatusBar* status_bar = nullptr;
    ui::ProfileBar* profile_bar = nullptr;
    ui::SettingsDock* settings;
    Viewport* viewport = nullptr;
    profiles::ProfileManager* manager = nullptr;
    TransformSync& transforms;
    Preferences& preferences;
    const std::filesystem::path& preferences_path;
    // The document whose profile choice and settings the bar and the form show. Every fill here
    // is quiet, so the document is told what the bar and the form hold after each; the record
    // is none while a dock it reads does not exist yet.
    ProjectDocument* document = nullptr;
    std::function<std::optional<project_settings::ProjectSettings>()> settings_record;
};

class ProfileTransfer : public QObject {
    Q_OBJECT

public:
    // Builds the bed update timer; `language` is the window's. The profile manager dialog opens
    // as a window of its own, without a parent.
    ProfileTransfer(const ProfileTransferParts& parts, const InterfaceLanguage& language, QObject* parent = nullptr);

    // The pause after the last bed-size or origin edit before the viewport follows.
    QTimer* bed_update_timer = nullptr;

    void on_profile_selection_changed(const QString& key);
    void apply_selected_profile(const QString& key);
    void apply_all_selected_profiles();
    void update_viewport_bed_from_profile();
    void update_viewport_bed_from_settings();
    void refresh_profile_controls();
    void open_profiles();
    // What the profile manager dialog installed: the last imported postprocessor name and the
    // package's (category, installed name) pairs, in installation order.
    void take_over_installed_profiles(const std::optional<QString>& last_imported_postprocessor,
                                      const std::vector<std::pair<QString, QString>>& imported_package_profiles);

    // ---- wiring ----
    // The profile bar's five combos, each with its category key.
    void connect_profile_bar();
    // The working space and origin fields restart the bed timer.
    void connect_bed_fields();

private:
    // The document takes the bar's five choices and the form's settings record.
    void record_in_document();
    // A rename in the profile manager: the bar keeps a selected profile under its new name.
    void follow_rename(const QString& category, const QString& old_name, const QString& new_name);

    ProfileTransferParts parts_;
    QString language_;  // follows the interface language
};

}  // namespace murvane::main
