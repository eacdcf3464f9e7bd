/*
 * Works out which kind of model a path holds, which file the scene and the engine read for it, and
 * whether new files may join the project. The kind found from each listed path gives the project's
 * kind, and that picks the dialog filter and decides the one-kind check. Converted sources are
 * recorded in the import maps, so a later request for the same source reuses its converted file
 * while that file exists. The connect methods tie signals of the viewport, the project list and
 * the placement dock to the controller's commands, and a cleared project drops the maps' entries
 * and the current file.
 */
#include "units/import_controller.h"
#include "document/project_document.h"

#include "units/task_runner.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <malloc.h>

#include <set>

#include "units/task_presenter.h"
#include "core/mesh_preview_cache.h"
#include "core/platform_paths.h"
#include "core/pynum.h"
#include "engine/slicer_adapter.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"

namespace murvane::main {

using i18n::t;

// The parts are copied, but the objects behind their references and pointers are not, so those
// must outlive the controller.
ImportController::ImportController(const ImportParts& parts, QObject* parent) : QObject(parent), parts_(parts) {
    // A new project keeps no import of the old one.
    QObject::connect(&parts_.document, &ProjectDocument::cleared, this, qt_support::guarded("import_new_project", [this] {
                         forget_all_imports();
                         set_current_dxf(std::nullopt);
                     }));
}

void ImportController::update_memory_status() { tasks().update_memory_status(); }

void ImportController::release_post_slice_memory() {
    // Slicing leaves large freed blocks in the heap; hand them back to the system.
    malloc_trim(0);
    // Comes after the trim, so the label is refreshed once the freed blocks have been handed back.
    update_memory_status();
}

// ---------------------------------------------------------------- kinds, filters, runtime paths

namespace {

namespace fs = std::filesystem;

// The suffix of the last component from its last dot on; none when the only dot leads the name
// or ends it.
QString name_suffix(const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "part.v2.dxf" gives ".dxf"; ".dxf" (dot at 0), "part." (dot at the end) and "part" (index
    // -1) give an empty string.
    if (dot <= 0 || dot >= name.size() - 1) return {};
    return name.mid(dot);
}

}  // namespace

std::optional<QString> imported_model_kind(const QString& path) {
    const std::optional<std::string> kind = format_import::model_kind(fs::path(qt_text::to_std(path)));
    if (!kind) return std::nullopt;
    return qt_text::from_std(*kind);
}

// The result depends on the links and folders present at the time of the call, so it serves for
// comparing paths; the maps store the normalised text instead.
QString canonical_path_text(const QString& path) {
    return qt_text::from_std(platform_paths::resolve(fs::path(qt_text::to_std(path))).string());
}

// Works on the text alone: "//a/./b//c" gives "//a/b/c" and "///a" gives "/a". Parts named ".."
// stay, because dropping them without resolving links could name another file.
QString normalised_path_text(const QString& path) {
    if (path.isEmpty()) return QStringLiteral(".");
    // Exactly two leading separators keep their own meaning; three or more count as one.
    QString lead;
    if (path.startsWith(QLatin1Char('/')))
        lead = (path.startsWith(QStringLiteral("//")) && !path.startsWith(QStringLiteral("///"))) ? QStringLiteral("//")
                                                                                                  : QStringLiteral("/");
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String(".")) parts << part;
    const QString body = parts.join(QLatin1Char('/'));
    // "./." leaves neither lead nor body and becomes "."; "/" has an empty body too, but keeps its
    // lead and stays "/".
    if (lead.isEmpty() && body.isEmpty()) return QStringLiteral(".");
    return lead + body;
}

std::optional<QString> ImportController::current_project_kind() const {
    // The set folds repeated kinds, and files without a known kind add nothing: two "3d" files and
    // an unknown one still give "3d", while one "2d" and one "3d" give none.
    std::set<QString> kinds;
    for (const QString& path : parts_.document.file_paths())
        if (auto kind = imported_model_kind(path)) kinds.insert(*kind);
    if (kinds.size() == 1) return *kinds.begin();
    return std::nullopt;
}

QString ImportController::model_file_filter() const {
    const QString& lang = language();
    const QString models = t(lang, QStringLiteral("filter_3d_models"));
    const QString contours = t(lang, QStringLiteral("filter_2d_contours"));
    // An empty optional equals neither text below, so an empty or mixed project falls through to
    // the combined filter.
    const std::optional<QString> kind = current_project_kind();
    if (kind == QLatin1String("2d")) return contours + QStringLiteral(" (*.dxf *.svg);;DXF (*.dxf);;SVG (*.svg)");
    if (kind == QLatin1String("3d"))
        return models + QStringLiteral(" (*.stl *.obj *.3mf);;STL (*.stl);;OBJ (*.obj);;3MF (*.3mf)");
    return t(lang, QStringLiteral("filter_all_supported")) + QStringLiteral(" (*.stl *.obj *.3mf *.dxf *.svg);;") + models +
           QStringLiteral(" (*.stl *.obj *.3mf);;") + contours + QStringLiteral(" (*.dxf *.svg)");
}

bool ImportController::is_dxf_file(const QString& path) {
    return name_suffix(path).toLower() == QLatin1String(".dxf");
}

// Tries the path itself, then a conversion already recorded, then a new conversion; only the last
// step writes to the maps.
QString ImportController::runtime_model_path(const QString& file_name) {
    const QString text = file_name;
    const QString suffix = name_suffix(text).toLower();
    if (suffix == QLatin1String(".stl") || suffix == QLatin1String(".obj") || suffix == QLatin1String(".dxf")) return text;
    // A source reached by another form of its path still finds the file converted for it.
    const QString resolved = canonical_path_text(text);
    for (const auto& [runtime, source] : imports.import_source_map) {
        if (canonical_path_text(source) != resolved) continue;
        // A recorded copy counts only while it is on disk; a missing one is passed over, which
        // leads to a new conversion. With the error_code form a failed check counts as missing
        // instead of throwing.
        std::error_code ec;
        if (fs::exists(fs::path(qt_text::to_std(runtime)), ec)) return runtime;
    }
    // A file of no known kind goes back unchanged and never reaches the converter.
    if (!imported_model_kind(text)) return text;
    const fs::path source(qt_text::to_std(text));
    const format_import::PreparedImport prepared =
        seams.prepare_file ? seams.prepare_file(source, parts_.import_cache_dir)
                           : format_import::prepare_import_file(source, parts_.import_cache_dir);
    // The maps are touched only after the preparation has returned, so a conversion that throws
    // leaves no entry behind.
    const QString runtime = qt_text::from_std(prepared.prepared_path.string());
    // The source is kept unresolved, so links in it stay as given; the lookup above resolves it
    // for each comparison. If the runtime path is already a key, its value is replaced and its
    // place in the order stays.
    imports.import_source_map[runtime] = normalised_path_text(text);
    imports.import_display_names[runtime] = qt_text::path_name(text);
    return runtime;
}

bool ImportController::can_add_model_paths(const QStringList& paths, bool show_message) {
    std::set<QString> incoming;
    for (const QString& path : paths)
        if (auto kind = imported_model_kind(path)) incoming.insert(*kind);
    const std::optional<QString> current = current_project_kind();
    // With a "3d" project, incoming {"3d"} passes and {"2d"} is refused; {"2d", "3d"} is refused
    // whatever the project holds. Files of unknown kind are not counted, so a batch of nothing
    // else passes here.
    const bool refused = incoming.size() > 1 || (current && !incoming.empty() && incoming != std::set<QString>{*current});
    if (!refused) return true;
    if (show_message) {
        const QString& lang = language();
        QMessageBox::information(parts_.dialog_parent, t(lang, QStringLiteral("mixed_model_types_title")),
                                 t(lang, QStringLiteral("mixed_model_types_message")));
    }
    return false;
}

// ---- wiring ----

void ImportController::connect_viewport() {
    using qt_support::guarded;
    // Call once: Qt cannot detect duplicate connections to lambdas, so a second call would run
    // each handler twice per signal.
    Viewport* view = parts_.viewport;
    if (view == nullptr) return;
    connect(view, &scene::Scene3D::selection_cleared, this,
                     guarded("clear_model_selection", [this] { clear_model_selection(); }));
    connect(view, &scene::Scene3D::model_selected, this,
                     guarded("select_model_from_viewport", [this](const QString& path) { select_model_from_viewport(path); }));
    connect(view, &scene::Scene3D::context_add_model, this,
                     guarded("add_files_to_project", [this] { add_files_to_project(); }));
}

void ImportController::connect_project_list() {
    using qt_support::guarded;
    using ui::ProjectFilesDock;
    ProjectFilesDock* list = parts_.project_files;
    if (list == nullptr) return;
    // Add once, here: a second connection would add every file twice.
    connect(list, &ProjectFilesDock::add_requested, this,
                     guarded("add_files_to_project", [this] { add_files_to_project(); }));
    connect(list, &ProjectFilesDock::file_selected, this,
                     guarded("load_project_file", [this](const QString& path) { load_project_file(path); }));
    connect(list, &ProjectFilesDock::select_all_requested, this,
                     guarded("select_all_project_models", [this] { select_all_project_models(); }));
}

void ImportController::connect_mesh_repair() {
    // A second call would start the repair twice for one request.
    if (ui::PlacementDock* dock = parts_.placement)
        connect(dock, &ui::PlacementDock::mesh_repair_requested, this,
                         qt_support::guarded("enable_selected_mesh_repair", [this] { enable_selected_mesh_repair(); }));
}

}  // namespace murvane::main
