// The placement dock's behaviour: mode switching, order lists, island levels, tool panels,
// printer setters and captions. Provisional forms: the mode-button styling, the island order
// matching and the caption pass are kept simple until their own units replace them.
#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QFormLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/format_import.h"
#include "core/pynum.h"
#include "qt_ui/i18n.h"
#include "qt_ui/qt_text.h"
#include "ui/common_widgets.h"
#include "ui/help_widgets.h"
#include "ui/right_panel.h"

namespace murvane::ui {

using i18n::t;

namespace {

constexpr double kSameHeight = 1e-6;

QString pick(const QString& lang, const char* ru, const char* en) {
    return QString::fromUtf8(lang == QStringLiteral("ru") ? ru : en);
}

QString file_name_of(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

// The centre of an island record; unreadable centres count as the origin.
std::pair<double, double> island_center(const QVariant& island) {
    const QVariantList center = island.toMap().value(QStringLiteral("center")).toList();
    if (center.size() < 2) return {0.0, 0.0};
    bool ok_x = false, ok_y = false;
    const double x = center[0].toDouble(&ok_x), y = center[1].toDouble(&ok_y);
    if (!ok_x || !ok_y || !std::isfinite(x) || !std::isfinite(y)) return {0.0, 0.0};
    return {x, y};
}

// Islands renumbered 1..n in list order.
QVariantList renumbered(const QVariantList& islands) {
    QVariantList out;
    int id = 1;
    for (const QVariant& island : islands) {
        QVariantMap record = island.toMap();
        record.insert(QStringLiteral("id"), id++);
        out << record;
    }
    return out;
}

// New islands in the manual order of the previous ones: each previous island takes the nearest
// unused new one; the rest follow in their given order.
QVariantList keep_manual_order(const QVariantList& components, const QVariantList& previous) {
    std::vector<bool> used(components.size(), false);
    QVariantList out;
    for (const QVariant& old_island : previous) {
        const auto [ox, oy] = island_center(old_island);
        int best = -1;
        double best_distance = 0.0;
        for (int i = 0; i < components.size(); ++i) {
            if (used[i]) continue;
            const auto [x, y] = island_center(components[i]);
            const double d = std::hypot(x - ox, y - oy);
            if (best < 0 || d < best_distance) {
                best = i;
                best_distance = d;
            }
        }
        if (best < 0) break;
        used[best] = true;
        out << components[best];
    }
    for (int i = 0; i < components.size(); ++i)
        if (!used[i]) out << components[i];
    return out;
}

void set_row_visible(QLabel* label, bool visible) {
    QWidget* parent = label->parentWidget();
    if (parent && parent->objectName() == QStringLiteral("helpLabelContainer")) parent->setVisible(visible);
    else label->setVisible(visible);
}

}  // namespace

// ---- print sequence ----

QString PlacementDock::print_sequence_mode() const {
    return _print_sequence_mode_value.isEmpty() ? QStringLiteral("by_layer") : _print_sequence_mode_value;
}

int PlacementDock::print_sequence_batch_layers() const { return std::max(1, sequence_batch_layers->value()); }

namespace {
void apply_mode_visibility(PlacementDock& dock, const QString& mode) {
    const bool order = mode == QStringLiteral("sequential") || mode == QStringLiteral("batched");
    dock.sequence_order_list->setVisible(order);
    dock.sequence_up_button->setVisible(order);
    dock.sequence_down_button->setVisible(order);
    dock.sequence_batch_label->setVisible(mode == QStringLiteral("batched"));
    dock.sequence_batch_layers->setVisible(mode == QStringLiteral("batched"));
    dock.island_section_host->setVisible(mode == QStringLiteral("islands"));
}

void check_mode_button(PlacementDock& dock, const QString& mode) {
    const std::pair<QPushButton*, const char*> buttons[] = {{dock.sequence_by_layer, "by_layer"},
                                                            {dock.sequence_sequential, "sequential"},
                                                            {dock.sequence_batched, "batched"},
                                                            {dock.sequence_islands, "islands"}};
    for (const auto& [button, key] : buttons) {
        const QSignalBlocker blocker(button);
        button->setChecked(mode == QLatin1String(key));
    }
}
}  // namespace

void PlacementDock::set_print_sequence_mode(const QString& mode_in, bool emit_signal) {
    QString mode = QStringLiteral("by_layer");
    for (const char* known : {"islands", "batched", "sequential"})
        if (mode_in == QLatin1String(known)) mode = QString::fromLatin1(known);
    if (_vase_mode_active && mode == QStringLiteral("by_layer")) mode = QStringLiteral("sequential");
    _print_sequence_mode_value = mode;
    check_mode_button(*this, mode);
    apply_mode_visibility(*this, mode);
    _refresh_sequence_button_styles();
    if (emit_signal) emit print_sequence_changed(mode);
}

void PlacementDock::_on_sequence_mode_clicked(int button_id) {
    const QString mode = button_id == 3   ? QStringLiteral("islands")
                         : button_id == 2 ? QStringLiteral("batched")
                         : button_id == 1 ? QStringLiteral("sequential")
                                          : QStringLiteral("by_layer");
    if (_vase_mode_active && mode == QStringLiteral("by_layer")) {
        set_print_sequence_mode(QStringLiteral("sequential"), true);
        return;
    }
    _print_sequence_mode_value = mode;
    check_mode_button(*this, mode);
    apply_mode_visibility(*this, mode);
    _refresh_sequence_button_styles();
    emit print_sequence_changed(mode);
}

void PlacementDock::_refresh_sequence_button_styles() {
    // The checked state follows the stored mode; the colours come with the theme's own pass.
    const QString mode = print_sequence_mode();
    const std::pair<QPushButton*, const char*> buttons[] = {{sequence_by_layer, "by_layer"},
                                                            {sequence_sequential, "sequential"},
                                                            {sequence_batched, "batched"},
                                                            {sequence_islands, "islands"}};
    for (const auto& [button, key] : buttons) {
        if (!button) continue;
        const bool selected = mode == QLatin1String(key);
        if (button->isEnabled() && button->isChecked() != selected) {
            const QSignalBlocker blocker(button);
            button->setChecked(selected);
        }
    }
}

bool PlacementDock::set_vase_mode_active(bool active) {
    _vase_mode_active = active;
    sequence_by_layer->setEnabled(!active);
    sequence_by_layer->setToolTip(
        active ? QStringLiteral("Недоступно в режиме вазы: выберите печать по одной, пакетами или островами.")
               : t(lang, QStringLiteral("print_by_layer")));
    if (active && print_sequence_mode() == QStringLiteral("by_layer")) {
        set_print_sequence_mode(QStringLiteral("sequential"), true);
        return true;
    }
    _refresh_sequence_button_styles();
    return false;
}

void PlacementDock::set_print_order(const QStringList& paths) {
    const int current = sequence_order_list->currentRow();
    const QSignalBlocker blocker(sequence_order_list);
    const QSignalBlocker model_blocker(sequence_order_list->model());
    sequence_order_list->clear();
    for (int i = 0; i < paths.size(); ++i) {
        auto* item = new QListWidgetItem(QString::number(i + 1) + QStringLiteral(". ") + file_name_of(paths[i]));
        item->setData(Qt::UserRole, paths[i]);
        item->setToolTip(paths[i]);
        sequence_order_list->addItem(item);
    }
    if (!paths.isEmpty() && current >= 0)
        sequence_order_list->setCurrentRow(std::min<int>(current, static_cast<int>(paths.size()) - 1));
    sequence_order_list->viewport()->update();
}

QStringList PlacementDock::print_order() const {
    QStringList out;
    for (int i = 0; i < sequence_order_list->count(); ++i)
        out << sequence_order_list->item(i)->data(Qt::UserRole).toString();
    return out;
}

void PlacementDock::_move_sequence_item(int delta) {
    const int row = sequence_order_list->currentRow();
    const int target = row + delta;
    if (row < 0 || target < 0 || target >= sequence_order_list->count()) return;
    QListWidgetItem* item = sequence_order_list->takeItem(row);
    sequence_order_list->insertItem(target, item);
    sequence_order_list->setCurrentRow(target);
    _emit_print_order();
}

void PlacementDock::_emit_print_order() {
    const QStringList paths = print_order();
    set_print_order(paths);
    emit print_order_changed(paths);
}

// ---- island levels ----

int PlacementDock::_selected_island_level() const {
    const QListWidgetItem* item = island_levels_list->currentItem();
    if (!item) return -1;
    const double height = item->data(Qt::UserRole).toDouble();
    for (std::size_t i = 0; i < _island_levels.size(); ++i)
        if (std::fabs(_island_levels[i].height_mm - height) <= kSameHeight) return static_cast<int>(i);
    return -1;
}

double PlacementDock::island_sequence_height() const {
    const int level = _selected_island_level();
    if (level >= 0) return _island_levels[level].height_mm;
    return std::max(0.0, island_section_height->value());
}

QVariantList PlacementDock::island_sequence_order() const {
    QVariantList out;
    for (int i = 0; i < island_order_list->count(); ++i) out << island_order_list->item(i)->data(Qt::UserRole);
    return out;
}

QVariantList PlacementDock::island_sequence_levels() const {
    std::vector<IslandLevelEntry> sorted = _island_levels;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const IslandLevelEntry& a, const IslandLevelEntry& b) { return a.height_mm < b.height_mm; });
    QVariantList out;
    for (const IslandLevelEntry& level : sorted) {
        QVariantList order;
        for (const QVariant& island : level.components) {
            const QVariant center = island.toMap().value(QStringLiteral("center"));
            QVariantMap entry;
            if (center.isValid()) entry.insert(QStringLiteral("center"), center);
            order << entry;
        }
        out << QVariantMap{{QStringLiteral("height_mm"), level.height_mm}, {QStringLiteral("order"), order}};
    }
    return out;
}

void PlacementDock::_refresh_island_levels(std::optional<double> selected_height) {
    if (!selected_height) {
        const int level = _selected_island_level();
        if (level >= 0) selected_height = _island_levels[level].height_mm;
    }
    std::stable_sort(_island_levels.begin(), _island_levels.end(),
                     [](const IslandLevelEntry& a, const IslandLevelEntry& b) { return a.height_mm < b.height_mm; });
    const QSignalBlocker blocker(island_levels_list);
    island_levels_list->clear();
    const bool ru = lang == QStringLiteral("ru");
    for (std::size_t i = 0; i < _island_levels.size(); ++i) {
        const IslandLevelEntry& level = _island_levels[i];
        const QString text = QString::number(i + 1) + (ru ? QStringLiteral(". Высота ") : QStringLiteral(". Height ")) +
                             qt_text::fixed(level.height_mm, 2) +
                             (ru ? QStringLiteral(" мм — островов: ") : QStringLiteral(" mm — islands: ")) +
                             QString::number(level.components.size());
        auto* item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, level.height_mm);
        island_levels_list->addItem(item);
        if (selected_height && std::fabs(level.height_mm - *selected_height) <= kSameHeight)
            island_levels_list->setCurrentRow(static_cast<int>(i));
    }
}

void PlacementDock::_render_island_components(const QVariantList& components) {
    const int current = island_order_list->currentRow();
    const QSignalBlocker blocker(island_order_list);
    const QSignalBlocker model_blocker(island_order_list->model());
    island_order_list->clear();
    const bool ru = lang == QStringLiteral("ru");
    for (int i = 0; i < components.size(); ++i) {
        const auto [x, y] = island_center(components[i]);
        bool ok = false;
        double area = components[i].toMap().value(QStringLiteral("area_mm2")).toDouble(&ok);
        if (!ok || !(area > 0.0)) area = 0.0;
        const QString text = QString::number(i + 1) + (ru ? QStringLiteral(". Остров: X ") : QStringLiteral(". Island: X ")) +
                             qt_text::fixed(x, 1) + QStringLiteral(", Y ") + qt_text::fixed(y, 1) +
                             QStringLiteral(" • ") + qt_text::fixed(area, 0) +
                             (ru ? QStringLiteral(" мм²") : QStringLiteral(" mm²"));
        auto* item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, components[i]);
        island_order_list->addItem(item);
    }
    if (!components.isEmpty() && current >= 0)
        island_order_list->setCurrentRow(std::min<int>(current, static_cast<int>(components.size()) - 1));
    island_order_list->viewport()->update();
    _refresh_island_hint();
}

void PlacementDock::_refresh_island_hint() {
    const int count = island_order_list->count();
    if (count > 0)
        island_hint->setText(
            (lang == QStringLiteral("ru") ? QStringLiteral("Найдены острова: ") : QStringLiteral("Islands found: ")) +
            QString::number(count) +
            pick(lang, ". Перетащите строки или используйте стрелки: номер задаёт последовательность печати выше этой высоты.",
                 ". Drag rows or use arrows; the number sets the print order above the section."));
    else
        island_hint->setText(pick(lang, "Укажите высоту и нажмите «Добавить высоту и разметить».",
                                  "Choose a height and click Add height and mark."));
}

void PlacementDock::_request_island_section() {
    const double height = std::max(0.0, island_section_height->value());
    const bool known = std::any_of(_island_levels.begin(), _island_levels.end(), [height](const IslandLevelEntry& l) {
        return std::fabs(l.height_mm - height) <= kSameHeight;
    });
    if (!known) _island_levels.push_back({height, {}});
    _refresh_island_levels(height);
    emit island_section_requested(height);
    emit island_levels_changed(island_sequence_levels());
}

void PlacementDock::_select_island_level(int row) {
    if (row < 0 || row >= static_cast<int>(_island_levels.size())) return;
    const IslandLevelEntry& level = _island_levels[row];
    {
        const QSignalBlocker blocker(island_section_height);
        island_section_height->setValue(level.height_mm);
    }
    const double height = level.height_mm;
    _render_island_components(level.components);
    emit island_section_requested(height);
}

void PlacementDock::_remove_island_level() {
    const int row = island_levels_list->currentRow();
    if (row < 0 || row >= static_cast<int>(_island_levels.size())) return;
    _island_levels.erase(_island_levels.begin() + row);
    if (_island_levels.empty()) {
        {
            const QSignalBlocker blocker(island_levels_list);
            island_levels_list->clear();
        }
        _render_island_components({});
        emit island_preview_clear_requested();
    } else {
        const int next = std::min(row, static_cast<int>(_island_levels.size()) - 1);
        _refresh_island_levels(_island_levels[next].height_mm);
        _select_island_level(next);
    }
    emit island_levels_changed(island_sequence_levels());
}

void PlacementDock::_move_island_item(int delta) {
    const int row = island_order_list->currentRow();
    const int target = row + delta;
    if (row < 0 || target < 0 || target >= island_order_list->count()) return;
    QListWidgetItem* item = island_order_list->takeItem(row);
    island_order_list->insertItem(target, item);
    island_order_list->setCurrentRow(target);
    _emit_island_order();
}

void PlacementDock::_emit_island_order() {
    const int level = _selected_island_level();
    if (level < 0) return;
    const double height = _island_levels[level].height_mm;
    _island_levels[level].components = renumbered(island_sequence_order());
    _render_island_components(_island_levels[level].components);
    _refresh_island_levels(height);
    emit island_order_changed(island_sequence_order());
    emit island_levels_changed(island_sequence_levels());
}

void PlacementDock::set_island_components(const QVariantList& components, std::optional<double> height_mm) {
    const double height = height_mm ? std::max(0.0, *height_mm) : island_sequence_height();
    auto it = std::find_if(_island_levels.begin(), _island_levels.end(), [height](const IslandLevelEntry& l) {
        return std::fabs(l.height_mm - height) <= kSameHeight;
    });
    if (it == _island_levels.end()) {
        _island_levels.push_back({height, {}});
        it = std::prev(_island_levels.end());
    }
    it->components = renumbered(keep_manual_order(components, it->components));
    const QVariantList shown = it->components;
    _refresh_island_levels(height);
    _render_island_components(shown);
}

// ---- transform tools and panels ----

QString PlacementDock::model_group_title() const {
    if (_active_transform_tool == QStringLiteral("move")) return t(lang, QStringLiteral("transform_move_title"));
    if (_active_transform_tool == QStringLiteral("rotate")) return t(lang, QStringLiteral("transform_rotate_title"));
    if (_active_transform_tool == QStringLiteral("scale")) return t(lang, QStringLiteral("transform_scale_title"));
    return t(lang, QStringLiteral("model_work"));
}

namespace {
void uncheck_tools(PlacementDock& dock) {
    dock.tool_group->setExclusive(false);
    for (QPushButton* button : {dock.move_tool_button, dock.rotate_tool_button, dock.scale_tool_button})
        button->setChecked(false);
    dock.tool_group->setExclusive(true);
}
}  // namespace

void PlacementDock::set_model_selected(bool selected) {
    _model_selected = selected;
    tool_host->setEnabled(selected);
    for (QPushButton* button :
         {move_tool_button, rotate_tool_button, scale_tool_button, copy_button, mirror_button, arrange_button})
        button->setEnabled(selected);
    face_to_bed_button->setEnabled(selected);
    if (!selected) {
        uncheck_tools(*this);
        set_transform_tool(QStringLiteral("select"));
        tool_hint->setText(t(lang, QStringLiteral("tool_hint_no_model")));
    } else {
        tool_hint->setText(t(lang, QStringLiteral("tool_hint_select")));
    }
}

void PlacementDock::set_transform_tool(const QString& tool_in) {
    const QString tool = tool_in.isEmpty() ? QStringLiteral("select") : tool_in;
    _active_transform_tool = tool;
    for (QFrame* panel : {copy_options, mirror_options, arrange_options}) panel->hide();
    for (QPushButton* button : {copy_button, mirror_button, arrange_button}) button->setChecked(false);
    QStringList rows;
    if (tool == QStringLiteral("move")) rows = {"move_x", "move_y", "move_z"};
    else if (tool == QStringLiteral("rotate")) rows = {"rotate_x", "rotate_y", "rotate_z"};
    else if (tool == QStringLiteral("scale"))
        rows = {"scale_x", "scale_y", "scale_z", "size_x", "size_y", "size_z", "uniform_scale"};
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
        const bool visible = rows.contains(it.key());
        set_row_visible(it.value(), visible);
    }
    // The fields sit in the field column of the same form rows.
    const std::pair<const char*, QWidget*> fields[] = {
        {"move_x", move_x},   {"move_y", move_y},     {"move_z", move_z},   {"rotate_x", rotate_x},
        {"rotate_y", rotate_y}, {"rotate_z", rotate_z}, {"scale_x", scale_x}, {"scale_y", scale_y},
        {"scale_z", scale_z}, {"size_x", size_x},     {"size_y", size_y},   {"size_z", size_z},
        {"uniform_scale", uniform_scale}};
    for (const auto& [key, field] : fields) field->setVisible(rows.contains(QLatin1String(key)));
    const bool transform = tool == QStringLiteral("move") || tool == QStringLiteral("rotate") ||
                           tool == QStringLiteral("scale");
    tool_hint->setVisible(!transform);
    center_button->setVisible(tool == QStringLiteral("move"));
    reset_transform_button->setVisible(transform);
    reset_camera_button->setVisible(transform);
    note->setVisible(transform);
    face_to_bed_button->setVisible(tool == QStringLiteral("rotate"));
    model_group->setTitle(model_group_title());
}

void PlacementDock::_show_extra_tool(const QString& name) {
    const std::tuple<const char*, QFrame*, QPushButton*, const char*> tools[] = {
        {"copy", copy_options, copy_button, "copy_model"},
        {"mirror", mirror_options, mirror_button, "mirror_model"},
        {"arrange", arrange_options, arrange_button, "auto_place"}};
    const auto named = std::find_if(std::begin(tools), std::end(tools),
                                    [&name](const auto& entry) { return name == QLatin1String(std::get<0>(entry)); });
    if (named == std::end(tools)) return;
    const bool was_showing = !std::get<1>(*named)->isHidden();
    set_transform_tool(QStringLiteral("select"));
    uncheck_tools(*this);
    QString title = t(lang, QStringLiteral("model_work"));
    for (const auto& [tool, panel, button, title_key] : tools) {
        const bool show = tool == std::get<0>(*named) && !was_showing;
        panel->setVisible(show);
        button->setChecked(show);
        if (show) title = t(lang, QString::fromLatin1(title_key));
    }
    tool_hint->setVisible(was_showing);
    model_group->setTitle(title);
}

void PlacementDock::set_model_type(const QString& path) {
    bool is_3d = false;
    if (!path.isEmpty()) {
        const auto kind = murvane::format_import::model_kind(qt_text::to_std(path));
        is_3d = kind && *kind == "3d";
    }
    for (QWidget* field : {static_cast<QWidget*>(rotate_x), static_cast<QWidget*>(rotate_y),
                           static_cast<QWidget*>(mirror_z)}) {
        field->setEnabled(is_3d);
        field->setToolTip(is_3d ? QString() : t(lang, QStringLiteral("available_for_3d")));
    }
    if (!is_3d) mirror_z->setChecked(false);
}

std::vector<double> PlacementDock::transform_values() const {
    return {move_x->value(),   move_y->value(),  move_z->value(),  rotate_x->value(), rotate_y->value(),
            rotate_z->value(), scale_x->value(), scale_y->value(), scale_z->value()};
}

void PlacementDock::set_transform_values(double mx, double my, double mz, double rx, double ry, double rz, double sx,
                                         double sy, double sz) {
    const std::pair<QDoubleSpinBox*, double> values[] = {{move_x, mx},   {move_y, my},   {move_z, mz},
                                                         {rotate_x, rx}, {rotate_y, ry}, {rotate_z, rz},
                                                         {scale_x, sx},  {scale_y, sy},  {scale_z, sz}};
    for (const auto& [field, value] : values) {
        const QSignalBlocker blocker(field);
        field->setValue(value);
    }
}

void PlacementDock::_emit_mirror_request() {
    QStringList axes;
    if (mirror_x->isChecked()) axes << QStringLiteral("x");
    if (mirror_y->isChecked()) axes << QStringLiteral("y");
    if (mirror_z->isChecked()) axes << QStringLiteral("z");
    if (!axes.isEmpty()) emit mirror_requested(axes);
}

QString PlacementDock::placement_mode() const {
    const QString mode = placement_mode_combo->currentData().toString();
    return mode.isEmpty() ? QStringLiteral("center") : mode;
}

void PlacementDock::set_placement_summary(const QString& text) {
    placement_summary->setText(text.isEmpty() ? t(lang, QStringLiteral("placement_summary_empty")) : text);
}

// ---- mesh diagnosis ----

void PlacementDock::set_mesh_diagnostic(const std::optional<QString>& path, const QString& html, bool needs_repair) {
    if (path && !path->isEmpty()) {
        _mesh_diagnostic_path = *path;
        mesh_diagnostic_title->setText(QStringLiteral("<b>") + t(lang, QStringLiteral("model_label")) +
                                       QStringLiteral(":</b> ") + file_name_of(*path));
        mesh_diagnostic_text->setText(html.isEmpty() ? t(lang, QStringLiteral("diagnostic_not_done")) : html);
        mesh_repair_button->setVisible(needs_repair);
    } else {
        _mesh_diagnostic_path.reset();
        mesh_diagnostic_title->setText(t(lang, QStringLiteral("diagnostic_select_model")));
        mesh_diagnostic_text->setText(t(lang, QStringLiteral("diagnostic_model_hint")));
        mesh_repair_button->hide();
    }
}

void PlacementDock::set_mesh_diagnostic_visible(bool visible) { mesh_diagnostic_group->setVisible(visible); }

// ---- G-code view, simulation, analysis ----

void PlacementDock::set_gcode_controls_visible(bool visible) { gcode_group->setVisible(visible); }

void PlacementDock::set_layer_count(int count) {
    count = std::max(1, count);
    const QSignalBlocker blocker(layer_slider);
    const int previous = layer_slider->value();
    layer_slider->setRange(1, count);
    layer_slider->setValue(std::clamp(previous, 1, count));
    layer_slider->setEnabled(!show_all_layers->isChecked() && count > 1);
}

void PlacementDock::refresh_simulation_icons(std::optional<bool> dark) {
    const bool use_dark = dark ? *dark : (qApp != nullptr && qApp->property("darkTheme").toBool());
    const std::pair<QPushButton*, const char*> buttons[] = {
        {simulation_play_button, "play"}, {simulation_pause_button, "pause"}, {simulation_stop_button, "stop"}};
    for (const auto& [button, name] : buttons) {
        if (!button) continue;
        const QString key = QString::fromLatin1(name);
        button->setIcon(unified_icon(key, use_dark));
        button->setText(QString());
        button->setToolTip(t(lang, key));
        button->setAccessibleName(t(lang, key));
    }
}

void PlacementDock::set_simulation_count(int count) {
    count = std::max(0, count);
    {
        const QSignalBlocker blocker(simulation_slider);
        simulation_slider->setRange(0, count);
        simulation_slider->setValue(0);
    }
    simulation_position_label->setText(QStringLiteral("0 / ") + QString::number(count));
    for (QPushButton* button : {simulation_play_button, simulation_pause_button, simulation_stop_button})
        button->setEnabled(count > 0);
}

void PlacementDock::set_simulation_position(int position) {
    position = std::clamp(position, 0, simulation_slider->maximum());
    {
        const QSignalBlocker blocker(simulation_slider);
        simulation_slider->setValue(position);
    }
    simulation_position_label->setText(QString::number(position) + QStringLiteral(" / ") +
                                       QString::number(simulation_slider->maximum()));
}

double PlacementDock::simulation_speed_value() const {
    const QVariant data = simulation_speed->currentData();
    return data.isValid() ? data.toDouble() : 1.0;
}

void PlacementDock::set_layer_statistics(const std::optional<QVariantMap>& stats,
                                         const std::optional<QVariantMap>& total_stats,
                                         const QStringList& analysis_warnings) {
    _last_layer_statistics = stats && !stats->isEmpty() ? stats : std::nullopt;
    _last_total_statistics = total_stats && !total_stats->isEmpty() ? total_stats : std::nullopt;
    _last_analysis_warnings = analysis_warnings;
    layer_analysis_panel->set_layer_statistics(stats, total_stats, analysis_warnings);
}

// ---- printer ----

void PlacementDock::set_printer_controls_visible(bool visible) {
    printer_control_group->setVisible(visible);
    const int width = visible ? _printer_panel_width : _normal_panel_width;
    setMinimumWidth(width);
    setMaximumWidth(width);
}

void PlacementDock::set_panel_width(int width) {
    width = std::max(340, width);
    _normal_panel_width = width;
    _printer_panel_width = width;
    setMinimumWidth(width);
    setMaximumWidth(width);
    // The scroll area fills the dock; its content may narrow further when the vertical bar shows.
    right_scroll->setFixedWidth(std::max(0, width - 2));
    root->setMaximumWidth(std::max(0, width - 2));
}

void PlacementDock::set_printer_connected(bool connected) {
    printer_connect_button->setEnabled(!connected);
    printer_disconnect_button->setEnabled(connected);
    for (QPushButton* button : {printer_send_button, printer_run_button, printer_pause_button, printer_resume_button,
                                printer_stop_button, printer_emergency_button, printer_home_button,
                                printer_zero_button, printer_pump_on_button, printer_pump_off_button})
        button->setEnabled(connected);
    for (QPushButton* button : printer_jog_buttons) button->setEnabled(connected);
}

void PlacementDock::set_printer_ports(const QStringList& ports) {
    const QString remembered = printer_port_combo->currentText();
    const QSignalBlocker blocker(printer_port_combo);
    printer_port_combo->clear();
    printer_port_combo->addItems(ports);
    const int index = ports.indexOf(remembered);
    if (index >= 0) printer_port_combo->setCurrentIndex(index);
}

void PlacementDock::append_printer_log(const QString& text) {
    if (text.isEmpty()) return;
    QString line = text;
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    printer_log->appendPlainText(line);
}

void PlacementDock::set_printer_progress(int current, int total) {
    total = std::max(0, total);
    current = std::clamp(current, 0, total);
    printer_progress->setValue(
        total == 0 ? 0 : static_cast<int>(std::nearbyint(static_cast<double>(current) * 100.0 / total)));
}

QString PlacementDock::jog_command(const QString& key, double step) {
    const QString axis = key.left(1).toUpper();
    const double distance = (key.endsWith(QLatin1Char('+')) ? 1.0 : -1.0) * step;
    return QStringLiteral("G91\nG0 ") + axis + qt_text::fixed(distance, 3) + QStringLiteral("\nG90");
}

void PlacementDock::_emit_jog_command(const QString& key) {
    emit printer_command_requested(jog_command(key, printer_jog_step->value()));
}

}  // namespace murvane::ui
