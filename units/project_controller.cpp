/*
 * Starts, opens and saves projects and keeps the project document in step with the window's views.
 * connect_document wires both directions: edits in the bar and docks go into the document, and the
 * document's change signals redraw the bar, docks, file list and scene. These circles end because
 * a view is compared with the document before it is rewritten. Opening reads and checks the file
 * first, then empties the window, then restores profiles, settings and models in that order, so an
 * early failure leaves the current project as it was. Starting or opening a project is refused
 * while a task runs.
 */
#include "units/project_controller.h"
#include "units/task_presenter.h"
#include "units/task_runner.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "units/history_controller.h"
#include "units/import_controller.h"
#include "document/project_document.h"
#include "units/slice_controller.h"
#include "core/format_import.h"
#include "core/json_io.h"
#include "core/mesh_preview_cache.h"
#include "core/project_format.h"
#include "core/pynum.h"
#include "engine/slicer_adapter.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/project_serializer.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using json_io::Json;

namespace {

// Null means that the key is absent or the value is no object; a stored null still gives a
// pointer. The result points into the given JSON and is valid only while that document lives
// unchanged.
const Json* find(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The stored value under key, null when the key is missing (for the journal).
Json value_or_null(const Json& object, const char* key) {
    // Returns a copy, so a journal entry does not depend on the project's JSON.
    const Json* value = find(object, key);
    return value ? *value : Json(nullptr);
}

// The record's shown name: its file name, else its stored path.
std::string record_name(const Json& item) {
    // An empty file_name counts as missing: a record with file_name "" and path "parts/a.stl" is
    // shown as "parts/a.stl". If neither is usable text, the name is empty.
    if (const Json* name = find(item, "file_name"); name && name->is_string() && !name->get_ref<const std::string&>().empty())
        return name->get<std::string>();
    if (const Json* path = find(item, "path"); path && path->is_string()) return path->get<std::string>();
    return std::string();
}

// Missing and null both become empty text, so callers need one test for "nothing stored". Numbers
// and other types are turned into text.
std::string text_of(const Json* value) {
    if (!value || value->is_null()) return std::string();
    return value->is_string() ? value->get<std::string>() : qt_text::to_std(qt_text::py_str(*value));
}

// The fallback stands in for a missing key only. A value that is present but cannot be converted
// is not replaced by it; open_project rules such placements out beforehand.
double record_number(const Json& item, const char* key, double fallback) {
    const Json* value = find(item, key);
    if (!value) return fallback;
    return json_io::py_float(*value, key);
}

// What the scene can hold of a stored placement: moves and turns within a kilometre (degrees
// alike), scales within the scale fields' range. Anything else (NaN, an infinity, 1e300, a text)
// is a damaged or hand-edited file; opened, the model would be listed but never drawn.
struct PlacementBound {
    // Both ends of the range are allowed values.
    const char* key;
    double low, high;
};
constexpr double PLACEMENT_LIMIT = 1.0e6;
// The lower bound is above zero, so zero and negative scales are refused. Mirroring does not need
// them: it is stored in flags of its own.
constexpr double SCALE_LOW = 0.001, SCALE_HIGH = 1000.0;
// The order here decides which key the error names when a record has several bad values, since the
// check stops at the first one.
constexpr PlacementBound PLACEMENT_BOUNDS[] = {
    {"move_x", -PLACEMENT_LIMIT, PLACEMENT_LIMIT},   {"move_y", -PLACEMENT_LIMIT, PLACEMENT_LIMIT},
    {"move_z", -PLACEMENT_LIMIT, PLACEMENT_LIMIT},   {"rotate_x", -PLACEMENT_LIMIT, PLACEMENT_LIMIT},
    {"rotate_y", -PLACEMENT_LIMIT, PLACEMENT_LIMIT}, {"rotate_z", -PLACEMENT_LIMIT, PLACEMENT_LIMIT},
    {"scale", SCALE_LOW, SCALE_HIGH},                {"scale_x", SCALE_LOW, SCALE_HIGH},
    {"scale_y", SCALE_LOW, SCALE_HIGH},              {"scale_z", SCALE_LOW, SCALE_HIGH},
};

// ProjectFormatError naming the model and the key of the first placement value outside its bound.
void refuse_impossible_placements(const Json& document, const QString& lang) {
    // A document without a file array has no placements to check and passes, as does an entry that
    // is not an object.
    const Json* files = find(document, "files");
    if (!files || !files->is_array()) return;
    for (const Json& item : *files) {
        for (const PlacementBound& bound : PLACEMENT_BOUNDS) {
            const Json* value = find(item, bound.key);
            if (!value) continue;
            // Stays empty when the conversion throws, so unreadable text takes the same path as a
            // number out of range and gets the same message.
            std::optional<double> number;
            try {
                number = json_io::py_float(*value, bound.key);
            } catch (const std::exception&) {
            }
            // A scale of 0 fails the lower bound and 1e300 the upper one. A missing key never gets
            // this far, because a default is used for it later.
            if (number && std::isfinite(*number) && *number >= bound.low && *number <= bound.high) continue;
            const QString range = qt_text::from_std(pynum::format_g(bound.low, 12) + "…" + pynum::format_g(bound.high, 12));
            throw project_format::ProjectFormatError(t(lang, QStringLiteral("project_placement_impossible"))
                                                         .replace(QStringLiteral("{name}"), qt_text::from_std(record_name(item)))
                                                         .replace(QStringLiteral("{key}"), QString::fromLatin1(bound.key))
                                                         .replace(QStringLiteral("{value}"), i18n::value_text(lang, *value))
                                                         .replace(QStringLiteral("{range}"), range)
                                                         .toStdString());
        }
    }
}

QString bullet_lines(const std::vector<std::string>& lines) {
    QStringList out;
    for (const std::string& line : lines) out << QStringLiteral("• ") + qt_text::from_std(line);
    return out.join(QLatin1Char('\n'));
}

}  // namespace

// Nothing is wired yet after construction; until connect_document has run, document changes do not
// reach the views.
ProjectController::ProjectController(const ProjectControllerParts& parts, ProjectDocument& document, QObject* parent)
    : QObject(parent), p_(parts), doc_(document) {}

const QStringList& ProjectController::recent_projects() const { return p_.serializer.recent_projects(); }

void ProjectController::set_recent_projects(const QStringList& paths) { p_.serializer.set_recent_projects(paths); }

bool ProjectController::new_project(bool ask) {
    // Checked even when no question is wanted, because a running task may still be using what the
    // reset throws away. Callers learn from the false result that nothing was cleared.
    if (p_.runner.busy()) {
        p_.tasks->show_busy_box();
        return false;
    }
    // Only go_on leads to the reset: both a cancelled question and a save that did not happen keep
    // the project open.
    if (ask && has_unsaved_changes() && ask_to_save() != SaveAnswer::go_on) return false;
    // The history, the imports, the G-code, the docks, the file list and the scene empty
    // themselves on the document's `cleared`.
    doc_.reset();
    const QString text = t(p_.shell.language.current(), QStringLiteral("new_project"));
    p_.shell.show_status(text);
    p_.shell.log_message(text);
    return true;
}

// Changed settings alone do not count: with no file in the list nothing is asked, even if the
// document reports a modification.
bool ProjectController::has_unsaved_changes() { return doc_.file_count() > 0 && doc_.is_modified(); }

const std::optional<std::filesystem::path>& ProjectController::project_file_path() const { return doc_.file_path(); }

void ProjectController::set_project_file_path(const std::optional<std::filesystem::path>& path) {
    doc_.set_file_path(path);
}

ProjectController::SaveAnswer ProjectController::ask_to_save() {
    const QString& lang = p_.shell.language.current();
    const auto answer =
        QMessageBox::question(p_.shell.dialog_parent, t(lang, QStringLiteral("save_project")), t(lang, QStringLiteral("save_before_close")),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    // Closing the box without choosing a button is handled like Cancel, so it can never discard
    // work.
    if (answer == QMessageBox::Cancel || answer == QMessageBox::Escape || answer == QMessageBox::NoButton)
        return SaveAnswer::cancelled;
    // Backing out of the file dialog also makes save_project return false, so that counts as a
    // failed save and not as leave to go on. Discard falls through to go_on.
    if (answer == QMessageBox::Save && !save_project()) return SaveAnswer::save_failed;
    return SaveAnswer::go_on;
}

bool ProjectController::save_project() {
    // A project that has no file yet has to be given a name first, so a plain save turns into the
    // dialog.
    if (!doc_.file_path()) return save_project_as();
    return p_.serializer.write_project_to(*doc_.file_path());
}

bool ProjectController::save_project_as() {
    const QString& lang = p_.shell.language.current();
    const QString proposed = doc_.file_path() ? qt_text::from_std(doc_.file_path()->string())
                                              : QStringLiteral("project.ostv");
    QString chosen = QFileDialog::getSaveFileName(p_.shell.dialog_parent, t(lang, QStringLiteral("save_project_as")), proposed,
                                                  t(lang, QStringLiteral("project_file_filter")));
    if (chosen.isEmpty()) return false;
    // The test ignores case and looks at the very end: "part" becomes "part.ostv", "part.v2"
    // becomes "part.v2.ostv", and "part.OSTV" stays as typed.
    if (!chosen.toLower().endsWith(QLatin1String(".ostv"))) chosen += QStringLiteral(".ostv");
    return p_.serializer.write_project_to(fs::path(qt_text::to_std(chosen)));
}

bool ProjectController::open_project(const std::optional<QString>& file_name_in) {
    const QString& lang = p_.shell.language.current();
    QString file_name = file_name_in.value_or(QString());
    // An empty name is treated like none at all and brings up the dialog; cancelling that leaves
    // the current project alone.
    if (file_name.isEmpty()) {
        file_name = QFileDialog::getOpenFileName(p_.shell.dialog_parent, t(lang, QStringLiteral("open_project")), QString(),
                                                 t(lang, QStringLiteral("project_file_filter")));
        if (file_name.isEmpty()) return false;
    }
    // Clearing would delete the folder a running job writes to.
    if (p_.runner.busy()) {
        p_.tasks->show_busy_box();
        return false;
    }
    if (has_unsaved_changes() && ask_to_save() != SaveAnswer::go_on) return false;
    const fs::path project_path(qt_text::to_std(file_name));
    // Tells the error handlers below whether the window has already been emptied. Until then the
    // old project is still shown and must keep its file path.
    bool cleared = false;
    try {
        // Reading and checking happen before anything is cleared, so a damaged file costs the
        // operator nothing. The result must outlive the steps below, which keep pointers into its
        // JSON.
        project_format::LoadedProject loaded = project_format::load_project_document(project_path);
        const Json& document = loaded.document;
        refuse_impossible_placements(document, lang);

        const Json* recovery = find(document, "_recovery");
        const std::string recovery_original = recovery ? text_of(find(*recovery, "original_project_path")) : std::string();
        // A recovery file may lie in another folder than the project it was made from, so relative
        // model paths are looked up from the original's location. It serves only this search and
        // as the start folder of the search dialog.
        const fs::path reference_project_path = recovery_original.empty() ? project_path : fs::path(recovery_original);

        // Drawings and models are never mixed in one project.
        const Json* files = find(document, "files");
        // The kind is judged from the record's name, not from the file on disk, so the mix is
        // detected even when models are missing. Names of neither kind set neither flag.
        bool has_3d = false, has_2d = false;
        if (files && files->is_array()) {
            for (const Json& item : *files) {
                const auto kind = format_import::model_kind(fs::path(record_name(item)));
                has_3d = has_3d || kind == "3d";
                has_2d = has_2d || kind == "2d";
            }
        }
        if (has_3d && has_2d) {
            QMessageBox::information(p_.shell.dialog_parent, t(lang, QStringLiteral("mixed_model_types_title")),
                                     t(lang, QStringLiteral("mixed_project_file_message")));
            return false;
        }

        project_format::ProjectResolutionReport resolution =
            project_format::resolve_project_files(document, reference_project_path);
        if (const auto missing = resolution.missing(); !missing.empty()) {
            std::vector<std::string> names;
            // At most 12 names are listed to keep the box readable. With 15 missing files the
            // message shows 12 names and a count of 3 more.
            for (std::size_t i = 0; i < missing.size() && i < 12; ++i) names.push_back(record_name(*missing[i].item));
            const QString more = missing.size() > 12
                                     ? qt_text::fill(t(lang, QStringLiteral("missing_files_more")),
                                                     {{"count", static_cast<qlonglong>(missing.size() - 12)}})
                                     : QString();
            const auto answer = QMessageBox::question(
                p_.shell.dialog_parent, t(lang, QStringLiteral("missing_project_files")),
                qt_text::fill(t(lang, QStringLiteral("missing_files_message")), {{"files", bullet_lines(names)}, {"more", more}}),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            // Answering No, or cancelling the folder dialog, does not stop the open: the first
            // lookup stands and the missing models are skipped and reported at the end.
            if (answer == QMessageBox::Yes) {
                const QString folder = QFileDialog::getExistingDirectory(
                    p_.shell.dialog_parent, t(lang, QStringLiteral("search_moved_models_folder")),
                    qt_text::from_std(reference_project_path.parent_path().string()));
                if (!folder.isEmpty())
                    resolution = project_format::resolve_project_files(document, reference_project_path,
                                                                       {qt_text::to_std(folder)});
            }
        }

        // Set before the call and not after it, so that an error thrown in the middle of clearing
        // is already handled as a half-emptied window.
        cleared = true;
        // The question about unsaved work has been asked above; asking again would be a repeat.
        // The busy state was checked before as well.
        new_project(false);
        doc_.set_file_path(project_path);

        const Json* profiles = find(document, "profiles");
        if (ui::ProfileBar* bar = p_.profile_bar) {
            // The bar follows the document's choices; a name it does not list changes nothing.
            for (const QString& category : bar->controls.keys()) {
                const Json* name = profiles ? find(*profiles, qt_text::to_std(category).c_str()) : nullptr;
                if (name && !name->is_null()) doc_.set_profile(category, qt_text::py_str(*name));
            }
        }
        // The profiles go in first and the project's own settings after them. In the opposite
        // order the profile values would overwrite what was stored with the project.
        p_.apply_selected_profiles();
        const Json* settings = find(document, "settings");
        p_.serializer.apply_project_settings(settings && !settings->is_null() && json_io::truthy(*settings) ? *settings
                                                                                                              : Json::object());

        Viewport* view = p_.viewport;
        ui::ProjectFilesDock* list = p_.project_files;
        // Gets one entry per file row, empty for a skipped model, so that the stored index of the
        // active file still fits. For files A, B (missing) and C it holds A's path, an empty
        // string and C's path, and index 2 still means C.
        std::vector<std::string> loaded_paths;
        std::vector<std::string> format_notices;
        // The models in file order, placed once their display meshes exist.
        struct OpenedModel {
            // Points into the loaded document, which stays alive for the whole try block.
            const Json* item;
            std::string path, source_path;
            QString source_name;
            bool mesh = false;
        };
        std::vector<OpenedModel> opened;
        QStringList meshes;
        for (const project_format::ResolvedProjectFile& row : resolution.files) {
            const Json& item = *row.item;
            if (!row.resolved_path) {
                loaded_paths.emplace_back();
                p_.shell.log_event("PROJECT_MODEL_MISSING",
                                     {{"stored_path", value_or_null(item, "path")},
                                      {"name", value_or_null(item, "file_name")}});
                continue;
            }
            const std::string source_path = row.resolved_path->string();
            format_import::PreparedImport prepared;
            try {
                prepared = format_import::prepare_import_file(source_path, p_.import_cache_dir);
            } catch (const format_import::ImportFormatError& error) {
                // A model that cannot be converted is skipped and noted for the closing message;
                // the other models still open. The empty entry holds its place in the index.
                loaded_paths.emplace_back();
                format_notices.push_back(fs::path(source_path).filename().string() + ": " + error.what());
                p_.shell.log_event("PROJECT_MODEL_CONVERSION_FAILED",
                                     {{"source", source_path}, {"error", std::string(error.what())}});
                continue;
            }
            const std::string path = prepared.prepared_path.string();
            const QString path_q = qt_text::from_std(path);
            const QString source_name = qt_text::from_std(fs::path(source_path).filename().string());
            p_.import.record_import(path_q, qt_text::from_std(source_path), source_name);
            loaded_paths.push_back(path);
            if (row.status == "relocated")
                p_.shell.log_event("PROJECT_MODEL_RELOCATED",
                                     {{"stored_path", value_or_null(item, "path")},
                                      {"resolved_path", source_path}});
            // The extension is that of the prepared file, not of the source, so a format that was
            // converted to a mesh counts as a mesh.
            const QString kind = qt_text::from_std(fs::path(path).extension().string()).toLower();
            const bool mesh = kind == QLatin1String(".stl") || kind == QLatin1String(".obj");
            opened.push_back({&item, path, source_path, source_name, mesh});
            // The same prepared path may occur in several records; its display mesh is built once.
            if (mesh && !meshes.contains(path_q)) meshes << path_q;
        }
        // The display meshes are built as the add command builds them, in its task; a failed or
        // cancelled task ends the open with the window empty and unnamed.
        std::optional<std::vector<mesh_preview_cache::PreviewMesh>> built = p_.import.build_previews_for_open(meshes);
        if (!built) {
            // The loop above has already recorded the imports, so they are taken back along with
            // the project path. The window was emptied earlier and the previous project is not
            // brought back.
            p_.import.forget_all_imports();
            doc_.set_file_path(std::nullopt);
            return false;
        }
        std::map<std::string, mesh_preview_cache::PreviewMesh> previews;
        for (mesh_preview_cache::PreviewMesh& preview : *built) {
            // The key is copied out first because the preview is moved in the same call; reading
            // its path there could find it already moved from.
            std::string key = preview.path;
            previews.emplace(std::move(key), std::move(preview));
        }
        // The document takes the rows and the models as stored; the scene shows them from the
        // previews kept for it.
        std::unordered_set<std::string> drawn;
        // The previews must be with the viewport before the document gets its models: set_models
        // leads to show_models, which then restores this geometry instead of reading each file
        // again.
        for (auto& [path, preview] : previews) {
            drawn.insert(path);
            view->keep_prepared_mesh(std::move(preview));
        }
        std::vector<DocumentModel> records;
        std::unordered_set<std::string> recorded;
        for (const OpenedModel& model : opened) {
            const Json& item = *model.item;
            const std::string& path = model.path;
            const QString path_q = qt_text::from_std(path);
            // A missing flag takes the fallback, while a stored one is judged by truthiness, so a
            // stored null turns visibility off although its default is on.
            const auto flag = [&](const char* key, bool fallback) {
                const Json* value = find(item, key);
                return value ? json_io::truthy(*value) : fallback;
            };
            // The row is added before the test below, so a model without a display mesh is still
            // listed for the operator to see.
            doc_.add_file(path_q, std::nullopt, flag("visible", true));
            if (list) list->set_file_display_name(path_q, model.source_name, qt_text::from_std(model.source_path));
            // A path stored twice is one model, placed by its first record.
            if ((model.mesh && !drawn.contains(path)) || !recorded.insert(path).second) continue;
            DocumentModel record = document_model_at(path);
            // The single scale is the default for each axis: a record with scale 2 and scale_y 3
            // is placed with 2, 3 and 2. With no scale stored at all, each axis gets 1.
            const double scale = record_number(item, "scale", 1.0);
            record.scale = scale;
            scene::ModelPlacementState& placed = record.placement;
            placed.move_x = record_number(item, "move_x", 0.0);
            placed.move_y = record_number(item, "move_y", 0.0);
            placed.move_z = record_number(item, "move_z", 0.0);
            placed.rotate_x = record_number(item, "rotate_x", 0.0);
            placed.rotate_y = record_number(item, "rotate_y", 0.0);
            placed.rotate_z = record_number(item, "rotate_z", 0.0);
            placed.scale_x = record_number(item, "scale_x", scale);
            placed.scale_y = record_number(item, "scale_y", scale);
            placed.scale_z = record_number(item, "scale_z", scale);
            placed.mirror_x = flag("mirror_x", false);
            placed.mirror_y = flag("mirror_y", false);
            placed.mirror_z = flag("mirror_z", false);
            records.push_back(std::move(record));
        }
        // Handed over as one list after the loop, so the scene can be brought up to date from the
        // complete set and its order.
        doc_.set_models(std::move(records));
        // A model the scene could not draw (its file unreadable, no preview) stays a listed row
        // without a model, as an add leaves it.
        {
            std::vector<std::string> unread;
            for (const DocumentModel& record : doc_.models())
                if (!view->has_model(record.path)) unread.push_back(record.path);
            // The two lists are separate: this removes the undrawable models from the document's
            // model list and leaves their rows in the file list.
            if (!unread.empty()) doc_.update_models({}, unread);
        }
        if (!opened.empty()) view->select_model(opened.back().path);
        if (p_.placement) p_.placement->set_print_order(doc_.file_paths());

        std::optional<std::string> active_path;
        // A number stored with a fraction, a text or a boolean is no index and is ignored; the
        // first row is used then.
        if (const Json* index = find(document, "active_file_index");
            index && index->is_number_integer() && !index->is_boolean()) {
            const std::int64_t i = index->get<std::int64_t>();
            // Negative and too large values are dropped before the cast to an unsigned index.
            if (i >= 0 && i < static_cast<std::int64_t>(loaded_paths.size())) active_path = loaded_paths[static_cast<std::size_t>(i)];
        }
        const auto load_file = [&](const QString& path) { p_.import.load_project_file(path); };
        if (active_path && !active_path->empty() && view->has_model(*active_path)) {
            const QString active_q = qt_text::from_std(*active_path);
            // The row is looked up by path because the stored index counts the project's records,
            // while skipped or repeated files can leave the list shorter.
            if (list && doc_.file(active_q)) list->set_current_row(static_cast<int>(doc_.file_paths().indexOf(active_q)));
            load_file(active_q);
        } else if (doc_.file_count() > 0) {
            // Reached when no active file was stored, when it was skipped or when the scene does
            // not show it; the first row becomes the current one.
            if (list) list->set_current_row(0);
            load_file(doc_.files().front().path);
        }

        // Done after the models are loaded, so no program from before the open is left standing
        // beside the new project.
        p_.slice.forget_last_gcode();
        if (p_.slicer) p_.slicer->clear_generated_output();
        // The bed is set from the form once the stored settings are in it, so it shows the
        // project's working space and not just the profile's.
        p_.update_bed_from_settings();

        const QString loaded_text = t(lang, QStringLiteral("project_loaded")) + QStringLiteral(": ") + file_name;
        p_.shell.show_status(loaded_text);
        p_.shell.log_message(loaded_text);
        p_.serializer.add_recent_project(file_name);
        // What was just opened is what is stored: closing now loses nothing. Each view reported
        // what open set in it as it was set.
        doc_.mark_saved(project_path);

        // Problems that did not stop the open are gathered into one box, shown after the project
        // has been marked as saved. The result is true even when there are notices.
        QStringList notices;
        for (const std::string& text : loaded.migration_messages) notices << qt_text::from_std(text);
        for (const std::string& text : format_notices) notices << qt_text::from_std(text);
        for (const std::string& text : loaded.warnings) notices << qt_text::from_std(text);
        if (const auto relocated = resolution.relocated(); !relocated.empty()) {
            std::vector<std::string> lines;
            // The list ends after ten entries; relocated files beyond that do not appear in this
            // message, though each has its own journal entry.
            for (std::size_t i = 0; i < relocated.size() && i < 10; ++i)
                lines.push_back(text_of(find(*relocated[i].item, "file_name")) + " → " + relocated[i].resolved_path->string());
            notices << qt_text::fill(t(lang, QStringLiteral("moved_files_found")), {{"files", bullet_lines(lines)}});
        }
        // Asked again because the folder search may have replaced the first lookup; only models
        // still missing now are named.
        if (const auto missing = resolution.missing(); !missing.empty()) {
            std::vector<std::string> lines;
            for (std::size_t i = 0; i < missing.size() && i < 15; ++i) lines.push_back(record_name(*missing[i].item));
            notices << qt_text::fill(t(lang, QStringLiteral("missing_models_skipped")), {{"files", bullet_lines(lines)}});
        }
        if (!notices.isEmpty())
            QMessageBox::warning(p_.shell.dialog_parent, t(lang, QStringLiteral("open_project_error")), notices.join(QStringLiteral("\n\n")));
        return true;
    } catch (const project_format::ProjectEncodingError& error) {
        // The error counts bytes from zero and the message from one, so offset 0 is reported as
        // byte 1.
        p_.shell.show_error(t(lang, QStringLiteral("open_project")),
                            t(lang, QStringLiteral("project_not_utf8"))
                                .replace(QStringLiteral("{byte}"),
                                         qt_text::from_std(pynum::str(static_cast<std::int64_t>(error.offset) + 1))));
    } catch (const project_format::ProjectFormatError& error) {
        // Without an emptied window this was a check that failed early, and the project still on
        // show keeps its path so that saving goes on working.
        if (cleared) doc_.set_file_path(std::nullopt);
        p_.shell.show_error(t(lang, QStringLiteral("open_project")), i18n::runtime_text(lang, error));
    } catch (const std::exception& error) {
        // A half-restored window must not be saved over the file it came from.
        if (cleared) doc_.set_file_path(std::nullopt);
        // Unexpected errors are also written to the diagnostics with the path, unlike format
        // errors, which are only shown.
        p_.diagnostics.exception("PROJECT_OPEN_FAILED", std::current_exception(), {{"path", project_path.string()}});
        p_.shell.show_error(t(lang, QStringLiteral("open_project")), i18n::runtime_text(lang, error));
    }
    return false;
}

void ProjectController::mark_saved(const std::filesystem::path& path) { doc_.mark_saved(path); }

// ---- the document and its views ----

namespace {

// The scene draws a model as its row's eye says.
void show_visibility(Viewport& view, const std::string& path, bool visible) {
    // The comparison first saves a redraw for rows that did not change, since this runs over the
    // whole list whenever the files change. A model the scene does not hold is passed over.
    if (const scene::SceneModel* shown = view.find_model(path); shown && shown->is_visible() != visible)
        view.set_model_visible(path, visible);
}

}  // namespace

// Brings the scene to the document's state in three steps: remove models no longer recorded, add
// or adjust the recorded ones, then put them in the document's order. It can be repeated at any
// time, because models that already match are left alone.
void ProjectController::show_models() {
    Viewport* view = p_.viewport;
    if (!view) return;
    const std::vector<DocumentModel>& records = doc_.models();
    std::unordered_set<std::string> listed;
    for (const DocumentModel& record : records) listed.insert(record.path);
    // The paths are collected first because removing a model changes the very list being walked.
    std::vector<std::string> gone;
    for (const scene::SceneModelPtr& model : view->models)
        if (model && !listed.contains(model->path)) gone.push_back(model->path);
    for (const std::string& path : gone) view->remove_model(path);
    std::vector<std::string> order;
    for (const DocumentModel& record : records) {
        const std::string& path = record.path;
        // Geometry built ahead (an open's previews), else read from the file; a file that cannot
        // be read stays listed and is not drawn.
        if (!view->has_model(path) && !view->restore_model(path)) view->add_model_file(path, false);
        const scene::SceneModel* shown = view->find_model(path);
        if (!shown) continue;
        // Only models that are really drawn enter the wanted order. With records A, B and C and B
        // unreadable it is A, C, which is what the scene can match; with B included the lists
        // would differ on each call.
        order.push_back(path);
        // A model whose state already equals its record is not written again, so an edit that came
        // from the scene itself causes no second update.
        if (!(document_model_of(*shown) == record)) view->apply_model_state(path, record.placement, record.scale);
        if (const DocumentFile* row = doc_.file(qt_text::from_std(path))) show_visibility(*view, path, row->visible);
    }
    std::vector<std::string> shown_order;
    for (const scene::SceneModelPtr& model : view->models)
        if (model) shown_order.push_back(model->path);
    // Reordering is skipped when the order is right, which is the usual case after a change of
    // placement.
    if (shown_order != order) view->reorder_models(order);
}

// Copies what the views show at this moment into the document, so that both start out equal and a
// later comparison finds real edits only.
void ProjectController::record_views() {
    // Start-up has filled the profile bar and the docks; from here their edits reach the document.
    if (const ui::ProfileBar* bar = p_.profile_bar)
        for (const QString& category : bar->controls.keys())
            if (const QComboBox* combo = bar->controls.value(category)) doc_.set_profile(category, combo->currentText());
    if (p_.settings) take_form_record(p_.settings->record());
    if (p_.placement) take_placement_record(p_.placement->record());
}

// The form's record also has placement and interface parts, but they are kept elsewhere. The
// document's own values are put back in, otherwise an edit in the form would overwrite them with
// the form's copies.
void ProjectController::take_form_record(const project_settings::ProjectSettings& form) {
    project_settings::ProjectSettings settings = form;
    settings.placement = doc_.settings().placement;
    settings.interface_settings = doc_.settings().interface_settings;
    doc_.set_settings(settings);
}

// Works on a copy of the document's settings and swaps one part, so the form's and the interface
// values pass through unchanged.
void ProjectController::take_placement_record(const project_settings::PlacementSettings& placement) {
    project_settings::ProjectSettings settings = doc_.settings();
    settings.placement = placement;
    doc_.set_settings(settings);
}

void ProjectController::set_interface(const project_settings::InterfaceSettings& chosen) {
    project_settings::ProjectSettings settings = doc_.settings();
    settings.interface_settings = chosen;
    doc_.set_settings(settings);
}

// An edit in a dock comes back here through settings_changed. The dock then already equals the
// document, nothing is written and the circle ends.
void ProjectController::show_settings() {
    const project_settings::ProjectSettings& settings = doc_.settings();
    // A dock in the middle of writing a record reports it when done; the document then follows it.
    if (ui::SettingsDock* form = p_.settings; form && !form->is_writing()) {
        // Placement and interface values are taken from the document before comparing, so a
        // difference in those parts alone does not rewrite the form and fire its handlers.
        project_settings::ProjectSettings shown = form->record();
        shown.placement = settings.placement;
        shown.interface_settings = settings.interface_settings;
        // Live: the window's own handlers of the fields (bed, vase mode) follow as for an edit.
        if (shown != settings) form->set_record(settings, true);
    }
    if (ui::PlacementDock* dock = p_.placement; dock && !dock->is_writing())
        if (dock->record() != settings.placement) dock->set_record(settings.placement);
}

// Meant to run once, after the views exist: each call adds its connections again. Views that are
// absent are left out of the wiring.
void ProjectController::connect_document() {
    using qt_support::guarded;
    ProjectDocument* doc = &doc_;
    ui::ProjectFilesDock* list = p_.project_files;
    Viewport* view = p_.viewport;

    // Emptying the document empties its views; their own reports then find nothing to change.
    QObject::connect(doc, &ProjectDocument::cleared, this, guarded("show_empty_project", [this, list, view] {
                         p_.slice.forget_last_gcode();
                         if (p_.profile_bar && p_.profile_bar->export_button) p_.profile_bar->export_button->hide();
                         if (p_.settings) p_.settings->set_file(QString());
                         if (ui::PlacementDock* dock = p_.placement) {
                             dock->reset_transform_values();
                             // The dock's values go back to those of an empty project: one layer,
                             // printing by layer, no print order and no simulation steps.
                             dock->set_layer_count(1);
                             dock->set_print_sequence_mode(QStringLiteral("by_layer"));
                             dock->set_print_order({});
                             dock->clear_island_sequence_levels();
                             dock->set_simulation_count(0);
                         }
                         if (list) list->clear_files(false);
                         if (view) view->clear_scene();
                         if (p_.slicer) {
                             // The slicer keeps a drawing and its output apart from the scene, so
                             // both are dropped here; otherwise the next project could still meet
                             // the old ones.
                             p_.slicer->set_dxf(std::nullopt);
                             p_.slicer->clear_generated_output();
                         }
                     }));

    // The list shows the document's rows.
    if (list)
        QObject::connect(doc, &ProjectDocument::files_changed, this, guarded("show_project_files", [this, list] {
                             QStringList paths;
                             QList<bool> visible;
                             // Both lists are filled in the same pass, so entry i of one belongs
                             // to entry i of the other.
                             for (const DocumentFile& row : doc_.files()) {
                                 paths << row.path;
                                 visible << row.visible;
                             }
                             list->show_rows(paths, visible);
                         }));
    // The scene shows the document's models; the row's eye decides what it draws.
    if (view) {
        QObject::connect(doc, &ProjectDocument::models_changed, this, guarded("show_project_models", [this] { show_models(); }));
        // A second listener on the same signal: a changed eye alters the row and not the model, so
        // the scene has to follow the file list here.
        QObject::connect(doc, &ProjectDocument::files_changed, this, guarded("show_project_visibility", [this, view] {
                             for (const DocumentFile& row : doc_.files())
                                 show_visibility(*view, qt_text::to_std(row.path), row.visible);
                         }));
    }
    if (ui::ProfileBar* bar = p_.profile_bar) {
        for (const QString& category : bar->controls.keys())
            if (QComboBox* combo = bar->controls.value(category))
                QObject::connect(combo, &QComboBox::currentTextChanged, this,
                                 guarded("record_project_profile", [this, category](const QString& name) {
                                     // The change comes back as profiles_changed, where the combo
                                     // already shows this name and is skipped.
                                     doc_.set_profile(category, name);
                                     // The chosen profile has filled the settings fields quietly.
                                     if (p_.settings) p_.settings->report_changes();
                                 }));
        QObject::connect(doc, &ProjectDocument::profiles_changed, this, guarded("show_project_profiles", [this, bar] {
                             for (const QString& category : bar->controls.keys()) {
                                 QComboBox* combo = bar->controls.value(category);
                                 const QString chosen = doc_.profile(category);
                                 if (!combo || combo->currentText() == chosen) continue;
                                 const int index = combo->findText(chosen);
                                 // Selecting the entry emits currentTextChanged, so the slots of a
                                 // manual choice run as well. An open relies on this and applies
                                 // the stored settings only afterwards.
                                 if (index >= 0) combo->setCurrentIndex(index);
                                 // A profile the bar does not list: the bar's choice stays the document's.
                                 else doc_.set_profile(category, combo->currentText());
                             }
                         }));
    }

    // The docks report their records; the document's settings are what they show.
    if (ui::SettingsDock* form = p_.settings)
        QObject::connect(form, &ui::SettingsDock::edited, this,
                         guarded("record_project_settings",
                                 [this](const project_settings::ProjectSettings& edited) { take_form_record(edited); }));
    if (ui::PlacementDock* dock = p_.placement)
        QObject::connect(dock, &ui::PlacementDock::edited, this,
                         guarded("record_project_settings", [this](const project_settings::PlacementSettings& placement) {
                             take_placement_record(placement);
                         }));
    QObject::connect(doc, &ProjectDocument::settings_changed, this,
                     guarded("show_project_settings", [this] { show_settings(); }));

    // Comes last so that the connections are in place when the first values are recorded and the
    // views can answer to them.
    record_views();
}

}  // namespace murvane::main
