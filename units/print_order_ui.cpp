/*
 * Carries the placement dock's print order, print sequence and island requests to the document,
 * the viewport, the event log and the status bar. A new file order goes into the document first,
 * and the dock then gets the order that the document reports. For islands the viewport cuts the
 * models at a height, the dock receives the islands as records, and the order of its rows goes
 * back to the viewport for the overlay. The message texts come from free functions that depend
 * only on their arguments, and show_status displays them.
 */
#include "units/print_order_ui.h"
#include "document/project_document.h"

#include <QStatusBar>

#include <algorithm>
#include <unordered_map>

#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"

namespace murvane::main {

using json_io::Json;

namespace {

// Texts written out in this unit exist in two languages, so any code other than "ru" gets English.
bool russian(const QString& lang) { return lang == QLatin1String("ru"); }

Json path_list(const QStringList& paths) {
    // Starting from an array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const QString& path : paths) out.push_back(qt_text::to_std(path));
    return out;
}

}  // namespace

// Keeps the dock's order for files that still exist, drops the rest and appends new files in
// document order. A dock order of b, x, a with files a, b, c gives b, a, c.
QStringList merge_print_order(const QStringList& dock_order, const QStringList& files) {
    QStringList ordered;
    for (const QString& path : dock_order)
        if (files.contains(path)) ordered << path;
    for (const QString& path : files)
        if (!ordered.contains(path)) ordered << path;
    return ordered;
}

// The height is shown with one decimal, and a count of 0 gets a sentence of its own instead of "0
// islands".
QString island_section_message(const QString& lang, double height_mm, int count) {
    const QString h = qt_text::fixed(height_mm, 1);
    const QString n = QString::number(count);
    if (count > 0)
        return russian(lang) ? QStringLiteral("Сечение ") + h + QStringLiteral(" мм: островов ") + n +
                                   QStringLiteral(". Перетащите строки, чтобы изменить порядок.")
                             : QStringLiteral("Section ") + h + QStringLiteral(" mm: ") + n +
                                   QStringLiteral(" islands. Drag rows to change order.");
    return russian(lang) ? QStringLiteral("На высоте ") + h + QStringLiteral(" мм независимые острова не найдены.")
                         : QStringLiteral("No independent islands were found at ") + h + QStringLiteral(" mm.");
}

// Turns an island into plain nested lists and a map, the form in which the dock takes it and which
// can later become JSON for the log. Each path is a list of points, and each point a list of x and
// y.
QVariantMap island_to_variant(const scene::SceneIsland& island) {
    QVariantList paths;
    for (const Contour& path : island.paths) {
        QVariantList points;
        // The explicit QVariant keeps the pair nested. Appending a QVariantList to another one
        // joins their elements, so two points would end up as four loose numbers; the path below
        // is wrapped for the same reason.
        for (const Point2& p : path) points << QVariant(QVariantList{p.x, p.y});
        paths << QVariant(points);
    }
    QVariantList indices;
    for (int index : island.source_indices) indices << index;
    return {{QStringLiteral("id"), island.id},
            {QStringLiteral("center"), QVariantList{island.center.x, island.center.y}},
            {QStringLiteral("area_mm2"), island.area_mm2},
            {QStringLiteral("paths"), paths},
            {QStringLiteral("source_indices"), indices},
            {QStringLiteral("model_path"), QString::fromStdString(island.model_path)}};
}

// Only the lead-in is translated; the error text follows as it was thrown.
QString island_section_failure_message(const QString& lang, const QString& error) {
    return (russian(lang) ? QStringLiteral("Не удалось построить сечение: ") : QStringLiteral("Could not build section: ")) +
           error;
}

// The second sentence is added only when turning vase mode on also changed the dock's print mode.
QString vase_mode_message(const QString& lang, bool switched) {
    QString text = russian(lang)
                       ? QStringLiteral("Режим вазы: доступны «По одной целиком», «Пакетами слоёв» и «Острова по порядку».")
                       : QStringLiteral("Vase mode: One object, Layer batches and Islands are available.");
    if (switched)
        text += russian(lang) ? QStringLiteral(" Выбран режим «По одной целиком».") : QStringLiteral(" One object was selected.");
    return text;
}

// The layer count matters only for "batched", where 8 gives "8-layer batches". A mode that is not
// recognised gets the by-layer text.
QString print_sequence_message(const QString& lang, const QString& mode, int batch_layers) {
    if (mode == QLatin1String("batched")) {
        const QString n = QString::number(batch_layers);
        return russian(lang) ? QStringLiteral("Режим печати: пакетами по ") + n + QStringLiteral(" слоёв")
                             : QStringLiteral("Print mode: ") + n + QStringLiteral("-layer batches");
    }
    if (mode == QLatin1String("sequential")) return i18n::t(lang, QStringLiteral("print_sequence_sequential"));
    if (mode == QLatin1String("islands"))
        return russian(lang) ? QStringLiteral("Режим островов: выберите высоту сечения и задайте порядок")
                             : QStringLiteral("Island mode: choose a section height and set the order");
    return i18n::t(lang, QStringLiteral("print_sequence_by_layer"));
}

// Brings the dock's list in line with the document after files come or go, without changing the
// document. The signal goes out even if the order stayed the same.
void PrintOrderUi::sync_print_order_ui() {
    ui::PlacementDock* dock = parts_.placement;
    if (!dock || !parts_.document) return;
    dock->set_print_order(merge_print_order(dock->print_order(), parts_.document->file_paths()));
    emit print_order_set();
}

// Files and models are ordered by separate calls, and both get the same paths; leaving one out
// would let the file list and the scene disagree.
void PrintOrderUi::apply_print_order(const QStringList& paths) {
    if (parts_.document) {
        parts_.document->reorder_files(paths);
        // The models in the order of `paths`; the scene follows the document.
        std::vector<std::string> order;
        order.reserve(static_cast<std::size_t>(paths.size()));
        for (const QString& path : paths) order.push_back(qt_text::to_std(path));
        parts_.document->reorder_models(order);
    }
    // Read back from the document instead of reusing the argument, so the dock and the log show
    // the order that the document really holds.
    const QStringList files = parts_.document ? parts_.document->file_paths() : QStringList();
    if (parts_.placement) parts_.placement->set_print_order(files);
    emit print_order_set();
    report_.log_event("PRINT_ORDER_CHANGED", {{"order", path_list(files)}});
}

void PrintOrderUi::on_print_sequence_changed(const QString& mode) {
    // Runs first, so the dock's list covers the document's current files before the new mode is
    // logged and announced.
    sync_print_order_ui();
    const bool batched = mode == QLatin1String("batched");
    const int batch = parts_.placement ? parts_.placement->print_sequence_batch_layers() : 1;
    // The batch size is logged as null outside batched mode, where it has no effect on the printed
    // message either.
    report_.log_event("PRINT_SEQUENCE_CHANGED",
                         {{"mode", qt_text::to_std(mode)}, {"batch_layers", batched ? Json(batch) : Json()}});
    // These two modes drop the island overlay; with any other mode it is left as it is.
    if ((mode == QLatin1String("sequential") || mode == QLatin1String("by_layer")) && parts_.viewport)
        parts_.viewport->clear_island_sequence_preview();
    show_status(print_sequence_message(language_, mode, batch), 4000);
}

void PrintOrderUi::on_mesh_vase_mode_changed(bool enabled) {
    // The dock is told about switching off as well as on, so this has to stay above the early
    // return. Without a dock nothing counts as changed.
    const bool changed = parts_.placement && parts_.placement->set_vase_mode_active(enabled);
    if (!enabled) return;
    show_status(vase_mode_message(language_, changed), 7000);
}

// Ends in one of three ways: no visible model, a section that could not be built, or a list of
// islands that may be empty. Each one shows its own message.
void PrintOrderUi::show_island_sequence_section(double height_mm) {
    Viewport* view = parts_.viewport;
    const QString& lang = language_;
    if (view == nullptr || view->visible_mesh_count() == 0) {
        // An empty list clears the dock's rows, so islands from an earlier section do not stay
        // next to a scene without models.
        if (parts_.placement) parts_.placement->set_island_components({}, height_mm);
        if (view) view->clear_island_sequence_preview();
        show_status(russian(lang) ? QStringLiteral("Для режима островов добавьте видимую 3D-модель.")
                                                 : QStringLiteral("Add a visible 3D model for island mode."),
                                   5000);
        return;
    }
    std::vector<scene::SceneIsland> islands;
    try {
        // Building the section can throw. The function then returns before it reaches the dock,
        // whose rows stay as they were.
        islands = view->set_island_sequence_preview(height_mm);
    } catch (const std::exception& error) {
        show_status(island_section_failure_message(lang, QString::fromUtf8(error.what())), 6000);
        return;
    }
    QVariantList records;
    for (const scene::SceneIsland& island : islands) records << island_to_variant(island);
    if (parts_.placement) {
        // The dock may keep an earlier manual order; the overlay numbers follow its rows.
        parts_.placement->set_island_components(records, height_mm);
        // The order must be read after the components are set, since only then does it describe
        // the new islands. The view was tested at the top.
        view->set_island_sequence_order(qt_text::to_json(parts_.placement->island_sequence_order()));
    }
    // The count is that of the islands found by the viewport, so the message is right without a
    // dock too.
    show_status(island_section_message(lang, height_mm, static_cast<int>(islands.size())), 6000);
}

// Needs an active model, because the next click picks one of its faces. With none, or with an
// empty path, the request is dropped without a message.
void PrintOrderUi::start_face_to_bed_selection() {
    Viewport* view = parts_.viewport;
    if (view == nullptr || !view->active_model_path || view->active_model_path->empty()) return;
    view->interaction().start_face_to_bed_selection();
    // One text in both languages.
    show_status(QStringLiteral("Щёлкните по грани модели, которую нужно установить на стол"), 6000);
}

void PrintOrderUi::show_status(const QString& text, int timeout_ms) {
    if (parts_.status_bar) parts_.status_bar->showMessage(text, timeout_ms);
}

// Called when the rows are reordered in the dock: the viewport gets the new order for its overlay,
// and the log records the same list.
void PrintOrderUi::update_island_sequence_order(const Json& components) {
    if (parts_.viewport) parts_.viewport->set_island_sequence_order(components);
    report_.log_event("ISLAND_PRINT_ORDER_CHANGED", {{"order", components}});
}

// Levels are only logged here; the viewport is not told.
void PrintOrderUi::update_island_sequence_levels(const Json& levels) {
    report_.log_event("ISLAND_PRINT_LEVELS_CHANGED", {{"levels", levels}});
}

// Meant to be called once, as repeated calls would stack the connections and each request would be
// handled and logged again.
void PrintOrderUi::connect_placement_dock() {
    using qt_support::guarded;
    using Dock = ui::PlacementDock;
    Dock* dock = parts_.placement;
    // Later vase changes reach the dock only through this handler.
    if (parts_.settings)
        connect(parts_.settings, &ui::SettingsDock::vase_mode_changed, this,
                guarded("on_mesh_vase_mode_changed", [this](bool enabled) { on_mesh_vase_mode_changed(enabled); }));
    // The vase connection above stands even without a dock; its handler tests for the dock itself
    // and still shows the message.
    if (dock == nullptr) return;
    connect(dock, &Dock::print_sequence_changed, this,
            guarded("on_print_sequence_changed", [this](const QString& mode) { on_print_sequence_changed(mode); }));
    connect(dock, &Dock::face_to_bed_requested, this,
            guarded("start_face_to_bed_selection", [this] { start_face_to_bed_selection(); }));
    connect(dock, &Dock::print_order_changed, this,
            guarded("apply_print_order", [this](const QStringList& paths) { apply_print_order(paths); }));
    connect(dock, &Dock::island_section_requested, this,
            guarded("show_island_sequence_section", [this](double height) { show_island_sequence_section(height); }));
    // The signal carries a QVariantList, while the viewport and the log take JSON, so the list is
    // converted once here for both.
    connect(dock, &Dock::island_order_changed, this, guarded("update_island_sequence_order", [this](const QVariantList& islands) {
                update_island_sequence_order(qt_text::to_json(islands));
            }));
    connect(dock, &Dock::island_levels_changed, this, guarded("update_island_sequence_levels", [this](const QVariantList& levels) {
                update_island_sequence_levels(qt_text::to_json(levels));
            }));
    // Straight to the viewport, no handler between.
    if (Viewport* view = parts_.viewport)
        connect(dock, &Dock::island_preview_clear_requested, view,
                guarded("clear_island_sequence_preview", [view] { view->clear_island_sequence_preview(); }));
}

}  // namespace murvane::main
