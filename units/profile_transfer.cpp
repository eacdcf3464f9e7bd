/*
 * Fills the settings form from the profiles chosen in the profile bar and passes the result on to
 * the viewport's bed and the project document. A choice travels from the combo's signal to
 * apply_selected_profile, which loads the stored record, converts its values into a copy of the
 * form's record and writes that copy back in one go. The transfer works from the combo's current
 * text, so the combo must hold the new choice before it is called. Because the form is written
 * quietly, a finished transfer ends by telling the document what the bar and the form now hold.
 * Library refills and the manager dialog's installs go through the same transfer.
 */
#include "units/profile_transfer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QVariantList>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "core/profile_manager.h"
#include "core/project_settings.h"
#include "core/pynum.h"
#include "document/project_document.h"
#include "gui_base/i18n.h"
#include "units/transform_sync.h"
#include "units/preferences.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "ui/dialogs.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

using json_io::Json;

namespace {

// Booleans count as 1 and 0 and text is parsed as a number. Null, arrays and objects throw, so
// callers that want null to mean "leave alone" test for it first.
double as_float(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pynum::parse_float(value.get<std::string>());
    throw std::invalid_argument("float() argument must be a string or a number");
}

// Text is true as soon as it is not empty, so the stored strings "0" and "false" both switch a
// flag on. Numbers are false only at zero, containers when empty, and null is false.
bool truth(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get<std::string>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return false;
}

}  // namespace

void set_value(QWidget* field, const Json& value) {
    if (!field || value.is_null()) return;
    // The earlier blocking state is remembered instead of assuming signals were live; a caller
    // that had already blocked the field finds it still blocked afterwards.
    const bool was_blocked = field->blockSignals(true);
    try {
        if (auto* real = qobject_cast<QDoubleSpinBox*>(field)) {
            real->setValue(as_float(value));
        } else if (auto* whole = qobject_cast<QSpinBox*>(field)) {
            const std::int64_t number = preference_int(value);
            // Clamping comes before the cast because the stored number may be wider than an int:
            // 3000000000 becomes 2147483647 instead of wrapping to a negative value. The spin box
            // then applies its own range.
            whole->setValue(static_cast<int>(std::clamp<std::int64_t>(number, INT_MIN, INT_MAX)));
        } else if (auto* combo = qobject_cast<QComboBox*>(field)) {
            // Item data is tried before the shown text, so a stored key still matches when the
            // captions are translated. Only strings can match by data; other types go straight to
            // the text search.
            int index = value.is_string() ? combo->findData(qt_text::from_std(value.get<std::string>())) : -1;
            if (index < 0) index = combo->findText(qt_text::py_str(value), Qt::MatchExactly | Qt::MatchCaseSensitive);
            // A value the combo does not list leaves the current choice standing; setting index -1
            // would empty the combo.
            if (index >= 0) combo->setCurrentIndex(index);
        } else if (auto* edit = qobject_cast<QLineEdit*>(field)) {
            edit->setText(qt_text::py_str(value));
        } else if (auto* check = qobject_cast<QCheckBox*>(field)) {
            check->setChecked(truth(value));
        }
    } catch (...) {
        field->blockSignals(was_blocked);
        throw;
    }
    field->blockSignals(was_blocked);
}

// The transfer runs before the save, so a profile value that throws also skips storing the
// preferences. An empty path means the preferences file is not known yet, and then the choice is
// applied without being stored.
void ProfileTransfer::on_profile_selection_changed(const QString& key) {
    apply_selected_profile(key);
    if (!parts_.preferences_path.empty()) parts_.preferences.save_user_preferences();
}

void ProfileTransfer::apply_selected_profile(const QString& key) {
    ui::ProfileBar* bar = parts_.profile_bar;
    QComboBox* combo = bar ? bar->controls.value(key) : nullptr;
    // Without a combo for this category or a library behind it there is no name to load, and the
    // call ends without touching the form or the document.
    if (!combo || !parts_.manager) return;
    const Json record = parts_.manager->load(qt_text::to_std(key), qt_text::to_std(combo->currentText()));
    // A profile that yields no usable record leaves the form as it is. The document is not told
    // here either, which is why the walk over all categories records once more at its end.
    if (!record.is_object() || record.empty()) return;
    ui::SettingsDock* s = parts_.settings;
    if (!s) return;
    // A missing key is turned into null, so missing and null values are treated alike by the
    // converters below: the target keeps what the form already held.
    const auto field = [&record](const char* name) {
        const auto it = record.find(name);
        return it == record.end() ? Json() : *it;
    };
    // The profile's values go into the form's record, converted as the fields take them; the
    // form writes it quietly and reports it. What was read before a bad value is still written.
    project_settings::ProjectSettings r = s->record();
    // Captions come from the form itself, so a choice stored by its visible text is compared in
    // the language the form is showing.
    const project_settings::Captions captions = s->captions();
    const auto real = [](double& target, const Json& value) {
        if (!value.is_null()) target = as_float(value);
    };
    // The target is 64 bits wide but is held to the int range, the same limit set_value applies
    // before it fills a spin box.
    const auto whole = [](std::int64_t& target, const Json& value) {
        if (!value.is_null()) target = std::clamp<std::int64_t>(preference_int(value), INT_MIN, INT_MAX);
    };
    const auto text = [](std::string& target, const Json& value) {
        if (!value.is_null()) target = qt_text::to_std(qt_text::py_str(value));
    };
    const auto flag = [](bool& target, const Json& value) {
        if (!value.is_null()) target = truth(value);
    };
    // A choice by its item data, else by its caption in the form's language.
    const auto choice = [&captions](std::string& target, const Json& value, auto& choices) {
        if (value.is_null()) return;
        // The first pass compares language-independent data and returns on a hit. A string that is
        // no known data value falls through to the caption pass; if that fails too, the target is
        // unchanged.
        if (value.is_string())
            for (const project_settings::Choice& item : choices)
                if (value.get<std::string>() == item.data) {
                    target = item.data;
                    return;
                }
        const std::string shown = qt_text::to_std(qt_text::py_str(value));
        for (const project_settings::Choice& item : choices)
            if (captions.caption(item.caption_key) == shown) {
                target = item.data;
                return;
            }
    };
    try {
        // Each category touches its own fields of the record. The postprocessor has no branch: its
        // values do not go into the form, yet the record is written back and the choice still
        // reaches the document.
        if (key == QLatin1String("printer")) {
            real(r.workspace_x, field("workspace_x_mm"));
            real(r.workspace_y, field("workspace_y_mm"));
            real(r.workspace_z, field("workspace_z_mm"));
            text(r.safe_z, field("safe_z_mm"));
            text(r.controller, field("controller"));
            text(r.axes, field("axes"));
            const auto origin_field = record.find("origin");
            // Unlike the other fields, a missing origin does not keep the form's value but means
            // front_left. Without this default, switching from a profile with another origin to
            // one that names none would keep the old origin.
            const QString origin = origin_field == record.end() ? QStringLiteral("front_left") : qt_text::py_str(*origin_field);
            // An origin the form does not offer is dropped here, leaving the previous one in
            // place.
            if (s->zero_origin_modes.contains(origin)) r.zero_origin = qt_text::to_std(origin);
        } else if (key == QLatin1String("nozzle")) {
            real(r.nozzle_diameter, field("diameter_mm"));
            real(r.bead_width, field("bead_width_mm"));
        } else if (key == QLatin1String("material")) {
            real(r.flow_multiplier, field("flow_multiplier"));
            real(r.density, field("density_kg_m3"));
            whole(r.pump_delay, field("pump_start_delay_ms"));
        } else if (key == QLatin1String("process")) {
            real(r.speed, field("print_feedrate_mm_min"));
            choice(r.grouping, field("group_mode"), project_settings::GROUPING_CHOICES);
            choice(r.group_order, field("group_order"), project_settings::GROUP_ORDER_CHOICES);
            choice(r.contour_order, field("contour_order"), project_settings::CONTOUR_ORDER_CHOICES);
            choice(r.seam, field("seam_mode"), project_settings::SEAM_CHOICES);
            choice(r.path_direction_mode, field("path_direction_mode"), project_settings::PATH_DIRECTION_CHOICES);
            real(r.minimum_seam_spacing, field("minimum_seam_spacing_mm"));
            flag(r.drop_tiny, field("drop_tiny_contours"));
        }
    } catch (...) {
        // Suppose workspace_y_mm cannot be converted: the new workspace_x is written, y and
        // everything after it keep the form's values, and the error goes on to the caller. The bed
        // update and the document record below are skipped.
        s->set_record(r);
        throw;
    }
    s->set_record(r);
    // Only the printer category carries the working space and the origin. The bed follows at once
    // here, without the delay used for typed edits, and it must come after set_record because it
    // reads the form.
    if (key == QLatin1String("printer")) update_viewport_bed_from_settings();
    // The form was written quietly.
    record_in_document();
}

void ProfileTransfer::apply_all_selected_profiles() {
    // Each step reads the form's record afresh, so values written by an earlier category survive
    // the later ones. A category that throws ends the walk, and those after it are not applied.
    for (const QString& key : PROFILE_TRANSFER_ORDER) apply_selected_profile(key);
    // Also when no profile could be read: the bar may have been set quietly (stored preferences).
    record_in_document();
}

// Despite its name this runs the whole printer transfer: safe height, controller and axes are
// filled again too, so unsaved edits to those fields are replaced by the profile's values.
void ProfileTransfer::update_viewport_bed_from_profile() { apply_selected_profile(QStringLiteral("printer")); }

void ProfileTransfer::update_viewport_bed_from_settings() {
    ui::SettingsDock* s = parts_.settings;
    if (!s || !parts_.viewport) return;
    const auto size = s->workspace_values();
    // Bed size and origin change together; the property records the last bed handed over.
    Viewport* view = parts_.viewport;
    view->set_workspace(size.x, size.y, size.z, qt_text::to_std(s->zero_origin_mode()));
    view->setProperty("workspace", QVariantList{size.x, size.y, size.z, s->zero_origin_mode()});
    // The new coordinate system takes the form's placement for the selected models again.
    parts_.transforms.update_model_transform_from_placement();
}

void ProfileTransfer::refresh_profile_controls() {
    ui::ProfileBar* bar = parts_.profile_bar;
    if (bar && parts_.manager) {
        for (const QString& key : PROFILE_TRANSFER_ORDER) {
            QComboBox* combo = bar->controls.value(key);
            if (!combo) continue;
            // The selected name is read before clear() removes it. With names A and B and B
            // selected, B is chosen again at its new index; if B was deleted, the first profile
            // takes its place.
            const QString current = combo->currentText();
            const auto names = parts_.manager->list_profiles(qt_text::to_std(key));
            const bool was_blocked = combo->blockSignals(true);
            // When the library lists no names for a category, its combo keeps its old entries
            // instead of being emptied.
            if (!names.empty()) {
                combo->clear();
                for (const std::string& name : names) combo->addItem(qt_text::from_std(name));
                const int index = combo->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
                combo->setCurrentIndex(index >= 0 ? index : 0);
            }
            combo->blockSignals(was_blocked);
        }
    }
    // The refill may have moved a choice without a signal; the document names what the bar shows,
    // also when a stored value stops the transfer part way.
    try {
        apply_all_selected_profiles();
    } catch (...) {
        // The combos were refilled with signals blocked, so no handler has reported them.
        // Recording before the rethrow keeps the document on the names now shown.
        record_in_document();
        throw;
    }
    record_in_document();
}

void ProfileTransfer::record_in_document() {
    ProjectDocument* doc = parts_.document;
    if (!doc) return;
    if (const ui::ProfileBar* bar = parts_.profile_bar)
        for (const QString& key : PROFILE_TRANSFER_ORDER)
            if (const QComboBox* combo = bar->controls.value(key)) doc->set_profile(key, combo->currentText());
    // The settings source may be unset or may return nothing. The document then takes the profile
    // names alone and its stored settings stay as they are.
    if (parts_.settings_record)
        if (const std::optional<project_settings::ProjectSettings> settings = parts_.settings_record())
            doc->set_settings(*settings);
}

void ProfileTransfer::follow_rename(const QString& category, const QString& old_name, const QString& new_name) {
    ui::ProfileBar* bar = parts_.profile_bar;
    QComboBox* combo = bar ? bar->controls.value(category) : nullptr;
    // Only the selected entry matters, because the later refill rebuilds the list anyway. Without
    // this relabelling the refill would look for the old name, not find it and fall back to the
    // first profile.
    if (!combo || combo->currentIndex() < 0 || combo->currentText() != old_name) return;
    // Quiet: the refill that follows keeps the name and the document takes it from there.
    const QSignalBlocker block(combo);
    combo->setItemText(combo->currentIndex(), new_name);
}

void ProfileTransfer::open_profiles() {
    std::map<QString, QString> selected;
    if (ui::ProfileBar* bar = parts_.profile_bar)
        for (const auto& [category, combo] : bar->controls)
            if (combo) selected[category] = combo->currentText();
    ui::ProfileManagerDialog dialog(*parts_.manager, language_, selected);
    connect(&dialog, &ui::ProfileManagerDialog::profile_renamed, this,
            qt_support::guarded("follow_profile_rename",
                                [this](const QString& category, const QString& old_name, const QString& new_name) {
                                    follow_rename(category, old_name, new_name);
                                }));
    connect(&dialog, &ui::ProfileManagerDialog::changed, this,
            qt_support::guarded("refresh_profile_controls", [this] { refresh_profile_controls(); }));
    dialog.exec();
    // The dialog's results are copied before the refill, and the refill must come before the
    // takeover: newly installed names can be selected only once the combos list them.
    const std::optional<QString> last_imported_postprocessor = dialog.last_imported_postprocessor;
    const std::vector<std::pair<QString, QString>> imported_package_profiles = dialog.imported_package_profiles;
    refresh_profile_controls();
    take_over_installed_profiles(last_imported_postprocessor, imported_package_profiles);
}

void ProfileTransfer::take_over_installed_profiles(
    const std::optional<QString>& last_imported_postprocessor,
    const std::vector<std::pair<QString, QString>>& imported_package_profiles) {
    ui::ProfileBar* bar = parts_.profile_bar;
    if (!bar) return;
    const QString& lang = language_;
    if (!imported_package_profiles.empty()) {
        // Pairs are taken in installation order, so when a package brings two profiles of one
        // category, the later one ends up selected.
        for (const auto& [category, name] : imported_package_profiles) {
            QComboBox* combo = bar->controls.value(category);
            if (!combo) continue;
            const int index = combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index >= 0) combo->setCurrentIndex(index);  // signals live: the selection handler runs
        }
        // Selecting an index that is already current emits no signal, so a profile reinstalled
        // under the selected name would keep its old values in the form. Applying all categories
        // again covers that case.
        apply_all_selected_profiles();
        parts_.preferences.save_user_preferences();
        if (parts_.status_bar)
            parts_.status_bar->showMessage(i18n::t(lang, QStringLiteral("profile_package_installed")), 6000);
    }
    if (last_imported_postprocessor && !last_imported_postprocessor->isEmpty()) {
        QComboBox* combo = bar->controls.value(QStringLiteral("postprocessor"));
        const int index = combo ? combo->findText(*last_imported_postprocessor, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
        // A name that is not listed, or a missing combo, ends here without a message, so the
        // operator is told of a connection only when the postprocessor was really selected.
        if (index < 0) return;
        combo->setCurrentIndex(index);
        // Repeated after the selection because setCurrentIndex stays silent when the postprocessor
        // was already the current one.
        apply_selected_profile(QStringLiteral("postprocessor"));
        if (parts_.status_bar)
            parts_.status_bar->showMessage(qt_text::fill(i18n::t(lang, QStringLiteral("postprocessor_connected")),
                                                         {{"name", *last_imported_postprocessor}}),
                                           5000);
    }
}

// ---- wiring ----

void ProfileTransfer::connect_profile_bar() {
    using qt_support::guarded;
    ui::ProfileBar* bar = parts_.profile_bar;
    if (bar == nullptr) return;
    // The key is copied into each slot when it is made: every combo reports its own category.
    for (const auto& [key, combo] : bar->controls)
        connect(combo, &QComboBox::currentTextChanged, this,
                guarded("on_profile_selection_changed", [this, key = key] { on_profile_selection_changed(key); }));
}

ProfileTransfer::ProfileTransfer(const ProfileTransferParts& parts, const InterfaceLanguage& language, QObject* parent)
    : QObject(parent), parts_(parts) {
    language.keep_copy(language_, this);
    bed_update_timer = new QTimer(this);
    bed_update_timer->setSingleShot(true);
    bed_update_timer->setInterval(BED_UPDATE_DELAY_MS);
    connect(bed_update_timer, &QTimer::timeout, this,
            qt_support::guarded("update_viewport_bed_from_settings", [this] { update_viewport_bed_from_settings(); }));
}

// Edits at 0, 50 and 100 ms give one bed update at about 180 ms, not three. The timer is also the
// connection's context object, so the connection goes away with it.
void ProfileTransfer::connect_bed_fields() {
    QTimer* timer = bed_update_timer;
    ui::SettingsDock* settings = parts_.settings;
    if (timer == nullptr || settings == nullptr) return;
    // start() on a running single-shot timer starts it over.
    QObject::connect(settings, &ui::SettingsDock::work_area_edited, timer, [timer] { timer->start(); });
}

}  // namespace murvane::main
