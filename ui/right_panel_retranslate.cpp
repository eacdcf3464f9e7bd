// The placement dock's captions: one pass that writes every text of the dock in the interface
// language and leaves values, selections, check states and visibility alone.
#include <QSignalBlocker>

#include "gui_base/i18n.h"
#include "ui/help_widgets.h"
#include "ui/right_panel.h"

namespace murvane::ui {

using i18n::t;

// Can run at any time, with a model loaded or a panel open. Texts that depend on state are
// therefore chosen again from the stored members and the widgets, while computed results stay as
// they are.
void PlacementDock::retranslate(const QString& new_lang) {
    // Stored first, since the helpers below and the methods called from here all read lang and
    // would otherwise still answer in the previous language.
    lang = new_lang;
    // Hides QObject::tr within this function. The argument is a key for the translation table, not
    // a source text, and must be plain Latin-1.
    auto tr = [this](const char* key) { return t(lang, QString::fromLatin1(key)); };
    // Inline pairs: Russian only for exactly "ru", English for any other code.
    auto inline_text = [this](const char* ru, const char* en) {
        // The pairs hold Cyrillic text, so they are decoded as UTF-8; fromLatin1, which is enough
        // for the keys, would garble them.
        return QString::fromUtf8(lang == QStringLiteral("ru") ? ru : en);
    };

    setWindowTitle(tr("placement_panel"));
    model_group->setTitle(tr("model_work"));
    sequence_group->setTitle(tr("print_strategy"));

    // The line break in these four captions splits each over two lines, so a changed caption
    // should keep one in both languages.
    sequence_by_layer->setText(inline_text("Все детали\nпо слоям", "All objects\nby layer"));
    sequence_sequential->setText(inline_text("По одной\nцеликом", "One object\nat a time"));
    sequence_batched->setText(inline_text("Пакетами\nслоёв", "Layer\nbatches"));
    sequence_islands->setText(inline_text("Острова\nпо порядку", "Islands\nin order"));

    // The disabled by-layer button keeps telling why it is disabled.
    sequence_by_layer->setToolTip(_vase_mode_active ? vase_mode_note(lang) : tr("print_by_layer"));
    sequence_sequential->setToolTip(tr("print_sequential"));
    sequence_batched->setToolTip(
        inline_text("Печатать каждую деталь пакетами по N слоёв", "Print each object in N-layer batches"));
    sequence_islands->setToolTip(inline_text(
        "Разметить независимые участки одной 3D-модели на выбранной высоте и задать их порядок",
        "Mark independent parts of one 3D model at a selected height and set their order"));

    sequence_batch_label->setText(inline_text("Слоёв в пакете:", "Layers per batch:"));
    island_height_label->setText(inline_text("Высота сечения:", "Section height:"));
    island_preview_button->setText(inline_text("Добавить высоту и разметить", "Add height and mark"));
    island_levels_label->setText(inline_text("Заданные высоты:", "Configured heights:"));
    island_remove_level_button->setText(inline_text("Удалить выбранную высоту", "Remove selected height"));

    _refresh_island_levels();
    _refresh_island_hint();

    const QString face_caption = inline_text("Выбрать грань для установки на стол", "Select face to place on bed");
    // The caption serves as both text and tooltip, so the two cannot drift apart.
    face_to_bed_button->setText(face_caption);
    face_to_bed_button->setToolTip(face_caption);

    simulation_group->setTitle(tr("simulation"));
    // Called without a theme, so it is read from the application again. The icons are set anew
    // along with the translated tooltips.
    refresh_simulation_icons();

    printer_control_group->setTitle(tr("printer_control"));
    printer_gcode_group->setTitle(QStringLiteral("G-code"));
    printer_axes_group->setTitle(inline_text("Управление осями", "Axis control"));
    printer_console_group->setTitle(inline_text("Консоль / Монитор", "Console / Monitor"));
    printer_manual_group->setTitle(inline_text("Ручное управление", "Manual control"));
    printer_monitor_group->setTitle(inline_text("Состояние", "Status"));
    printer_feed_group->setTitle(inline_text("Подача", "Feed"));
    printer_extrusion_group->setTitle(inline_text("Экструзия / Насос", "Extrusion / Pump"));
    printer_material_group->setTitle(inline_text("Подача материала", "Material feed"));
    printer_log_clear_button->setText(inline_text("Очистить", "Clear"));
    printer_command_edit->setPlaceholderText(QStringLiteral("G-code / M-code"));
    printer_connect_button->setText(tr("connect"));
    printer_disconnect_button->setText(tr("disconnect"));
    printer_jog_step_label->setText(tr("jog_step"));
    printer_home_button->setText(tr("home"));
    printer_zero_button->setText(tr("set_zero"));
    printer_pump_on_button->setText(tr("pump_on"));
    printer_pump_off_button->setText(tr("pump_off"));
    printer_send_button->setText(tr("send"));
    printer_run_button->setText(tr("run_gcode"));
    printer_pause_button->setText(tr("pause"));
    printer_resume_button->setText(tr("resume"));
    printer_stop_button->setText(tr("stop"));
    printer_emergency_button->setText(tr("emergency_stop"));

    // Each label is stored under its own translation key, so one loop covers them all. The same
    // keys, such as "move_x", tie the labels to the fields in set_transform_tool; renaming one
    // means changing it there too. Every entry must hold a real label, as there is no null check.
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) it.value()->setText(t(lang, it.key()));

    // These three keys are also the group titles for the open panels, in _show_extra_tool and at
    // the end of this method, so a button and its panel carry the same name.
    copy_button->setToolTip(tr("copy_model"));
    mirror_button->setToolTip(tr("mirror_model"));
    arrange_button->setToolTip(tr("auto_place"));
    copy_count_label->setText(tr("copy_count"));
    copy_apply_button->setText(tr("copy_apply"));
    mirror_axis_label->setText(tr("mirror_axis"));
    mirror_apply_button->setText(tr("mirror_apply"));

    {
        // Matched by datum, so the operator's choice survives the new texts unannounced.
        const QString mode = placement_mode();
        const QSignalBlocker blocker(placement_mode_combo);
        // Clearing drops the current item, which is why the mode was read beforehand. Clearing and
        // refilling would also emit index changes if the blocker were not in place.
        placement_mode_combo->clear();
        // The second argument is the value that placement_mode returns; it must stay the same in
        // every language, as only the first is a caption.
        placement_mode_combo->addItem(tr("placement_center"), QStringLiteral("center"));
        placement_mode_combo->addItem(tr("placement_side"), QStringLiteral("side"));
        placement_mode_combo->addItem(tr("placement_print_order"), QStringLiteral("print_order"));
        // With "side" chosen before, findData gives 1 and the same choice is restored under its
        // new caption. A mode that is not in the list falls back to entry 0, "center".
        const int index = placement_mode_combo->findData(mode);
        placement_mode_combo->setCurrentIndex(index >= 0 ? index : 0);
    }

    placement_distance_label->setText(tr("placement_distance"));
    placement_mode_label->setText(tr("placement_mode"));
    placement_apply_button->setText(tr("placement_apply"));
    placement_copy_note->setText(tr("placement_copy_note"));
    placement_auto_rotate->setText(tr("placement_auto_rotate"));

    // A real occupancy figure stays as computed until the next summary update.
    const QString summary = placement_summary->text();
    // The placeholder is recognised by its closing dash, so its translation must end in that
    // character in every language; otherwise it would be taken for a computed summary and stay in
    // the old language.
    if (summary.isEmpty() || summary.endsWith(QStringLiteral("—"))) placement_summary->setText(tr("placement_summary_empty"));

    mesh_diagnostic_group->setTitle(tr("diagnostic_model"));
    mesh_repair_button->setText(tr("repair_mesh_now"));
    // The button's texts are renewed even while it is hidden; whether it shows is decided by
    // set_mesh_diagnostic alone.
    mesh_repair_button->setToolTip(tr("repair_mesh_now_tip"));
    // Only the placeholders are rewritten. With a model on display the title and the diagnosis
    // stay until set_mesh_diagnostic is called again, because the diagnosis arrives as finished
    // HTML and cannot be rebuilt here.
    if (!_mesh_diagnostic_path || _mesh_diagnostic_path->isEmpty()) {
        mesh_diagnostic_title->setText(tr("diagnostic_select_model"));
        mesh_diagnostic_text->setText(tr("diagnostic_model_hint"));
    }

    center_button->setText(tr("center_on_bed"));
    reset_transform_button->setText(tr("reset_transform"));
    reset_camera_button->setText(tr("reset_camera"));

    gcode_group->setTitle(tr("gcode_preview"));
    show_print->setText(tr("show_print_moves"));
    show_travel->setText(tr("show_travel_moves"));
    show_pump->setText(tr("show_pump_on"));
    show_early_stop->setText(tr("show_early_stop"));
    show_contour_markers->setText(tr("show_contour_markers"));
    show_all_layers->setText(tr("show_all_layers"));
    show_model_with_toolpath->setText(tr("show_model_with_toolpath"));
    show_model_with_toolpath->setToolTip(tr("show_model_with_toolpath_tip"));
    layer_label->setText(tr("layer"));
    layer_preview_note->setText(tr("layer_overlay_note"));

    // The panel shows its kept statistics again in the new language.
    layer_analysis_panel->retranslate(lang);

    load_gcode_button->setText(tr("load_gcode_preview"));
    load_gcode_button->setToolTip(tr("load_gcode_preview_tip"));
    save_gcode_button->setText(tr("save_gcode"));
    save_gcode_button->setToolTip(tr("save_gcode_tip"));
    send_gcode_to_printer_button->setText(tr("send_gcode_to_printer"));
    send_gcode_to_printer_button->setToolTip(tr("send_gcode_to_printer_tip"));

    note->setText(tr("placement_applied_to_slicing"));

    move_tool_button->setToolTip(tr("tool_move"));
    rotate_tool_button->setToolTip(tr("tool_rotate"));
    scale_tool_button->setToolTip(tr("tool_scale"));

    // The same choice as in set_model_selected. Only the text changes, so a hint hidden by an
    // active tool or an open panel stays hidden.
    tool_hint->setText(_model_selected ? tr("tool_hint_select") : tr("tool_hint_no_model"));

    // An open copy, mirror or arrange panel titles the group, as opening it did.
    QString title = model_group_title();
    // While one of these panels is open the active tool is "select", so model_group_title alone
    // would give the general title. The order of the tests does not matter, as _show_extra_tool
    // leaves at most one panel open. isHidden keeps the answer right even when the dock itself is
    // not visible.
    if (!copy_options->isHidden()) title = tr("copy_model");
    else if (!mirror_options->isHidden()) title = tr("mirror_model");
    else if (!arrange_options->isHidden()) title = tr("auto_place");
    // Replaces the general title set at the top of this method, so an active tool such as "rotate"
    // keeps its own title after a change of language.
    model_group->setTitle(title);

    retranslate_help_widgets(this, lang);
}

}  // namespace murvane::ui
