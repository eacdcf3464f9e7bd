#include "units/transform_sync.h"

#include "units/history_controller.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "units/import_controller.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "units/report_service.h"
#include "scene/viewport.h"
#include "ui/right_panel.h"

namespace murvane::main {

using i18n::t;

namespace {
constexpr double SCALE_EPSILON = 1e-09;
// The smallest size the size fields show with their two decimals.
constexpr double SIZE_FIELD_MIN_MM = 0.01;
// The size fields' range for a model without an extent on the axis (a drawing's height).
constexpr double SIZE_FIELD_MAX_MM = 1000000.0;

QDoubleSpinBox* scale_field(ui::PlacementDock& dock, int axis) {
    return axis == 0 ? dock.scale_x : axis == 1 ? dock.scale_y : dock.scale_z;
}
QDoubleSpinBox* size_field(ui::PlacementDock& dock, int axis) {
    return axis == 0 ? dock.size_x : axis == 1 ? dock.size_y : dock.size_z;
}
int axis_index(char axis) { return axis == 'x' ? 0 : axis == 'y' ? 1 : 2; }
}  // namespace

std::optional<std::array<double, 3>> model_base_dimensions(const scene::SceneModel& model) {
    if (const auto& b = model.mesh_bounds)
        return std::array<double, 3>{std::abs(b->xmax - b->xmin), std::abs(b->ymax - b->ymin), std::abs(b->zmax - b->zmin)};
    if (const auto& b = model.bounds)
        return std::array<double, 3>{std::abs(b->xmax - b->xmin), std::abs(b->ymax - b->ymin), 0.0};
    return std::nullopt;
}

QString transform_tool_for_id(int tool_id) {
    switch (tool_id) {
        case 0: return QStringLiteral("move");
        case 1: return QStringLiteral("rotate");
        case 2: return QStringLiteral("scale");
        default: return QStringLiteral("select");
    }
}

namespace {

PlacementStateMap state_map(const std::vector<std::pair<std::string, scene::ModelPlacementState>>& states) {
    PlacementStateMap map;
    for (const auto& [path, state] : states) map.set(path, state);
    return map;
}

}  // namespace

TransformSync::TransformSync(const TransformParts& parts, const QString& language, QObject* parent)
    : QObject(parent), parts_(parts), language_(language) {
    transform_update_timer = new QTimer(this);
    transform_update_timer->setSingleShot(true);
    transform_update_timer->setInterval(TRANSFORM_APPLY_DELAY_MS);
}

void TransformSync::on_viewport_transform_changed() {
    Viewport* view = parts_.viewport;
    ui::PlacementDock* dock = parts_.placement;
    if (!view || !dock) return;
    const scene::ModelTransformValues now = view->active_model_transform_values();
    const scene::ModelTransformValues old = parts_.history.transform_baseline().value_or(now);
    {
        const QSignalBlocker b0(dock->move_x), b1(dock->move_y), b2(dock->move_z), b3(dock->rotate_x),
            b4(dock->rotate_y), b5(dock->rotate_z), b6(dock->scale_x), b7(dock->scale_y), b8(dock->scale_z);
        dock->set_transform_values(now[0], now[1], now[2], now[3], now[4], now[5], now[6], now[7], now[8]);
    }
    PlacementStateMap states = state_map(view->selected_model_states());
    if (states.size() > 1) {
        const PlacementStateMap before = parts_.history.selection_baseline().value_or(states);
        parts_.history.queue_selected_transform_history(before, states);
        parts_.history.set_selection_baseline(std::move(states));
    } else {
        parts_.history.queue_transform_history(old, now);
        parts_.history.set_selection_baseline(std::move(states));
    }
    parts_.history.set_transform_baseline(now);
    sync_model_size_fields();
    refresh_active_mesh_diagnostic();
}

void TransformSync::update_model_transform_from_placement() {
    // The form acts on every selected model.
    ui::PlacementDock* dock = parts_.placement;
    Viewport* view = parts_.viewport;
    if (!view || !dock) return;
    // Read before anything changes: the first form edit records its step.
    const scene::ModelTransformValues old = parts_.history.transform_baseline().value_or(view->active_model_transform_values());
    const PlacementStateMap before = state_map(view->selected_model_states());
    view->set_selected_models_transform(dock->move_x->value(), dock->move_y->value(), dock->move_z->value(),
                                        dock->rotate_x->value(), dock->rotate_y->value(), dock->rotate_z->value(),
                                        dock->scale_x->value(), dock->scale_y->value(), dock->scale_z->value());
    const scene::ModelTransformValues applied = view->active_model_transform_values();
    PlacementStateMap after = state_map(view->selected_model_states());
    if (after.size() > 1) {
        parts_.history.queue_selected_transform_history(before, after);
        parts_.history.set_selection_baseline(std::move(after));
    } else {
        parts_.history.queue_transform_history(old, applied);
        parts_.history.set_selection_baseline(std::move(after));
    }
    parts_.history.set_transform_baseline(applied);
    sync_model_size_fields();
    refresh_active_mesh_diagnostic();
}

void TransformSync::refresh_active_mesh_diagnostic() {
    Viewport* view = parts_.viewport;
    if (!view || !view->active_model_path) return;
    const std::string path = *view->active_model_path;
    try {
        parts_.import.update_mesh_diagnostic_panel(qt_text::from_std(path));
    } catch (const std::exception& error) {
        parts_.report.log_event("MESH_DIAGNOSTIC_REFRESH_FAILED", {{"path", path}, {"error", std::string(error.what())}});
    }
}

void TransformSync::refresh_placement_from_viewport() {
    ui::PlacementDock* dock = parts_.placement;
    Viewport* view = parts_.viewport;
    if (!dock || !view) return;
    const scene::ModelTransformValues v = view->active_model_transform_values();
    dock->set_transform_values(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    sync_model_size_fields();
}

void TransformSync::center_model_on_bed() {
    change_active_model_as_one_step([](Viewport& view) { view.center_model_on_bed(); });
}

void TransformSync::reset_model_transform() {
    change_active_model_as_one_step([](Viewport& view) { view.reset_model_transform(); });
}

void TransformSync::change_active_model_as_one_step(const std::function<void(Viewport&)>& change) {
    Viewport* view = parts_.viewport;
    if (!view || !view->active_model_path || view->active_model_path->empty()) return;
    const std::string path = *view->active_model_path;
    HistoryController& history = parts_.history;
    // A pending merged edit becomes a step of its own before this one.
    history.commit_pending_history();
    const auto before = view->model_state(path);
    {
        const HistoryController::ApplyingScope applying(history);
        change(*view);
        refresh_placement_from_viewport();
        history.set_transform_baseline(view->active_model_transform_values());
    }
    const auto after = view->model_state(path);
    if (!before || !after || *before == *after) return;
    BatchStateStep step;
    step.before.set(path, *before);
    step.after.set(path, *after);
    step.active_before = path;
    step.active_after = path;
    history.push_history(HistoryAction{std::move(step)});
}

void TransformSync::on_uniform_scale_toggled(bool checked) {
    if (parts_.viewport) parts_.viewport->set_uniform_scale_mode(checked);
    if (checked && parts_.placement) sync_uniform_scale('x', parts_.placement->scale_x->value());
}

void TransformSync::sync_uniform_scale(char, double value) {
    ui::PlacementDock* dock = parts_.placement;
    if (!dock || !dock->uniform_scale->isChecked()) return;
    for (int axis = 0; axis < 3; ++axis) {
        QDoubleSpinBox* field = scale_field(*dock, axis);
        if (std::abs(field->value() - value) > SCALE_EPSILON) {
            const QSignalBlocker block(field);
            field->setValue(value);
        }
    }
    update_model_transform_from_placement();
}

std::optional<std::array<double, 3>> TransformSync::active_model_base_dimensions() const {
    Viewport* view = parts_.viewport;
    if (!view || !view->active_model_path) return std::nullopt;
    const scene::SceneModel* model = view->find_model(*view->active_model_path);
    if (!model) return std::nullopt;
    return model_base_dimensions(*model);
}

void TransformSync::sync_model_size_fields() {
    ui::PlacementDock* dock = parts_.placement;
    const auto base = active_model_base_dimensions();
    if (!dock || !base) return;
    for (int axis = 0; axis < 3; ++axis) {
        QDoubleSpinBox* field = size_field(*dock, axis);
        const double extent = (*base)[static_cast<std::size_t>(axis)];
        const double value = extent * scale_field(*dock, axis)->value();
        const QSignalBlocker block(field);
        // A size is a scale of this model: the field takes exactly the sizes the scale range
        // gives, so it never shows a size that is not in force and refuses one that cannot be.
        if (extent > SCALE_EPSILON) field->setRange(std::max(SIZE_FIELD_MIN_MM, extent * SIZE_SCALE_MIN), extent * SIZE_SCALE_MAX);
        else field->setRange(0.0, SIZE_FIELD_MAX_MM);
        field->setValue(value > 0 ? std::max(field->minimum(), value) : 0.0);
    }
    dock->size_z->setEnabled(dock->size_z->value() > 0);
    dock->size_x->setEnabled(true);
    dock->size_y->setEnabled(true);
}

void TransformSync::apply_model_size_axis(char axis_name) {
    ui::PlacementDock* dock = parts_.placement;
    const auto base = active_model_base_dimensions();
    const int axis = axis_index(axis_name);
    if (!dock || !base || (*base)[static_cast<std::size_t>(axis)] <= SCALE_EPSILON) return;
    const double scale = std::max(SIZE_SCALE_MIN, size_field(*dock, axis)->value() / (*base)[static_cast<std::size_t>(axis)]);
    scale_field(*dock, axis)->setValue(scale);  // signals live: the uniform scale follows
    if (dock->uniform_scale->isChecked()) {
        for (int other = 0; other < 3; ++other) {
            if (other == axis) continue;
            const QSignalBlocker block(scale_field(*dock, other));
            scale_field(*dock, other)->setValue(scale);
        }
    }
    update_model_transform_from_placement();
}

void TransformSync::set_transform_tool(int tool_id) {
    Viewport* view = parts_.viewport;
    const bool active = view && view->active_model_path.has_value() && !view->active_model_path->empty();
    const QString tool = active ? transform_tool_for_id(tool_id) : QStringLiteral("select");
    if (view) view->set_transform_tool(tool.toStdString());
    if (parts_.placement) {
        parts_.placement->set_transform_tool(tool);
        parts_.placement->set_model_selected(active);
    }
    const char* key = tool == QLatin1String("move")     ? "tool_move"
                      : tool == QLatin1String("rotate") ? "tool_rotate"
                      : tool == QLatin1String("scale")  ? "tool_scale"
                                                        : "status_ready";
    show_status(t(language_, QString::fromLatin1(key)));
}

void TransformSync::reset_transform_tool() {
    if (QButtonGroup* group = parts_.placement->tool_group) {
        group->setExclusive(false);
        for (QPushButton* button : {parts_.placement->move_tool_button, parts_.placement->rotate_tool_button, parts_.placement->scale_tool_button})
            if (button) button->setChecked(false);
        group->setExclusive(true);
    }
    if (parts_.viewport) parts_.viewport->set_transform_tool("select");
    if (parts_.placement) parts_.placement->set_transform_tool(QStringLiteral("select"));
}

void TransformSync::reset_camera() {
    if (parts_.viewport) {
        parts_.viewport->reset_camera();
        parts_.viewport->update();
    }
    show_status(t(language_, QStringLiteral("reset_camera")));
}

void TransformSync::show_status(const QString& text) {
    if (parts_.status_bar) parts_.status_bar->showMessage(text);
}

// ---- wiring ----

void TransformSync::connect_viewport() {
    using qt_support::guarded;
    Viewport* view = parts_.viewport;
    if (view == nullptr) return;
    connect(view, &scene::Scene3D::transform_changed, this,
            guarded("on_viewport_transform_changed", [this] { on_viewport_transform_changed(); }));
    connect(view, &scene::Scene3D::context_center_model, this,
            guarded("center_model_on_bed", [this] { center_model_on_bed(); }));
    connect(view, &scene::Scene3D::context_reset_transform, this,
            guarded("reset_model_transform", [this] { reset_model_transform(); }));
}

void TransformSync::connect_placement_dock() {
    using qt_support::guarded;
    ui::PlacementDock* dock = parts_.placement;
    QTimer* timer = transform_update_timer;
    connect(dock, &ui::PlacementDock::tool_changed, this,
            guarded("set_transform_tool", [this](int tool_id) { set_transform_tool(tool_id); }));
    const auto apply = [this] { update_model_transform_from_placement(); };
    connect(timer, &QTimer::timeout, this, guarded("update_model_transform_from_placement", apply));
    // Every change starts the single-shot timer afresh: a burst is applied once, 25 ms after its
    // last change; finishing an edit applies at once and leaves a pending timer running.
    const QDoubleSpinBox* const fields[] = {dock->move_x,   dock->move_y,   dock->move_z,
                                            dock->rotate_x, dock->rotate_y, dock->rotate_z,
                                            dock->scale_x,  dock->scale_y,  dock->scale_z};
    for (const QDoubleSpinBox* field : fields)
        connect(field, &QDoubleSpinBox::valueChanged, timer, [timer] { timer->start(); });
    for (const QDoubleSpinBox* field : fields)
        connect(field, &QDoubleSpinBox::editingFinished, this,
                guarded("update_model_transform_from_placement", apply));
    connect(dock->uniform_scale, &QCheckBox::toggled, this,
            guarded("on_uniform_scale_toggled", [this](bool checked) { on_uniform_scale_toggled(checked); }));
    // Second receivers of the scale fields, after the timer restart; each bound to its own letter.
    for (auto [field, axis] : {std::pair{dock->scale_x, 'x'}, std::pair{dock->scale_y, 'y'}, std::pair{dock->scale_z, 'z'}})
        connect(field, &QDoubleSpinBox::valueChanged, this,
                guarded("sync_uniform_scale", [this, axis = axis](double value) { sync_uniform_scale(axis, value); }));
    for (auto [field, axis] : {std::pair{dock->size_x, 'x'}, std::pair{dock->size_y, 'y'}, std::pair{dock->size_z, 'z'}})
        connect(field, &QDoubleSpinBox::editingFinished, this,
                guarded("apply_model_size_axis", [this, axis = axis] { apply_model_size_axis(axis); }));
    connect(dock->center_button, &QPushButton::clicked, this,
            guarded("center_model_on_bed", [this] { center_model_on_bed(); }));
    connect(dock->reset_transform_button, &QPushButton::clicked, this,
            guarded("reset_model_transform", [this] { reset_model_transform(); }));
    connect(dock->reset_camera_button, &QPushButton::clicked, this,
            guarded("reset_camera", [this] { reset_camera(); }));
}

}  // namespace murvane::main
