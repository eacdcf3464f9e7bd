/*
 * Mirrors, arranges and copies models, working from the document's placement records while the
 * scene lends geometry and bounds. Free functions work out footprints, rotation centres, the
 * arrangement route and new records; the controller methods gather the input, call the search or
 * packing code and hand the outcome to the history as one step, so one undo covers it. Pending
 * history is committed before that step is pushed, which keeps an unfinished edit out of it.
 * Arranging also writes the print order into the project settings. Requests from the placement
 * dock arrive through the connections made at the end.
 */
#include "units/placement_controller.h"
#include "document/project_document.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <set>
#include <vector>

#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "units/history_controller.h"
#include "gui_base/i18n.h"
#include "units/transform_sync.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "core/profile_manager.h"
#include "core/atomic_file.h"
#include "units/import_controller.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "units/report_service.h"

#include <QStatusBar>

namespace murvane::main {

namespace {

// Beyond these the exact triangle union is skipped for a hull of evenly spaced vertices.
constexpr std::size_t kExactFaceLimit = 2500;
// Passing either limit is enough: 2501 faces or 6001 vertices lead to the hull, while exactly 2500
// and 6000 stay with the triangles.
constexpr std::size_t kExactVertexLimit = 6000;
// An upper bound: a mesh with 5000 faces but 3000 vertices gives all 3000 to the hull.
constexpr std::size_t kHullSamples = 4000;

// Changes A to Z only and does not depend on the locale. Bytes of other UTF-8 characters pass
// through unchanged, and the unsigned parameter keeps them from turning negative in the
// comparison.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Projects the model onto the bed under the placement passed in, which need not be the one the
// scene shows; that is what lets a trial or a document record be measured. Contours become rings,
// small meshes a union of triangles, large ones a hull.
placement_geometry::Footprint mapped_geometry(const scene::SceneState& scene, const scene::SceneModel& model,
                                              const scene::ModelPlacementState& placement) {
    // A model without a kind takes the mesh path.
    if (lower(model.kind.value_or("")) == "dxf") {
        std::vector<std::vector<Point2>> rings;
        rings.reserve(model.contours.size());
        for (const Contour& contour : model.contours) {
            std::vector<Point2> ring;
            ring.reserve(contour.size());
            for (const Point2& p : contour) ring.push_back(scene.display_point_for_model(model, placement, p.x, p.y));
            rings.push_back(std::move(ring));
        }
        return placement_geometry::build_footprint_from_rings(rings);
    }
    const scene::PlacementTransform placed = scene::PlacementTransform::of(model, placement);
    const auto& vertices = model.vertices;
    const std::size_t n = vertices.size();
    const std::size_t f = model.faces.size();
    std::vector<Point2> points;
    if (f > kExactFaceLimit || n > kExactVertexLimit) {
        const std::size_t s = std::min(kHullSamples, n);
        // The step is fractional so that the samples reach across the whole vertex list. With
        // 10000 vertices it is 2.5, so the indices run 0, 2, 5, 7 and end at 9997. An empty mesh
        // gets 0 and skips the loop.
        const double step = s > 0 ? static_cast<double>(n) / static_cast<double>(s) : 0.0;
        points.reserve(s);
        for (std::size_t i = 0; i < s; ++i) {
            // The upper limit guards against floating-point rounding past the last vertex.
            // Subtracting 1 cannot wrap round, as the loop body runs only when there is a vertex.
            const auto index = std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(i) * step)));
            const auto& v = vertices[index];
            // All three coordinates enter the transform, but only X and Y of the result are kept:
            // the footprint is the view from above.
            const auto p = placed.apply(v[0], v[1], v[2]);
            points.push_back({p[0], p[1]});
        }
        return placement_geometry::build_footprint_from_triangles(points, {});
    }
    // One point per vertex in the same order, because the faces below refer to points by vertex
    // index. Dropping or merging points here would break those indices.
    points.reserve(n);
    for (const auto& v : vertices) {
        const auto p = placed.apply(v[0], v[1], v[2]);
        points.push_back({p[0], p[1]});
    }
    std::vector<placement_geometry::FaceIndices> faces;
    faces.reserve(f);
    for (const auto& face : model.faces) faces.push_back({face[0], face[1], face[2]});
    return placement_geometry::build_footprint_from_triangles(points, faces,
                                                              static_cast<long long>(kExactFaceLimit));
}

// Tries the real outline first and falls back to the bounding box when the outline is missing or
// empty. The bounds must belong to the same placement, otherwise the box would lie somewhere else.
// Null means that neither was usable, so callers have to test the result.
placement_geometry::Footprint footprint_of(const scene::SceneState& scene, const scene::SceneModel& model,
                                           const scene::ModelPlacementState& placement,
                                           const std::optional<scene::XYBounds>& display_bounds) {
    placement_geometry::Footprint geometry = mapped_geometry(scene, model, placement);
    if (geometry && !geos_wrap::is_empty(geometry.get())) return geometry;
    if (!display_bounds) return nullptr;
    const scene::XYBounds& b = *display_bounds;
    // A box with an infinite or NaN side has no usable area and is refused before it reaches the
    // geometry library.
    if (!std::isfinite(b.xmin) || !std::isfinite(b.ymin) || !std::isfinite(b.xmax) || !std::isfinite(b.ymax)) {
        return nullptr;
    }
    return placement_geometry::share(geos_wrap::make_box(b.xmin, b.ymin, b.xmax, b.ymax));
}

// Collects whatever boxes the model has and leaves the choice of centre to the search code. The
// moves come in as parameters because a trial placement can differ from the model's own.
Point2 origin_of(const scene::SceneModel& model, double move_x, double move_y,
                 const std::optional<scene::XYBounds>& display_bounds) {
    placement_search::OriginInput input;
    if (model.mesh_bounds) {
        const scene::Box3& m = *model.mesh_bounds;
        // The order is all minimums and then all maximums, not pairs per axis.
        input.mesh_bounds = {m.xmin, m.ymin, m.zmin, m.xmax, m.ymax, m.zmax};
    }
    if (model.bounds) input.bounds = {model.bounds->xmin, model.bounds->ymin, model.bounds->xmax, model.bounds->ymax};
    if (display_bounds) {
        const scene::XYBounds& d = *display_bounds;
        input.display_bounds = std::vector<double>{d.xmin, d.ymin, d.xmax, d.ymax};
    }
    input.offset_x = model.offset.x;
    input.offset_y = model.offset.y;
    input.user_move_x = move_x;
    input.user_move_y = move_y;
    const placement_search::Centre c = placement_search::model_rotation_origin_xy(input);
    return {c.x, c.y};
}

}  // namespace

// For the placement the model has now, with the bounds already stored on it.
placement_geometry::Footprint model_placement_footprint(const scene::SceneState& scene,
                                                        const scene::SceneModel& model) {
    return footprint_of(scene, model, scene::placement_state_of(model), model.display_bounds);
}

// For a placement that is not applied: the bounds are worked out for it, since those stored on the
// model describe another position.
placement_geometry::Footprint model_placement_footprint(const scene::SceneState& scene, const scene::SceneModel& model,
                                                        const scene::ModelPlacementState& placement) {
    return footprint_of(scene, model, placement, scene.model_display_bounds(model, placement));
}

// Uses the model's current moves and stored bounds; the overload below takes both from a given
// placement.
Point2 model_rotation_origin_xy(const scene::SceneModel& model) {
    return origin_of(model, model.user_move_x, model.user_move_y, model.display_bounds);
}

Point2 model_rotation_origin_xy(const scene::SceneState& scene, const scene::SceneModel& model,
                                const scene::ModelPlacementState& placement) {
    return origin_of(model, placement.move_x, placement.move_y, scene.model_display_bounds(model, placement));
}

// Everything but DXF counts, and so does a model with no kind, in line with the mesh path of the
// footprint code.
bool counts_as_three_dimensional(const scene::SceneModel& model) {
    return lower(model.kind.value_or("")) != "dxf";
}

// Footprints are used only if at least one model is a DXF, the sequence is not sequential and the
// totals stay small. The pointers must not be null. An empty list counts as all three-dimensional
// and so takes the fallback.
ArrangementRoute choose_arrangement_route(const std::vector<const scene::SceneModel*>& models,
                                          const std::string& print_sequence_mode) {
    constexpr std::size_t kModelLimit = 8;
    constexpr std::size_t kFaceLimit = 8000;
    constexpr std::size_t kVertexLimit = 12000;
    std::size_t faces = 0;
    std::size_t vertices = 0;
    bool all_three_dimensional = true;
    for (const scene::SceneModel* model : models) {
        faces += model->faces.size();
        vertices += model->vertices.size();
        all_three_dimensional = all_three_dimensional && counts_as_three_dimensional(*model);
    }
    // The limits apply to sums over all models, and a value equal to a limit still passes. A DXF
    // with two meshes of 3000 faces each stays on footprints at 6000; with 4500 each the sum of
    // 9000 goes to the fallback.
    if (all_three_dimensional || print_sequence_mode == "sequential" || models.size() > kModelLimit ||
        faces > kFaceLimit || vertices > kVertexLimit) {
        return ArrangementRoute::rectangular_fallback;
    }
    return ArrangementRoute::footprint;
}

// The packed models come first in their new order, then the others in their old one: packed c, a
// with a, b, c, d before gives c, a, b, d. No path from the old order is lost.
std::vector<std::string> arranged_print_order(const std::vector<std::string>& print_order,
                                              const std::vector<std::string>& before_order) {
    std::vector<std::string> order = print_order;
    const std::set<std::string> packed(print_order.begin(), print_order.end());
    for (const std::string& path : before_order) {
        if (!packed.contains(path)) order.push_back(path);
    }
    return order;
}

// Angle and shift are increments on top of the record, so a result must be added once; adding it
// twice would move the model twice as far.
void add_packing_result(scene::ModelPlacementState& state, const placement_geometry::PlacementResult& placed) {
    state.rotate_z += static_cast<double>(placed.angle_deg);
    state.move_x += placed.dx;
    state.move_y += placed.dy;
}

// Gives the first free numbered name, such as part_copy_1.stl and then part_copy_2.stl. The name
// is not reserved: the file has to be written before the next call, or the same path comes back.
std::filesystem::path next_copy_path(const std::filesystem::path& folder, const std::filesystem::path& source) {
    const std::string stem = source.stem().string();
    const std::string suffix = source.extension().string();
    for (long long n = 1;; ++n) {
        std::filesystem::path candidate = folder / (stem + "_copy_" + std::to_string(n) + suffix);
        std::error_code ec;
        // Looks at the link itself and not at its target, so a dangling link also counts as taken.
        // If the query fails, the name counts as free, and the loop ends instead of trying numbers
        // without end.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
    }
}

// A copy is shown even when its source is hidden. Rotation, scale and the other fields stay as in
// the source; only the path, the visibility and the two moves differ.
scene::ModelPlacementState copy_state(const scene::ModelPlacementState& source, const std::string& copy_path,
                                      double delta_x, double delta_y) {
    scene::ModelPlacementState state = source;
    state.path = copy_path;
    state.visible = true;
    state.move_x = source.move_x + delta_x;
    state.move_y = source.move_y + delta_y;
    return state;
}

QString placement_summary_text(const QString& language, const placement_search::ArrangementSummary& summary) {
    const QString text = i18n::t(language, QStringLiteral("placement_summary"));
    return QString::fromStdString(placement_search::fill_placement_summary(text.toStdString(), summary));
}

void PlacementController::mirror_selected_model(const QStringList& axes) {
    Viewport* view = parts_.viewport;
    if (!view) return;
    HistoryController& history = parts_.history;
    const std::vector<std::string> paths = history.selected_paths();
    if (paths.empty()) return;
    // Comes before the records are read, so that they include an edit still waiting to be
    // committed and the step starts from there.
    history.commit_pending_history();
    std::vector<std::string> letters;
    for (const QString& axis : axes) letters.push_back(axis.toStdString());
    // The flipped records are worked out from the document's; the scene follows the document.
    const PlacementStateMap before = history.recorded_states(paths);
    PlacementStateMap after;
    for (const auto& [path, state] : before.entries) after.set(path, scene::mirrored(*state, letters));
    // When nothing changed, no step is pushed and undo gets no empty entry; the refresh below
    // still runs.
    if (before != after) {
        const OptionalPath active = view->active_model_path;
        BatchStateStep step;
        step.before = before;
        // A copy and not a move, because the same map becomes the selection baseline at the end.
        step.after = after;
        step.active_before = active;
        step.active_after = active;
        history.push_history(HistoryAction{std::move(step)});
    }
    history.show_document();
    // The field signals are held back while the panel is refilled, so no transform step queues.
    parts_.transforms.refresh_placement_from_viewport();
    // The baselines follow the new state, so that the next edit is measured from the mirrored
    // placement and not from the one before it.
    history.set_transform_baseline(history.active_values());
    history.set_selection_baseline(std::move(after));
}


namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Working placements the rectangular arrangement tries out: the live scene is only asked where a
// model's geometry would lie, so no trial reaches what the operator sees.
class RecordFallbackScene : public FallbackScene {
public:
    // Both references are borrowed. The map belongs to the arranging method and is changed in
    // place, so whatever the fallback applies last is the result that method reads back.
    RecordFallbackScene(const scene::SceneState& scene, std::map<std::string, scene::ModelPlacementState>& states)
        : scene_(scene), states_(states) {}
    std::optional<scene::ModelPlacementState> model_state(const std::string& path) override {
        const auto found = states_.find(path);
        if (found == states_.end()) return std::nullopt;
        return found->second;
    }
    // A path without a record is ignored, so the map never gains models that were not chosen for
    // arranging.
    void apply_model_state(const std::string& path, const scene::ModelPlacementState& state) override {
        const auto found = states_.find(path);
        if (found != states_.end()) found->second = state;
    }
    // Measures the scene's geometry under the working record, so the answer follows each trial
    // even though the scene has not moved.
    std::optional<scene::XYBounds> display_bounds(const std::string& path) override {
        const auto found = states_.find(path);
        const scene::SceneModel* model = scene_.find_model(path);
        if (found == states_.end() || model == nullptr) return std::nullopt;
        return scene_.model_display_bounds(*model, found->second);
    }

private:
    const scene::SceneState& scene_;
    std::map<std::string, scene::ModelPlacementState>& states_;
};

std::vector<std::string> project_order(const ProjectDocument& document) {
    std::vector<std::string> order;
    for (const DocumentFile& row : document.files()) order.push_back(row.path.toStdString());
    return order;
}

// The project's rows in the given order as the document puts them: the listed paths first, once
// each, then the rows the order leaves out.
std::vector<std::string> rows_in_order(const std::vector<std::string>& rows, const std::vector<std::string>& order) {
    const std::set<std::string> listed(rows.begin(), rows.end());
    std::set<std::string> taken;
    std::vector<std::string> out;
    // For rows a, b, c and the order c, x, c, a the result is c, a, b: x is not a row, the second
    // c is refused by the set, and b follows in the loop below.
    for (const std::string& path : order)
        if (listed.contains(path) && taken.insert(path).second) out.push_back(path);
    const std::set<std::string> ordered(order.begin(), order.end());
    for (const std::string& path : rows)
        if (!ordered.contains(path)) out.push_back(path);
    return out;
}

}  // namespace

// Collects the visible models with their records, tries either footprint packing or the
// rectangular fallback on working copies, and then writes print order and placements back. The
// scene keeps its placements until the step is pushed, so an error return before that leaves the
// models where they were.
void PlacementController::auto_arrange_models(double distance, const QString& mode_text) {
    Viewport* view = parts_.viewport;
    if (view == nullptr) return;
    ProjectDocument& doc = parts_.document;
    const QString& lang = language_;
    std::vector<std::string> paths;
    std::vector<const scene::SceneModel*> models;
    // The document's records, worked on here and written back in one step; the scene only lends
    // the geometry it holds for them.
    std::map<std::string, scene::ModelPlacementState> states;
    for (const DocumentModel& record : doc.models()) {
        const scene::SceneModel* model = view->find_model(record.path);
        const std::optional<scene::ModelPlacementState> state = parts_.history.recorded_state(record.path);
        if (model == nullptr || !state) continue;
        // A record without a visibility flag counts as visible. Paths, models and states are
        // filled together, which is what lets the later lookups with at() find every path.
        if (state->visible.value_or(true) && view->model_display_bounds(*model, *state)) {
            paths.push_back(model->path);
            models.push_back(model);
            states.emplace(model->path, *state);
        }
    }
    // Without a model to place, the method says so in the status bar and in the error box and
    // leaves history and settings alone.
    if (models.empty()) {
        const QString text = i18n::t(lang, QStringLiteral("no_visible_models_arrange"));
        show_status(text, 8000);
        show_error(i18n::t(lang, QStringLiteral("auto_arrange_title")), text);
        return;
    }
    HistoryController& history = parts_.history;
    history.commit_pending_history();
    const OptionalPath active_before = history.active_path();
    // Reads the working records as they are at the moment of the call: the first call keeps the
    // state before arranging, the second the result. Both cover the same paths, so the two maps
    // can be compared.
    const auto states_now = [&] {
        PlacementStateMap map;
        for (const std::string& path : paths) map.set(path, states.at(path));
        return map;
    };
    const PlacementStateMap before = states_now();
    const std::vector<std::string> before_order = project_order(doc);
    // An empty mode text stands for centring.
    const std::string mode = mode_text.isEmpty() ? std::string("center") : mode_text.toStdString();
    const project_settings::PlacementSettings& chosen = doc.settings().placement;
    const std::string sequence = chosen.print_sequence_mode;
    const bool auto_rotate = chosen.auto_rotate;
    const scene::BedExtents bed = view->bed_extents();
    // The slice's head check uses the same printer values: a model counted on the bed passes it.
    const print_sequence::HeadClearance head = active_head_clearance();
    const scene::BedExtents usable = head_clear_bed(bed, head);
    // A zero or inverted range on either axis means that the head's clearance uses up the whole
    // bed.
    const bool usable_area = usable.xmax > usable.xmin && usable.ymax > usable.ymin;

    // A failure of the geometry library names the models, never the library's own text.
    const auto arrange_failed = [&](const std::exception& error) {
        QString message = QString::fromUtf8(error.what());
        QString text;
        if (geometry_backend::is_library_failure(error)) {
            QStringList names;
            for (const std::string& path : paths) names << qs(std::filesystem::path(path).filename().string());
            text = i18n::t(lang, QStringLiteral("auto_arrange_geometry_failed"))
                       .replace(QStringLiteral("{models}"), names.join(QStringLiteral(", ")));
            message = text;
        } else {
            text = i18n::t(lang, QStringLiteral("auto_arrange_failed")).replace(QStringLiteral("{error}"), message);
        }
        parts_.report.log_event("AUTO_ARRANGE_ERROR", json_io::Json{{"error", message.toStdString()}});
        show_error(i18n::t(lang, QStringLiteral("auto_arrange_title")), text);
    };

    std::vector<placement_geometry::PlacementItem> items;
    try {
        // Items are filled only on the footprint route. The list staying empty is the signal for
        // the rectangular fallback further down.
        if (choose_arrangement_route(models, sequence) == ArrangementRoute::footprint) {
            std::map<std::string, int> order_index;
            // Each path keeps the index of its first row, since emplace does not overwrite.
            for (std::size_t i = 0; i < before_order.size(); ++i) order_index.emplace(before_order[i], static_cast<int>(i));
            for (const scene::SceneModel* model : models) {
                const scene::ModelPlacementState& state = states.at(model->path);
                placement_geometry::Footprint footprint = model_placement_footprint(*view, *model, state);
                // A model without an outline is left out of the packing and keeps its record. If
                // this happens to all of them, the list stays empty and the fallback takes over.
                if (!footprint) continue;
                const Point2 origin = model_rotation_origin_xy(*view, *model, state);
                const auto found = order_index.find(model->path);
                // A model missing from the project rows sorts behind the listed ones: with five
                // rows numbered 0 to 4 it gets 5.
                items.push_back({model->path, footprint, origin.x, origin.y,
                                 found != order_index.end() ? found->second : static_cast<int>(order_index.size())});
            }
        }
    } catch (const std::exception& error) {
        arrange_failed(error);
        return;
    }

    std::vector<std::string> new_order;
    placement_search::ArrangementSummary summary;
    std::vector<std::string> inside_paths;
    if (items.empty()) {
        FallbackRequest request;
        request.paths = paths;
        request.distance = distance;
        request.mode = mode;
        request.sequential = sequence == "sequential";
        request.head = head;
        request.auto_rotate = auto_rotate;
        request.bed = bed;
        // Works directly on the states map, so no copying back is needed after the run.
        RecordFallbackScene working(*view, states);
        const FallbackOutcome outcome = run_rectangular_fallback(working, request);
        // With an empty route the new order stays empty, which further down means that the old
        // order is kept.
        if (!outcome.route.empty()) new_order = arranged_print_order(outcome.route, before_order);
        summary = outcome.summary;
        inside_paths = outcome.inside_paths;
    } else {
        placement_geometry::PackingResult result;
        try {
            show_status(i18n::t(lang, QStringLiteral("placement_running")));
            // A head wider than the bed leaves no model on it; the packer still lays them out.
            const scene::BedExtents& area = usable_area ? usable : bed;
            // A negative distance is raised to 0, so the packer is never asked to let models
            // overlap by a negative gap.
            result = placement_geometry::pack_footprints(items, {area.xmin, area.ymin, area.xmax, area.ymax},
                                                         std::max(0.0, distance), mode, auto_rotate);
        } catch (const std::exception& error) {
            arrange_failed(error);
            return;
        }
        // The packer returns changes by key; they are added to the working records, and a key
        // without a record is passed over.
        for (const auto& placed : result.placements) {
            const auto found = states.find(placed.key);
            if (found != states.end()) add_packing_result(found->second, placed);
        }
        if (!result.print_order.empty()) new_order = arranged_print_order(result.print_order, before_order);
        summary = {result.occupancy_percent, result.inside_count, result.total_count, result.estimated_travel_mm};
        for (const auto& placed : result.placements) {
            // Without a usable area the packer judged against the full bed, so its inside flags
            // say nothing about the head and are not taken over.
            if (placed.inside_bed && usable_area) inside_paths.push_back(placed.key);
        }
        // Overrides the packer's count for the same reason.
        if (!usable_area) summary.inside_count = 0;
    }
    // The bed holds a model only within the work height too: a taller one is cut when sliced.
    for (const std::string& path : inside_paths) {
        const auto found = std::find_if(models.begin(), models.end(),
                                        [&path](const scene::SceneModel* model) { return model->path == path; });
        // Stops before the count could fall below zero.
        if (found == models.end() || summary.inside_count <= 0) continue;
        // Uses the arranged record and not the scene's placement, which still is the old one at
        // this point.
        const std::optional<scene::Box3> box = view->model_world_bounds_3d(**found, states.at(path));
        // The tolerance absorbs rounding: with a height of 200 a top at 200.0000005 still counts,
        // while one at 200.1 lowers the count by one.
        if (box && (box->zmin < -1e-6 || box->zmax > view->table_size[2] + 1e-6)) --summary.inside_count;
    }

    // The arranged print order is the project's; the dock shows it from the document.
    if (!new_order.empty()) {
        // Changes one field in a copy of the settings and sets the whole back, so the other
        // settings stay. The signal comes after the write, so a listener that reads the document
        // finds the new order.
        project_settings::ProjectSettings settings = doc.settings();
        settings.placement.print_order = new_order;
        doc.set_settings(settings);
        emit print_order_set();
    }
    PlacementStateMap after = states_now();
    // The project rows follow the print order but remain the same set: paths that are not rows are
    // dropped and left-out rows go to the end.
    const std::vector<std::string> after_order =
        new_order.empty() ? before_order : rows_in_order(before_order, new_order);
    // Moved models or changed rows alone are each enough for a step; with neither, undo gets no
    // empty entry.
    if (!(before == after) || before_order != after_order) {
        // One write of the document; the scene and the list follow it.
        BatchStateStep step;
        step.before = before;
        step.after = std::move(after);
        step.before_order = before_order;
        step.after_order = after_order;
        step.active_before = active_before;
        step.active_after = active_before;
        history.push_history(HistoryAction{std::move(step)});
    }
    history.activate_model_quiet(active_before);
    // Reported even when nothing moved, as the figures describe the arrangement and not the
    // change.
    update_placement_summary(summary);
}

// Copies the selected models as a group, count being the total including the originals. Each pass
// finds one free rectangle for the whole group, copies the files, loads them and shifts their
// records by the same amount. All copies go into one history step.
void PlacementController::copy_selected_model(int count) {
    Viewport* view = parts_.viewport;
    if (view == nullptr) return;
    std::vector<std::string> selected = view->selected_model_paths_in_order();
    // With nothing selected, the active model is copied.
    if (selected.empty() && view->active_model_path && !view->active_model_path->empty())
        selected.push_back(*view->active_model_path);
    std::vector<std::string> sources;
    for (const std::string& path : selected) {
        std::error_code ec;
        // The copy is made from the file on disk, so a model whose file has gone cannot be a
        // source, even if the scene still holds it.
        if (std::filesystem::is_regular_file(path, ec) && view->has_model(path)) sources.push_back(path);
    }
    if (sources.empty()) return;
    HistoryController& history = parts_.history;
    history.commit_pending_history();
    // The free space is found among the bounds of the models as the document places them.
    history.show_document();

    std::vector<scene::XYBounds> source_bounds;
    for (const std::string& path : sources)
        if (const scene::SceneModel* model = view->find_model(path); model && model->display_bounds)
            source_bounds.push_back(*model->display_bounds);
    if (source_bounds.empty()) return;
    // Records are taken once, before any copying, so each copy is offset from its source and not
    // from the copy made before it.
    std::map<std::string, scene::ModelPlacementState> states;
    for (const std::string& path : sources) {
        if (auto state = history.recorded_state(path)) states.emplace(path, *state);
    }
    // The smallest box around all the sources. It starts from the first one and not from zeros,
    // which would pull the bed's origin into the group.
    scene::XYBounds group = source_bounds.front();
    for (const scene::XYBounds& b : source_bounds) {
        group = {std::min(group.xmin, b.xmin), std::min(group.ymin, b.ymin), std::max(group.xmax, b.xmax),
                 std::max(group.ymax, b.ymax)};
    }
    // At least 1 in each direction, so a flat or single-line drawing still asks for a rectangle
    // with an area. The centre below uses the true bounds.
    const double group_width = std::max(1.0, group.xmax - group.xmin);
    const double group_height = std::max(1.0, group.ymax - group.ymin);
    const double group_cx = (group.xmin + group.xmax) / 2.0;
    const double group_cy = (group.ymin + group.ymax) / 2.0;
    const double gap = parts_.placement != nullptr ? parts_.placement->record().distance : 50.0;
    const std::string mode =
        parts_.placement != nullptr ? parts_.placement->placement_mode().toStdString() : std::string("center");
    // The visible sources are in this list as well, which keeps the copies from being laid over
    // them.
    std::vector<placement_search::Rect> occupied;
    for (const DocumentModel& record : parts_.document.models()) {
        const scene::SceneModel* model = view->find_model(record.path);
        const std::optional<scene::ModelPlacementState> state = history.recorded_state(record.path);
        if (model && state && state->visible.value_or(true) && model->display_bounds) {
            const auto& b = *model->display_bounds;
            occupied.push_back({b.xmin, b.ymin, b.xmax, b.ymax});
        }
    }
    const std::filesystem::path folder = parts_.user_data_root / "project_copies";
    std::filesystem::create_directories(folder);
    // A count of 3 means two new copies; 1 or less means none.
    const int copies_to_create = std::max(0, count - 1);
    if (copies_to_create <= 0) return;
    const OptionalPath active_before = history.active_path();
    const scene::BedExtents bed = view->bed_extents();
    std::vector<HistoryModelRecord> records;
    std::vector<std::string> last_group_paths;
    std::optional<std::string> failure;
    try {
        for (int g = 0; g < copies_to_create; ++g) {
            const auto target = placement_search::find_free_placement({bed.xmin, bed.xmax, bed.ymin, bed.ymax},
                                                                       group_width, group_height, gap, mode, occupied);
            // One shift for the whole group keeps the distances between its models: with the
            // group's centre at 100 and the target's at 250, each copy moves by 150.
            const double dx = target.center_x - group_cx;
            const double dy = target.center_y - group_cy;
            std::vector<std::string> group_paths;
            for (const std::string& source : sources) {
                const auto state = states.find(source);
                if (state == states.end()) continue;
                const std::filesystem::path copy = next_copy_path(folder, source);
                // The file must exist before the scene is asked to load it, and also before the
                // next name is sought, which goes by existing files.
                atomic_file::copy_with_times(source, copy);
                const std::string copy_path = copy.string();
                parts_.document.add_file(qs(copy_path));
                view->add_model_file(copy_path, false);
                // A copy the scene could not load loses its list row again, and the loop goes on
                // with the next source.
                if (!view->has_model(copy_path)) {
                    parts_.document.remove_file(qs(copy_path));
                    continue;
                }
                // The copy's record from the source's; the scene reads its geometry and follows.
                const scene::ModelPlacementState placed = copy_state(state->second, copy_path, dx, dy);
                // The document gets the record first; the scene is then placed to match it.
                parts_.document.update_models({with_placement(document_model_at(copy_path), placed)});
                history.place_as_recorded(copy_path, placed);
                // Taken after the placement, so the stored record holds the copy's final position.
                if (auto record = history.snapshot_model_record(copy_path)) records.push_back(std::move(*record));
                group_paths.push_back(copy_path);
            }
            // A pass in which no copy succeeded does not block its rectangle, so the place stays
            // free for the next pass.
            if (!group_paths.empty()) {
                occupied.push_back(target.rect);
                // Only the last group is kept, as it becomes the selection.
                last_group_paths = std::move(group_paths);
            }
        }
    } catch (const std::exception& error) {
        // The copies already made stay: record them so one undo removes them, then report.
        failure = error.what();
    }
    if (!records.empty() || !last_group_paths.empty()) {
        if (!last_group_paths.empty()) {
            view->select_models(last_group_paths);
            parts_.import.select_model_from_viewport(qs(last_group_paths.back()));
        }
        AddModelsStep step;
        step.records = std::move(records);
        step.active_before = active_before;
        // Reads the records from the step, because the local list has been moved from just above.
        step.active_after = step.records.empty() ? std::string() : step.records.back().path;
        history.push_history(HistoryAction{std::move(step)});
        // The selection has changed to the new copies, so the baseline is taken again for them.
        history.set_selection_baseline(history.recorded_states(history.selected_paths()));
    }
    // Shown last, after the copies that succeeded have been recorded.
    if (failure) show_error(i18n::t(language_, QStringLiteral("copy_model")), QString::fromStdString(*failure));
}

print_sequence::HeadClearance PlacementController::active_head_clearance() {
    // Any trouble reading the chosen printer counts as an empty profile: an envelope of zeros.
    try {
        if (!parts_.manager) return {};
        // Loads the printer named in the document on each call and keeps nothing here, so another
        // choice counts from the next arrangement.
        const json_io::Json profile =
            parts_.manager->load("printer", parts_.document.profile(QStringLiteral("printer")).toStdString());
        return print_sequence::HeadClearance::from_profile(profile);
    } catch (const std::exception&) {
        return {};
    }
}

void PlacementController::update_placement_summary(const placement_search::ArrangementSummary& summary) {
    const QString text = placement_summary_text(language_, summary);
    if (parts_.placement != nullptr) parts_.placement->set_placement_summary(text);
    // Also shown for 10 seconds in the status bar, so the result can be seen without a dock.
    show_status(text, 10000);
}

void PlacementController::show_error(const QString& title, const QString& text) const {
    // The handler is optional; without one the error is not shown.
    if (parts_.show_error) parts_.show_error(title, text);
}

void PlacementController::show_status(const QString& text, int timeout_ms) const {
    // In Qt a timeout of 0 keeps the message until another replaces it.
    if (parts_.status_bar) parts_.status_bar->showMessage(text, timeout_ms);
}

// Call it once: the slots are lambdas, so a second call would add further connections and run each
// request twice. Passing the controller as context ends the connections when it is destroyed, so
// the captured pointer does not outlive it.
void PlacementController::connect_dock_requests() {
    using qt_support::guarded;
    ui::PlacementDock* dock = parts_.placement;
    if (dock == nullptr) return;
    using Dock = ui::PlacementDock;
    connect(dock, &Dock::copy_requested, this, guarded("copy_selected_model", [this](int count) { copy_selected_model(count); }));
    connect(dock, &Dock::mirror_requested, this,
            guarded("mirror_selected_model", [this](const QStringList& axes) { mirror_selected_model(axes); }));
    connect(dock, &Dock::placement_requested, this, guarded("auto_arrange_models", [this](double distance, const QString& mode) {
                auto_arrange_models(distance, mode);
            }));
}

}  // namespace murvane::main
