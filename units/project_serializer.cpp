/*
 * Turns the project document into the JSON project file and puts a stored settings tree back into
 * the docks. A save runs through write_project_to: collect_project_data builds the JSON, the text
 * replaces the target in one atomic write, and only after that are the document marked saved, the
 * recent list updated and project_written emitted. A restore goes the other way: the tree is split
 * into groups, each group is read into a copy of a dock's record, and the dock then takes that
 * record. Helpers report trouble by throwing; write_project_to turns a standard exception into a
 * message and false, while apply_project_settings lets it through to its caller.
 */
#include "units/import_controller.h"
#include "units/project_serializer.h"

#include <QBuffer>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QSpinBox>
#include <QStatusBar>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "document/project_document.h"
#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/project_format.h"
#include "core/project_settings.h"
#include "core/pynum.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "gui_base/version.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "ui/project_workspace.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using json_io::Json;
using qt_text::from_std;
using qt_text::to_std;

namespace {

// The temporaries of project writes are named after the project file.
constexpr std::string_view PROJECT_EXTENSION = ".ostv";

// ---- stored values ----

using json_io::truthy;

// The stored value under key, or nullptr when the key is missing.
const Json* find(const Json& group, const char* key) {
    // The pointer leads into group and is good only while that object lives unchanged. A key
    // stored with null gives a pointer to a null value, not nullptr, so callers test is_null() as
    // well.
    const auto it = group.find(key);
    return it == group.end() ? nullptr : &*it;
}

// A real number from a number, a truth value or a text holding a number.
double real_of(const Json& value, const char* what) { return json_io::py_float(value, what); }

// A number a spin box takes as it is; text, lists and objects are refused.
double spin_number(const Json& value, const char* what) {
    // The type test comes first because real_of alone would also take text holding a number: 12.5
    // passes here, "12.5" throws.
    if (value.is_number() || value.is_boolean()) return real_of(value, what);
    throw errors::TypeError(std::string(what) + ": a number is expected, not '" + json_io::py_type_name(value) + "'");
}

// Keeps the stored type, so that a combo's item data can be compared with it. Null, lists and
// objects give an invalid QVariant, which set_combo_value takes as nothing to search for.
QVariant variant_of(const Json& value) {
    if (value.is_string()) return from_std(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_float()) return value.get<double>();
    if (value.is_number()) return static_cast<qlonglong>(value.get<std::int64_t>());
    return {};
}

// Turns a null part into an exception that names it, such as "the window has no settings dock",
// and otherwise hands the pointer back so that callers can dereference it in the same expression.
template <class T>
T* require(T* widget, const char* name) {
    if (!widget) throw errors::RuntimeError(std::string("the window has no ") + name);
    return widget;
}

std::string error_text(const std::exception& exc) { return exc.what(); }

}  // namespace

// The parts are copied, but the docks and the viewport inside them are plain pointers, not owned
// here. The document is held by reference and must outlive this object.
ProjectSerializer::ProjectSerializer(const ProjectSerializerParts& parts, ProjectDocument& document, QObject* parent)
    : QObject(parent), p_(parts), doc_(document) {}

// ---- combo and line-edit helpers ----

QString ProjectSerializer::combo_text(const QComboBox* combo) {
    // A missing combo throws instead of giving empty text, because empty text already means a
    // combo without a current item.
    if (!combo) throw errors::RuntimeError("no combo box to read");
    return combo->currentText();
}

void ProjectSerializer::set_combo_text(QComboBox* combo, const Json& value) { set_combo_value(combo, value, false); }

QString ProjectSerializer::line_text(const QString& key, const QString& fallback) const {
    if (!p_.settings) return fallback;
    // A missing key and a widget that is no line edit both end as null after the cast and give the
    // fallback. A line edit that is there but empty gives its empty text, not the fallback.
    const auto* edit = qobject_cast<const QLineEdit*>(p_.settings->widgets.value(key));
    return edit ? edit->text() : fallback;
}

void ProjectSerializer::set_combo_value(QComboBox* combo, const Json& value, bool by_data) {
    if (value.is_null()) return;
    int index = -1;
    if (by_data) {
        const QVariant data = variant_of(value);
        if (data.isValid()) index = combo->findData(data);
    }
    // Also reached when the search by data found nothing, so a value stored as a caption can still
    // select its item. By default findText compares the whole text and minds the case.
    if (index < 0) index = combo->findText(qt_text::py_str(value));
    if (index >= 0) combo->setCurrentIndex(index);
}

// ---- settings tree ----

project_settings::ProjectSettings ProjectSerializer::current_settings() const {
    // The settings dock's record is the base; its placement, theme and language are then
    // overwritten from the placement dock and the window, which hold the current values of these.
    const ui::SettingsDock& s = *require(p_.settings, "settings dock");
    const ui::PlacementDock& p = *require(p_.placement, "placement dock");
    project_settings::ProjectSettings settings = s.record();

    settings.placement = p.record();

    settings.interface_settings.theme = p_.dark() ? "dark" : "light";
    settings.interface_settings.language = to_std(p_.shell.language.current());
    return settings;
}

Json ProjectSerializer::collect_project_settings() const {
    // current_settings() throws when a dock is missing, so p_.settings is known to be set when the
    // captions are read on the next line.
    const project_settings::ProjectSettings settings = current_settings();
    return project_settings::settings_tree(settings, p_.settings->captions());
}

namespace {

// The settings tree of the document's record, with the captions of the settings dock.
Json settings_tree_of(const project_settings::ProjectSettings& settings, const ui::SettingsDock* dock) {
    return project_settings::settings_tree(settings, require(dock, "settings dock")->captions());
}

}  // namespace

// Works in three stages: form groups, placement, interface. Both dock stages start from the record
// the dock holds now, so a placement field that the tree leaves out mostly keeps its present
// value; the print sequence mode and the island levels fall back to defaults instead.
void ProjectSerializer::apply_project_settings(const Json& settings) {
    if (!settings.is_object()) throw errors::TypeError("project settings must be an object");
    // All three widgets are demanded before the tree is read, so a missing one throws while the
    // window is still unchanged.
    ui::SettingsDock& s = *require(p_.settings, "settings dock");
    ui::PlacementDock& p = *require(p_.placement, "placement dock");
    ui::ProfileBar& bar = *require(p_.profile_bar, "profile bar");

    // Working groups, all formed before any widget changes.
    const project_settings::SettingsGroups groups = project_settings::settings_groups(settings);
    const Json& placement = groups.placement;

    // The form's groups go through the record; its fields then report their changes as for the
    // operator's edits. What was read before a bad value is still set.
    project_settings::ProjectSettings record = s.record();
    try {
        project_settings::read_form_groups(record, groups, s.captions());
    } catch (...) {
        // The rethrow ends the restore here: the placement and interface stages below are not
        // reached.
        s.set_record(record, true);
        throw;
    }
    s.set_record(record, true);

    // Placement dock: read into its record, which the dock then shows; what was read before a
    // bad value is still shown.
    project_settings::PlacementSettings r = p.record();
    try {
        // A missing key and a stored null are treated alike: the record keeps the dock's value.
        if (const Json* value = find(placement, "distance"); value && !value->is_null())
            r.distance = spin_number(*value, "distance");
        if (const Json* value = find(placement, "mode"); value && !value->is_null()) {
            // By item data first, then by the caption in the dock's language.
            const QString data = variant_of(*value).toString();
            const QString shown = qt_text::py_str(*value);
            // The first mode that fits wins, and a value that fits none leaves the mode as it was.
            // The stored text "side" fits by its key; a stored caption fits when it equals the
            // text of placement_side in the dock's language. The is_string() test keeps a number's
            // text from being compared as a key.
            for (const char* mode : {"center", "side", "print_order"}) {
                const QString word = QString::fromLatin1(mode);
                if ((value->is_string() && data == word) || shown == t(p.lang, QStringLiteral("placement_") + word)) {
                    r.mode = mode;
                    break;
                }
            }
        }
        if (const Json* value = find(placement, "auto_rotate"); value && !value->is_null()) r.auto_rotate = truthy(*value);
        if (const Json* value = find(placement, "copy_count"); value && !value->is_null()) {
            double number = spin_number(*value, "copy_count");
            // NaN has to go before the clamp: its comparisons are all false, so std::clamp would
            // pass it on and the rounding to int would have no valid result.
            if (std::isnan(number)) throw errors::ValueError("copy_count: cannot convert float NaN to integer");
            // Brings huge values and infinities into the range of int before the rounding: 1e12
            // becomes 2147483647.
            number = std::clamp(number, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
            r.copy_count = pynum::round_int(number);
        }
        if (const Json* value = find(placement, "uniform_scale"); value && !value->is_null())
            r.uniform_scale = truthy(*value);
        {
            // Unlike the fields above, a missing key does not keep the dock's value but resets the
            // mode to "by_layer".
            const Json* mode = find(placement, "print_sequence_mode");
            r.print_sequence_mode = mode ? to_std(qt_text::py_str(*mode)) : "by_layer";
        }
        {
            const Json* levels = find(placement, "island_sequence_levels");
            // A missing, null or empty value clears the levels, so those of the project shown
            // before do not stay behind.
            r.island_sequence_levels = levels && truthy(*levels) ? *levels : Json::array();
        }
        // Here an empty or missing list keeps the present order, in contrast to the island levels
        // above.
        if (const Json* order = find(placement, "print_order"); order && truthy(*order)) {
            if (!order->is_array())
                throw errors::TypeError(std::string("print_order must be a list, not '") + json_io::py_type_name(*order) + "'");
            // Cleared only after the type check, so a value of the wrong type throws with the old
            // order still in the record.
            r.print_order.clear();
            for (const Json& item : *order) r.print_order.push_back(to_std(qt_text::py_str(item)));
        }
        {
            const Json* mirror = find(placement, "mirror_axes");
            // A missing or empty value becomes an empty object, in which no axis is found, so all
            // three flags stay as they are.
            const Json axes = mirror && truthy(*mirror) ? *mirror : Json::object();
            if (!axes.is_object())
                throw errors::TypeError(std::string("mirror_axes must be an object, not '") + json_io::py_type_name(axes) + "'");
            // Pairs each key with the flag it sets in the record. {"x": true} sets mirror_x and
            // leaves the y and z flags alone.
            for (const auto& [key, target] : {std::pair<const char*, bool*>{"x", &r.mirror_x}, {"y", &r.mirror_y}, {"z", &r.mirror_z}})
                if (const Json* value = find(axes, key); value && !value->is_null()) *target = truthy(*value);
        }
    } catch (...) {
        p.set_record(r);
        throw;
    }
    p.set_record(r);

    // Language first: its handler rebuilds the theme captions the next step looks up.
    const project_settings::InterfaceSettings before{p_.dark() ? "dark" : "light", to_std(p_.shell.language.current())};
    // Starts from the present values, so that the comparisons below touch a combo only when the
    // tree brings a different language or theme. Any language other than "ru" selects English.
    project_settings::InterfaceSettings chosen = before;
    project_settings::read_interface_group(chosen, groups.interface_group);
    if (chosen.language != before.language)
        bar.language->setCurrentText(chosen.language == "ru" ? QStringLiteral("Русский") : QStringLiteral("English"));
    // The combo is set by its visible caption, so the key is translated first. The language is
    // asked for again instead of using before.language, because the step above may have changed
    // it.
    if (chosen.theme != before.theme) bar.theme->setCurrentText(t(p_.shell.language.current(), from_std(chosen.theme)));
}

// ---- document and file ----

Json ProjectSerializer::collect_project_data(const std::optional<fs::path>& project_path, bool with_preview) {
    // Every edit has reached the document as it happened: the file is made from it alone.
    const ProjectDocument& doc = doc_;

    // The path given by the caller wins over the document's own, so a save under a new name gets
    // file paths that fit the new folder. An empty path counts as none; with neither,
    // document_path stays unset.
    std::optional<fs::path> document_path = doc.file_path();
    if (project_path && !project_path->empty()) document_path = project_path;

    Json files = Json::array();
    // Stays null in the file when no listed file is the active drawing.
    Json active_index = nullptr;
    const std::vector<DocumentFile>& listed = doc.files();
    for (std::size_t position = 0; position < listed.size(); ++position) {
        const QString& path = listed[position].path;
        const std::string path_text = to_std(path);
        const DocumentModel* record = doc.model(path_text);

        // The listed path and its source may differ. The file record and the format come from the
        // source, while the model lookup and the active-file test use the listed path.
        const QString source = p_.import.source_of(path);
        const fs::path source_path(to_std(source));

        Json item = project_format::build_file_record(source_path, document_path);
        std::string format = source_path.extension().string();
        // Drops the leading dot: "part.DXF" gives ".DXF", then "DXF", and is stored as "dxf". A
        // name without an extension stores empty text.
        if (!format.empty()) format.erase(0, 1);
        item["source_format"] = pynum::lower_ascii(format);
        item["visible"] = listed[position].visible;
        // Stands in for a file the document has no model for, so its record still has every
        // placement key. It needs a name of its own because m may refer to it until the end of
        // this pass.
        const DocumentModel blank = document_model_of(scene::SceneModel());
        const DocumentModel& m = record ? *record : blank;
        const scene::ModelPlacementState& p = m.placement;
        item["move_x"] = p.move_x;
        item["move_y"] = p.move_y;
        item["move_z"] = p.move_z;
        item["rotate_x"] = p.rotate_x;
        item["rotate_y"] = p.rotate_y;
        item["rotate_z"] = p.rotate_z;
        item["scale"] = m.scale;
        item["scale_x"] = p.scale_x;
        // An unset y or z scale follows x: with scale_x 1.5 and both others unset, 1.5 is written
        // three times.
        item["scale_y"] = p.scale_y.value_or(p.scale_x);
        item["scale_z"] = p.scale_z.value_or(p.scale_x);
        item["mirror_x"] = p.mirror_x;
        item["mirror_y"] = p.mirror_y;
        item["mirror_z"] = p.mirror_z;
        files.push_back(std::move(item));
        if (p_.import.current_dxf() && p_.import.current_dxf()->string() == path_text)
            active_index = static_cast<std::int64_t>(position);
    }

    const QString preview = with_preview ? capture_workspace_preview() : QString();
    Json metadata = Json::object();
    metadata["saved_at"] = to_std(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    // The key is left out when no preview was asked for or none could be made.
    if (!preview.isEmpty()) metadata["workspace_preview_png"] = to_std(preview);

    Json profiles = Json::object();
    for (const char* category : {"printer", "postprocessor", "nozzle", "material", "process"}) {
        const QString key = QString::fromLatin1(category);
        // The combo is only checked for being there; the stored name comes from the document. A
        // missing one throws, which ends the save before the target is replaced.
        if (!p_.profile_bar || !p_.profile_bar->controls.value(key))
            throw errors::RuntimeError("no combo box to read");
        profiles[category] = to_std(doc.profile(key));
    }

    Json document = Json::object();
    document["format"] = project_format::PROJECT_FORMAT;
    document["format_version"] = project_format::PROJECT_FORMAT_VERSION;
    document["app"] = "Мурвейн";
    document["app_version"] = version::APP_VERSION;
    document["metadata"] = std::move(metadata);
    document["files"] = std::move(files);
    document["active_file_index"] = std::move(active_index);
    document["profiles"] = std::move(profiles);
    document["generated"] = Json::object();
    // Called only for its exception, which names the missing dock. The next line checks the
    // settings dock alone, so without this a missing placement dock would go unnoticed.
    if (!p_.settings || !p_.placement) (void)current_settings();  // the missing dock's error
    document["settings"] = settings_tree_of(doc.settings(), p_.settings);
    return document;
}

// Halves the surplus on each side. A 1920x1080 frame scaled to cover 520x300 becomes 533x300, so x
// is 13 / 2 = 6, y is 0 and the cut is 520x300. For a picture smaller than the card the offsets
// stop at 0 and the cut shrinks to its size.
QRect ProjectSerializer::preview_crop(const QSize& scaled) {
    const int x = std::max(0, static_cast<int>(pynum::floor_div(scaled.width() - PREVIEW_WIDTH, 2)));
    const int y = std::max(0, static_cast<int>(pynum::floor_div(scaled.height() - PREVIEW_HEIGHT, 2)));
    return {x, y, std::min(PREVIEW_WIDTH, scaled.width()), std::min(PREVIEW_HEIGHT, scaled.height())};
}

QString ProjectSerializer::preview_png_base64(const QImage& frame) {
    if (frame.isNull()) return {};
    // Expanding scales until both sides reach the card's size, so the cut leaves no empty bars;
    // what sticks out on one side is cropped.
    const QImage scaled =
        frame.scaled(PREVIEW_WIDTH, PREVIEW_HEIGHT, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QImage cut = scaled.copy(preview_crop(scaled.size()));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    if (!cut.save(&buffer, "PNG")) return {};
    return QString::fromLatin1(bytes.toBase64());
}

QString ProjectSerializer::capture_workspace_preview() {
    // The picture is a courtesy for the start page: no failure of it may stop a save.
    try {
        if (!p_.viewport) return {};
        QImage frame = p_.viewport->grabFramebuffer();
        // A null framebuffer picture falls back to grabbing the widget. If that is null too,
        // preview_png_base64 answers with empty text.
        if (frame.isNull()) frame = p_.viewport->grab().toImage();
        return preview_png_base64(frame);
    } catch (...) {
        return {};
    }
}

bool ProjectSerializer::write_project_to(const fs::path& target, bool quiet) {
    try {
        // A bare file name has an empty parent path: there is no folder to create, and the sweep
        // below uses "." instead.
        if (!target.parent_path().empty()) fs::create_directories(target.parent_path());
        // Validation comes before any file is touched.
        const Json document = collect_project_data(target);
        // The whole text is ready in memory before the target is replaced, so an exception while
        // collecting or dumping leaves the old project as it was.
        const std::string text = project_format::dump_project_document(document);

        // Before the write: what a killed save left may be what fills the disk.
        atomic_file::remove_stale_temporaries_of(target.parent_path().empty() ? fs::path(".") : target.parent_path(),
                                                 PROJECT_EXTENSION);
        // A reader sees the old project or the new one; a failed write leaves no temporary.
        atomic_file::write_text(target, text);

        // Must follow the write: a write that throws skips this line, and the document does not
        // count as saved.
        doc_.mark_saved(target);
        const QString message = t(p_.shell.language.current(), QStringLiteral("project_saved")) + QStringLiteral(": ") +
                                from_std(target.string());
        p_.shell.show_status(message);
        p_.shell.log_message(message);
        add_recent_project(from_std(target.string()));
        // Comes after the recent list is updated, as the signal promises. RecoveryService listens
        // to it and deletes its snapshot, so it must not be sent before the project is on disk.
        emit project_written(target);
        return true;
    } catch (const std::exception& exc) {
        const QString text = i18n::runtime_text(p_.shell.language.current(), from_std(error_text(exc)));
        if (quiet) p_.shell.log_message(QStringLiteral("Autosave failed: ") + text);
        else p_.shell.show_error(t(p_.shell.language.current(), QStringLiteral("save_project")), text);
        return false;
    }
}

void ProjectSerializer::remove_stale_project_temporaries(const std::vector<fs::path>& folders) const noexcept {
    // The function is noexcept, so an exception leaving it would end the program. One that is
    // caught skips the folders still waiting.
    try {
        std::set<fs::path> swept;
        std::vector<fs::path> all = folders;
        for (const QString& path : recent_projects_) all.push_back(fs::path(qt_text::to_std(path)).parent_path());
        for (const fs::path& folder : all) {
            // Two projects in the same folder cause one sweep, since insert reports the second as
            // already there. A recent entry without a folder part gives an empty path and is
            // skipped.
            if (!folder.empty() && swept.insert(folder).second) atomic_file::remove_stale_temporaries_of(folder, PROJECT_EXTENSION);
        }
    } catch (...) {
        // A courtesy of the start: nothing of it may stop the window.
    }
}

void ProjectSerializer::add_recent_project(const QString& path) {
    const QString text = ui::path_text::normal_form(path);
    QStringList recent = recent_projects_;
    // Every older entry of this path goes before the new one is put in front, so saving again
    // moves a project up instead of listing it twice. With 20 others listed, the last one then
    // drops out.
    recent.removeAll(text);
    recent.prepend(text);
    recent_projects_ = recent.mid(0, RECENT_LIMIT);
    if (ui::ProjectWorkspaceWidget* page = p_.project_workspace) {
        page->add_recent(text);
        // The start page keeps a list of its own; taking it over after the addition makes both
        // agree.
        recent_projects_ = page->paths();
    }
    if (p_.recent_projects_changed) p_.recent_projects_changed();
}

}  // namespace murvane::main
