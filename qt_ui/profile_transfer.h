#pragma once
// The five profile choices of the profile bar and the settings form they fill: the transfer of
// a selected profile's values, the bed update, the refill from the library and what the
// profile manager dialog installed.
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "core/json_io.h"

class QWidget;

class QTimer;

namespace murvane::main {

class MainWindow;

// Category order of every walk over all profiles.
inline const QStringList PROFILE_TRANSFER_ORDER = {QStringLiteral("printer"), QStringLiteral("nozzle"),
                                                   QStringLiteral("material"), QStringLiteral("process"),
                                                   QStringLiteral("postprocessor")};

// Writes one stored value into a form field with the field's signals blocked. Null leaves the
// field alone; a value a spin box cannot take throws after the signals are unblocked.
void set_value(QWidget* field, const json_io::Json& value);

// The pause after the last bed-size or origin edit before the viewport's bed follows.
inline constexpr int BED_UPDATE_DELAY_MS = 80;

class ProfileTransfer : public QObject {
    Q_OBJECT

public:
    // Builds the bed update timer.
    explicit ProfileTransfer(MainWindow& window);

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
    // The profile bar's profiles button and its five combos, each with its category key.
    void connect_profile_bar();
    // The working space and origin fields restart the bed timer.
    void connect_bed_fields();

private:
    MainWindow& w;
};

}  // namespace murvane::main
