/*
 * Builds the program's dialogs: settings hub, profile manager, help, about, partners, problem
 * report and analysis report. The settings hub copies its starting values from the settings dock
 * and sends edits back through the dock's fields and the host's callbacks. In the profile manager
 * a category row fills the profile list and a profile row fills the editor form; actions that
 * change the list write through the shared ProfileManager, call refresh() and then emit changed().
 * Its prompts are replaceable function members. The two report dialogs take their language from a
 * property of the parent window.
 */
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPixmap>
#include <QUrl>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <string>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/profile_manager.h"
#include "core/project_settings.h"
#include "core/pynum.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "gui_base/version.h"
#include "ui/common_widgets.h"
#include "ui/help_widgets.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/checked_spin_box.h"

namespace murvane::ui {

namespace fs = std::filesystem;
using i18n::t;
using json_io::Json;
using qt_support::guarded;

namespace {

// Keys are plain ASCII literals, so fromLatin1 reads them unchanged. Literals with Cyrillic text
// must go through fromUtf8 or QStringLiteral instead.
QString tr_key(const QString& lang, const char* key) { return t(lang, QString::fromLatin1(key)); }

// The "language" of a parent window, "ru" without a parent or without one set.
QString parent_language(const QWidget* parent) {
    // Read as a Qt property, so any window that sets "language" can be the parent without its
    // class being known here.
    if (!parent) return QStringLiteral("ru");
    const QVariant value = parent->property("language");
    const QString lang = value.toString();
    return value.isValid() && !lang.isEmpty() ? lang : QStringLiteral("ru");
}

}  // namespace

// ---- Report files ----

QString report_file_target(const QString& chosen) {
    // Suffix as a path library sees it: from the last dot of the last component, unless that
    // dot starts or ends the name.
    const qsizetype slash = chosen.lastIndexOf(u'/');
    // Without a slash lastIndexOf gives -1 and start becomes 0. In "out.v2/report" the dot lies
    // before start, so the result is "out.v2/report.txt"; ".txt" has its dot at start and becomes
    // ".txt.txt"; "report." becomes "report..txt".
    const qsizetype start = slash + 1;
    const qsizetype dot = chosen.lastIndexOf(u'.');
    const bool has_suffix = dot > start && dot < chosen.size() - 1;
    if (!has_suffix) return chosen + QStringLiteral(".txt");
    if (chosen.mid(dot).toLower() == QLatin1String(".txt")) return chosen;
    // Another suffix is replaced, not extended: "report.csv" becomes "report.txt" and "a.b.csv"
    // becomes "a.b.txt". "REPORT.TXT" has already been returned as typed.
    return chosen.left(dot) + QStringLiteral(".txt");
}

void write_report_file(const QString& path, const QString& text) {
    const QByteArray body = text.toUtf8();
    // The three bytes are the UTF-8 byte order mark, by which an editor that would otherwise
    // assume a local 8-bit code page recognises Cyrillic text. The body is appended with its
    // explicit length, so a zero character in the report would not cut it short.
    std::string bytes("\xEF\xBB\xBF");
    bytes.append(body.constData(), static_cast<std::size_t>(body.size()));
    atomic_file::write_bytes(fs::path(path.toStdString()), bytes);
}

// ---- Help and about documents ----

QString help_shortcut_rows(const std::vector<ShortcutPair>& pairs) {
    // Keys and captions go into the markup without escaping, so a caption holding < or & must
    // already be written as HTML. The same holds for about_item_list.
    QString rows;
    for (const auto& [keys, caption] : pairs)
        rows += QStringLiteral("<tr><td><b>") + keys + QStringLiteral("</b></td><td>") + caption +
                QStringLiteral("</td></tr>");
    return rows;
}

QString about_item_list(const QStringList& texts) {
    QString items;
    for (const QString& text : texts) items += QStringLiteral("<li>") + text + QStringLiteral("</li>");
    return items;
}

std::vector<ShortcutPair> help_shortcut_pairs(const QString& lang) {
    // The table holds translation keys rather than captions, so it can be built once and still
    // serve both languages; the captions are looked up on each call.
    static const std::pair<const char*, const char*> table[] = {
        {"Ctrl+N", "shortcut_new"},
        {"Ctrl+O", "shortcut_open"},
        {"Ctrl+S", "shortcut_save"},
        {"Ctrl+Shift+S", "shortcut_save_as"},
        {"Ctrl+Z", "shortcut_undo"},
        {"Ctrl+Y / Ctrl+Shift+Z", "shortcut_redo"},
        {"R", "shortcut_reset_camera"},
        {"Delete", "shortcut_delete_model"},
    };
    std::vector<ShortcutPair> pairs;
    for (const auto& [keys, key] : table) pairs.emplace_back(QString::fromLatin1(keys), tr_key(lang, key));
    return pairs;
}

QString help_html(const QString& lang) {
    return QStringLiteral("<h3>") + tr_key(lang, "quick_keys") + QStringLiteral("</h3><table cellspacing='8'>") +
           help_shortcut_rows(help_shortcut_pairs(lang)) + QStringLiteral("</table>");
}

QString about_html(const QString& lang) {
    const QStringList capabilities = {tr_key(lang, "about_place"), tr_key(lang, "about_profiles"),
                                      tr_key(lang, "about_analysis"), tr_key(lang, "about_preview"),
                                      tr_key(lang, "about_project")};
    return QStringLiteral("<h2>Мурвейн</h2><p><b>") + tr_key(lang, "version_label") + QStringLiteral(": ") +
           QString::fromLatin1(version::APP_VERSION) + QStringLiteral("</b></p><p><b>Мурвейн</b> — ") +
           tr_key(lang, "about_description") + QStringLiteral("</p><p>") + tr_key(lang, "about_capabilities") +
           QStringLiteral("</p><ul>") + about_item_list(capabilities) +
           QStringLiteral("</ul><p><b>Порядок работы.</b> ") + tr_key(lang, "about_workflow") +
           QStringLiteral("</p><p><b>Проверки безопасности.</b> ") + tr_key(lang, "about_safety") +
           QStringLiteral("</p><p><b>Важно.</b> ") + tr_key(lang, "about_limits") + QStringLiteral("</p><p>") +
           tr_key(lang, "about_geometry_rule") + QStringLiteral("</p>");
}

// ---- Settings hub ----

SettingsHubDialog::SettingsHubDialog(SettingsHubHost host_in)
    : QDialog(host_in.owner), host(std::move(host_in)), lang(host.language) {
    // The base class reads owner before host_in is moved from, because bases are initialised
    // before members. lang is then read from the member host, so host has to stay declared before
    // lang in the class.
    setWindowTitle(tr_key(lang, "settings_window"));
    resize(640, 700);
    setMinimumSize(540, 500);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    settings_scroll = new QScrollArea(this);
    settings_scroll->setWidgetResizable(true);
    settings_scroll->setFrameShape(QFrame::NoFrame);
    settings_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(settings_scroll);
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(14);
    // One key serves three purposes: the caption, the help text and the name given to the help
    // widget. A new row therefore needs both a caption and a help entry under the same key.
    const auto label_cell = [this](const char* key) {
        auto* label = new QLabel(tr_key(lang, key));
        return make_help_label(label, i18n::help_text(lang, QString::fromLatin1(key), label->text()),
                               QString::fromLatin1(key));
    };
    const bool russian = lang == QLatin1String("ru");
    // The range is set before the value because setValue clamps to the current range, and a fresh
    // QSpinBox ends at 99: a stored memory limit of 2048 would otherwise arrive as 99. Without a
    // source the box rests at its minimum.
    const auto spin = [&](QWidget* owner, int minimum, int maximum, int step, const char* ru, const char* en,
                          const QSpinBox* source) {
        auto* box = new SpinBox(owner);
        box->setRange(minimum, maximum);
        box->setSingleStep(step);
        box->setSuffix(QString::fromUtf8(russian ? ru : en));
        if (source) box->setValue(source->value());
        return box;
    };
    // May be null. The four number fields then start at their minimums, for example 5 for the
    // recovery interval, and the handlers below skip the copy back to the dock.
    const ui::SettingsDock* dock = host.settings;

    auto* appearance = new QGroupBox(tr_key(lang, "appearance"), content);
    auto* appearance_form = new QFormLayout(appearance);
    language_combo = new FullClickComboBox(appearance);
    language_combo->addItems({QStringLiteral("Русский"), QStringLiteral("English")});
    // A language code other than "en" selects the Russian entry, the same fallback that
    // _change_language uses in the other direction.
    language_combo->setCurrentText(lang == QLatin1String("en") ? QStringLiteral("English") : QStringLiteral("Русский"));
    appearance_form->addRow(label_cell("interface_language"), language_combo);
    theme_combo = new FullClickComboBox(appearance);
    theme_combo->addItems({tr_key(lang, "light"), tr_key(lang, "dark")});
    // Index 1 means dark here and in the handler below, so the order of the two items must not
    // change without both places.
    theme_combo->setCurrentIndex(host.dark ? 1 : 0);
    appearance_form->addRow(label_cell("theme"), theme_combo);
    layout->addWidget(appearance);

    auto* recovery = new QGroupBox(tr_key(lang, "recovery_settings"), content);
    auto* recovery_layout = new QVBoxLayout(recovery);
    auto* recovery_form = new QFormLayout();
    recovery_interval = spin(recovery, 5, 60, 1, " мин", " min", dock ? dock->recovery_interval : nullptr);
    recovery_form->addRow(label_cell("recovery_interval"), recovery_interval);
    recovery_layout->addLayout(recovery_form);
    auto* recovery_hint = new QLabel(tr_key(lang, "recovery_interval_hint"), recovery);
    recovery_hint->setWordWrap(true);
    recovery_hint->setObjectName(QStringLiteral("settingsHint"));
    recovery_layout->addWidget(recovery_hint);
    layout->addWidget(recovery);

    auto* performance = new QGroupBox(tr_key(lang, "performance_security"), content);
    auto* performance_form = new QFormLayout(performance);
    mesh_memory_limit = spin(performance, 256, 32768, 256, " МБ", " MB", dock ? dock->mesh_memory_limit_mb : nullptr);
    performance_form->addRow(label_cell("mesh_memory_limit"), mesh_memory_limit);
    postprocessor_timeout = spin(performance, 5, 600, 1, " с", " s", dock ? dock->postprocessor_timeout_seconds : nullptr);
    performance_form->addRow(label_cell("postprocessor_timeout"), postprocessor_timeout);
    postprocessor_output_limit =
        spin(performance, 64, 16384, 64, " КБ", " KB", dock ? dock->postprocessor_output_limit_kb : nullptr);
    performance_form->addRow(label_cell("postprocessor_output_limit"), postprocessor_output_limit);
    auto* performance_hint = new QLabel(tr_key(lang, "performance_hint"), performance);
    performance_hint->setWordWrap(true);
    performance_hint->setObjectName(QStringLiteral("settingsHint"));
    performance_form->addRow(performance_hint);
    layout->addWidget(performance);

    auto* profiles_group = new QGroupBox(tr_key(lang, "profiles"), content);
    auto* profiles_layout = new QVBoxLayout(profiles_group);
    profiles_button = new QPushButton(tr_key(lang, "profile_manager"), profiles_group);
    profiles_layout->addWidget(profiles_button);
    layout->addWidget(profiles_group);

    auto* panels = new QGroupBox(tr_key(lang, "panels"), content);
    auto* panels_layout = new QVBoxLayout(panels);
    // The box comes in as a reference to a member pointer, so the call also fills project_panel,
    // placement_panel or log_panel for the connections below. A null dock gives an unticked box.
    const auto panel_box = [&](QCheckBox*& box, const char* key, const QWidget* dock_widget) {
        box = new QCheckBox(tr_key(lang, key), panels);
        box->setChecked(dock_widget && dock_widget->isVisible());
        panels_layout->addWidget(make_help_checkbox(box, i18n::help_text(lang, QString::fromLatin1(key), box->text()),
                                                    QString::fromLatin1(key)));
    };
    panel_box(project_panel, "project_files", host.project_dock);
    panel_box(placement_panel, "placement_panel", host.placement_dock);
    panel_box(log_panel, "log", host.log_dock);
    layout->addWidget(panels);
    layout->addStretch(1);
    // Handed over only after its layout is set and filled, as QScrollArea expects. The scroll area
    // takes ownership of content, which was created without a parent.
    settings_scroll->setWidget(content);

    // Connected only now, so that the initial values above change and write nothing.
    connect(language_combo, &QComboBox::currentTextChanged, this,
            guarded("_change_language", [this](const QString& value) { _change_language(value); }));
    // Index 1 is the dark entry. The callback is optional, so a host without it leaves the combo
    // changing nothing.
    connect(theme_combo, &QComboBox::currentIndexChanged, this,
            guarded("apply_theme", [this](int index) {
                if (host.apply_theme) host.apply_theme(index == 1);
            }));
    // Ties one number field to its twin in the dock, named by a pointer to member, so the same
    // lambda serves the four limits. The dock pointer and its field are both tested at the time of
    // the change.
    const auto follow = [this](QSpinBox* box, QSpinBox* ui::SettingsDock::*target) {
        connect(box, &QSpinBox::valueChanged, this, guarded("copy_limit", [this, target](int value) {
                    if (host.settings && host.settings->*target) (host.settings->*target)->setValue(value);
                }));
        // Qt calls slots in the order they were connected, so the dock's field has been given the
        // new value before the preferences are saved. Swapping the two connections would start the
        // save with the dock still holding the old number.
        connect(box, &QSpinBox::valueChanged, this,
                guarded("save_user_preferences", [this] {
                    if (host.save_user_preferences) host.save_user_preferences();
                }));
    };
    // These boxes have keyboard tracking off, so typing 120 copies and saves once, when the edit
    // ends, and not for 1 and 12 on the way. Arrow and wheel steps are copied and saved one by
    // one.
    follow(recovery_interval, &ui::SettingsDock::recovery_interval);
    follow(mesh_memory_limit, &ui::SettingsDock::mesh_memory_limit_mb);
    follow(postprocessor_timeout, &ui::SettingsDock::postprocessor_timeout_seconds);
    follow(postprocessor_output_limit, &ui::SettingsDock::postprocessor_output_limit_kb);
    connect_button(profiles_button, [this] {
        if (host.open_profiles) host.open_profiles();
    });
    // The raw dock pointer is captured, so the docks have to outlive this dialog. The link runs
    // one way: a dock closed elsewhere while the dialog is open does not untick its box.
    const auto show_dock = [this](QCheckBox* box, QWidget* dock_widget) {
        connect(box, &QCheckBox::toggled, this, guarded("set_visible", [dock_widget](bool on) {
                    if (dock_widget) dock_widget->setVisible(on);
                }));
    };
    show_dock(project_panel, host.project_dock);
    show_dock(placement_panel, host.placement_dock);
    show_dock(log_panel, host.log_dock);
}

void SettingsHubDialog::_change_language(const QString& value) {
    const QString code = value == QLatin1String("English") ? QStringLiteral("en") : QStringLiteral("ru");
    // Choosing the language already in force must not close and reopen the dialog.
    if (code == lang) return;
    if (host.change_language) host.change_language(value);
    // The captions were built once in the constructor in the old language, so the dialog closes
    // and a new one is opened instead of translating this one in place.
    accept();
    // The zero timer lets this handler and the closing dialog finish before the new one opens. The
    // callback is copied into the lambda because this dialog may be gone by then, and the owner as
    // context cancels the call if the owner is destroyed first.
    if (host.owner && host.open_app_settings)
        QTimer::singleShot(0, host.owner, guarded("open_app_settings", [reopen = host.open_app_settings] { reopen(); }));
}

// ---- Profile manager: tables ----

int FieldSpec::member_count() const {
    // Counts the members that the field builders below fill in: key, caption and kind make 3. A
    // float adds minimum, maximum and decimals for 6, an int adds two bounds for 5, and a choice
    // adds its list of values for 4.
    if (kind == QLatin1String("float")) return 6;
    if (kind == QLatin1String("int")) return 5;
    if (kind == QLatin1String("choice")) return 4;
    return 3;
}

namespace {

FieldSpec text_field(const char* key, const char* caption) {
    return {QString::fromLatin1(key), QString::fromUtf8(caption), QStringLiteral("text")};
}
FieldSpec bool_field(const char* key, const char* caption) {
    return {QString::fromLatin1(key), QString::fromUtf8(caption), QStringLiteral("bool")};
}
FieldSpec float_field(const char* key, const char* caption, double minimum, double maximum, int decimals) {
    return {QString::fromLatin1(key), QString::fromUtf8(caption), QStringLiteral("float"), minimum, maximum, decimals};
}
FieldSpec int_field(const char* key, const char* caption, int minimum, int maximum) {
    // The bounds are stored as doubles because float and int fields share the same members. A
    // double holds each int exactly, so _make_editor gets the same numbers back when it converts.
    return {QString::fromLatin1(key), QString::fromUtf8(caption), QStringLiteral("int"), double(minimum), double(maximum)};
}
FieldSpec choice_field(const char* key, const char* caption, QStringList values) {
    // The zeros fill minimum, maximum and decimals so that the list lands in the member after
    // them. The initialiser depends on the member order of FieldSpec.
    return {QString::fromLatin1(key), QString::fromUtf8(caption), QStringLiteral("choice"), 0.0, 0.0, 0, std::move(values)};
}

}  // namespace

// The order here is the row order of the category list, and current_category uses the row as an
// index into it. The strings are translation keys; each needs an entry in CATEGORY_MAP, or its row
// would act as "printer".
const QStringList ProfileManagerDialog::CATEGORY_KEYS = {
    QStringLiteral("printer_profiles"), QStringLiteral("nozzle_profiles"), QStringLiteral("material_profiles"),
    QStringLiteral("process_profiles"), QStringLiteral("postprocessor_profiles")};

const std::map<QString, QString> ProfileManagerDialog::CATEGORY_MAP = {
    {QStringLiteral("printer_profiles"), QStringLiteral("printer")},
    {QStringLiteral("nozzle_profiles"), QStringLiteral("nozzle")},
    {QStringLiteral("material_profiles"), QStringLiteral("material")},
    {QStringLiteral("process_profiles"), QStringLiteral("process")},
    {QStringLiteral("postprocessor_profiles"), QStringLiteral("postprocessor")},
};

// Drives the editor form: the order of the specs is the order of the rows, and each key is at once
// the profile field read and saved, the label's translation key and the help key. The
// postprocessor list is empty because add_postprocessor_rows builds those rows.
const std::map<QString, std::vector<FieldSpec>> ProfileManagerDialog::FIELD_SCHEMAS = {
    {QStringLiteral("printer"),
     {
         text_field("controller", "Контроллер"),
         text_field("firmware", "Прошивка"),
         float_field("workspace_x_mm", "Рабочая зона X, мм", 10.0, 50000.0, 1),
         float_field("workspace_y_mm", "Рабочая зона Y, мм", 10.0, 50000.0, 1),
         float_field("workspace_z_mm", "Рабочая зона Z, мм", 10.0, 50000.0, 1),
         choice_field("origin", "Нулевая точка",
                      {"front_left", "front_right", "back_left", "back_right", "center"}),
         float_field("safe_z_mm", "Безопасная Z, мм", 0, 5000.0, 1),
         float_field("transition_lift_mm", "Подъём при переходах, мм", 0, 5000.0, 1),
         float_field("end_z_mm", "Конечная Z, мм", 0, 5000.0, 1),
         text_field("axes", "Оси"),
         float_field("head_left_mm", "От сопла влево, мм", 0, 5000.0, 1),
         float_field("head_right_mm", "От сопла вправо, мм", 0, 5000.0, 1),
         float_field("head_front_mm", "От сопла вперёд, мм", 0, 5000.0, 1),
         float_field("head_back_mm", "От сопла назад, мм", 0, 5000.0, 1),
         float_field("head_height_mm", "Высота печатающей головы, мм", 0, 10000.0, 1),
         float_field("head_safety_gap_mm", "Безопасный зазор головы, мм", 0, 5000.0, 1),
         bool_field("supports_arcs", "Поддержка дуг G2/G3"),
     }},
    {QStringLiteral("nozzle"),
     {
         float_field("diameter_mm", "Диаметр сопла, мм", 1.0, 300.0, 2),
         float_field("bead_width_mm", "Ширина валика, мм", 1.0, 500.0, 2),
     }},
    {QStringLiteral("material"),
     {
         float_field("flow_multiplier", "Коэффициент подачи", 0.1, 5.0, 3),
         float_field("minimum_bead_width_mm", "Минимальная ширина валика, мм", 0.1, 500.0, 2),
         float_field("maximum_bead_width_mm", "Максимальная ширина валика, мм", 0.1, 500.0, 2),
         float_field("density_kg_m3", "Плотность, кг/м³", 100.0, 4000.0, 1),
         int_field("pump_start_delay_ms", "Задержка запуска насоса, мс", 0, 10000),
         float_field("pump_stop_advance_mm", "Раннее отключение насоса, мм", 0, 1000.0, 2),
         float_field("minimum_layer_time_s", "Минимальное время слоя, с", 0, 3600.0, 1),
         float_field("default_feedrate_mm_min", "Скорость по умолчанию, мм/мин", 1.0, 50000.0, 1),
     }},
    {QStringLiteral("process"),
     {
         float_field("print_feedrate_mm_min", "Скорость печати, мм/мин", 1.0, 50000.0, 1),
         float_field("travel_feedrate_mm_min", "Скорость холостого хода, мм/мин", 1.0, 50000.0, 1),
         choice_field("group_mode", "Группировка", {"none", "auto", "rows", "columns", "grid"}),
         choice_field("group_order", "Порядок групп",
                      {"natural", "nearest", "snake-rows", "snake-columns", "top-to-bottom", "bottom-to-top",
                       "left-to-right", "right-to-left"}),
         choice_field("contour_order", "Порядок контуров", {"dxf", "nearest", "largest", "shortest"}),
         choice_field("seam_mode", "Положение шва", {"original", "nearest", "fixed", "random"}),
         choice_field("path_direction_mode", "Направление обхода", {"unified", "alternating", "optimized"}),
         float_field("minimum_seam_spacing_mm", "Разнос соседних швов, мм", 0, 1000.0, 1),
         float_field("minimum_corner_speed_percent", "Скорость на углах, %", 5.0, 100.0, 1),
         float_field("maximum_feedrate_step_percent", "Максимальный шаг скорости, %", 1.0, 100.0, 1),
         bool_field("drop_tiny_contours", "Удалять мелкие контуры"),
         float_field("min_contour_perimeter_mm", "Минимальный периметр, мм", 0, 5000.0, 1),
     }},
    {QStringLiteral("postprocessor"), {}},
};

// ---- Profile manager: frame ----

ProfileManagerDialog::NamePrompt ProfileManagerDialog::default_name_prompt() {
    // Cancel gives nullopt while OK on an empty field gives an empty string. _ask_name later
    // treats both as no name.
    return [](QWidget* parent, const QString& title, const QString& initial) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, title, title, QLineEdit::Normal, initial, &ok);
        if (!ok) return std::nullopt;
        return text;
    };
}

ProfileManagerDialog::ProfileManagerDialog(profiles::ProfileManager& manager_in, const QString& lang_in,
                                           const std::optional<std::map<QString, QString>>& selected)
    : QDialog(nullptr), lang(lang_in), manager(manager_in) {
    // manager is held by reference and must outlive the dialog. It gets the language here, at
    // construction; retranslate changes only the dialog's own texts.
    manager.set_lang(lang.toStdString());
    if (selected) selected_profiles = *selected;
    // The three prompts are members so that a caller can replace them and drive the dialog without
    // real windows. They have to stay callable, since the actions below call them without testing
    // first.
    message_box = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                     QMessageBox::StandardButtons choices) {
        QMessageBox box(icon, title, text, choices, parent);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    file_prompt = [](QWidget* parent, bool save, const QString& caption, const QString& proposal,
                     const QString& filter) {
        return save ? QFileDialog::getSaveFileName(parent, caption, proposal, filter)
                    : QFileDialog::getOpenFileName(parent, caption, proposal, filter);
    };
    // Takes the package dialog by reference and returns its result code, so a replacement can find
    // the fields by object name, set them and return Accepted without showing the window.
    run_choice_dialog = [](QDialog& dialog) { return dialog.exec(); };

    resize(1060, 650);
    setMinimumSize(920, 560);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(14, 14, 14, 14);
    root->setSpacing(12);

    auto* left_frame = new QWidget(this);
    left_frame->setObjectName(QStringLiteral("profileCategoryColumn"));
    left_frame->setFixedWidth(250);
    auto* left_layout = new QVBoxLayout(left_frame);
    left_layout->setContentsMargins(0, 0, 0, 0);
    categories = new QListWidget(left_frame);
    left_layout->addWidget(categories, 1);
    root->addWidget(left_frame, 0);

    auto* middle_frame = new QWidget(this);
    middle_frame->setObjectName(QStringLiteral("profileListColumn"));
    middle_frame->setMinimumWidth(270);
    middle_frame->setMaximumWidth(340);
    auto* middle_layout = new QVBoxLayout(middle_frame);
    middle_layout->setContentsMargins(0, 0, 0, 0);
    items = new QListWidget(middle_frame);
    middle_layout->addWidget(items, 1);
    category_keys = CATEGORY_KEYS;

    auto* action_grid = new QGridLayout();
    action_grid->setContentsMargins(0, 0, 0, 0);
    action_grid->setHorizontalSpacing(6);
    action_grid->setVerticalSpacing(6);
    const char* action_keys[] = {"create", "duplicate", "rename", "delete", "import", "export"};
    // Created without text: retranslate captions them by passing the map key to t(), so a key in
    // this list must also be a translation key.
    for (const char* key : action_keys) buttons[QString::fromLatin1(key)] = new QPushButton(middle_frame);
    // The first four keys fill a grid of two by two: i / 2 is the row and i % 2 the column, so
    // "rename" (i = 2) goes to row 1, column 0. Import and export get the row of their own below.
    for (int i = 0; i < 4; ++i) {
        QPushButton* button = buttons[QString::fromLatin1(action_keys[i])];
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        action_grid->addWidget(button, i / 2, i % 2);
    }
    middle_layout->addLayout(action_grid);
    auto* file_row = new QHBoxLayout();
    file_row->addWidget(buttons[QStringLiteral("import")]);
    file_row->addWidget(buttons[QStringLiteral("export")]);
    middle_layout->addLayout(file_row);
    // Kept outside the buttons map because the translation key differs from a plain action name;
    // retranslate therefore sets these two captions one by one.
    import_package_button = new QPushButton(tr_key(lang, "profile_package_import"), middle_frame);
    export_package_button = new QPushButton(tr_key(lang, "profile_package_export"), middle_frame);
    for (QPushButton* button : {import_package_button, export_package_button}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        middle_layout->addWidget(button);
    }
    root->addWidget(middle_frame, 0);

    auto* right_frame = new QFrame(this);
    right_frame->setObjectName(QStringLiteral("profileEditorPanel"));
    auto* right_layout = new QVBoxLayout(right_frame);
    right_layout->setContentsMargins(16, 16, 16, 16);
    right_layout->setSpacing(12);
    editor_title = new QLabel(right_frame);
    editor_title->setObjectName(QStringLiteral("profileEditorTitle"));
    editor_title->setWordWrap(true);
    right_layout->addWidget(editor_title);
    editor_scroll = new QScrollArea(right_frame);
    editor_scroll->setWidgetResizable(true);
    editor_scroll->setFrameShape(QFrame::NoFrame);
    editor_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has no parent until setWidget below gives it to the scroll area. Widgets added to the form
    // become its children, and removeRow deletes them again when another profile is shown.
    editor_widget = new QWidget();
    editor_form = new QFormLayout(editor_widget);
    editor_form->setContentsMargins(4, 4, 8, 4);
    editor_form->setHorizontalSpacing(16);
    editor_form->setVerticalSpacing(10);
    editor_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Each label stands above its field, so long captions do not squeeze the fields; the
    // horizontal scroll bar is off, and a row that is too wide could not be reached.
    editor_form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    editor_form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    editor_scroll->setWidget(editor_widget);
    right_layout->addWidget(editor_scroll, 1);
    auto* save_row = new QHBoxLayout();
    save_row->addStretch(1);
    save_fields_button = new QPushButton(tr_key(lang, "save_changes"), right_frame);
    save_fields_button->setObjectName(QStringLiteral("primaryButton"));
    save_row->addWidget(save_fields_button);
    right_layout->addLayout(save_row);
    root->addWidget(right_frame, 1);

    // Connected before retranslate() below, whose setCurrentRow relies on this signal. The chain
    // is category row, refresh(), profile row, load_selected_profile().
    connect(categories, &QListWidget::currentRowChanged, this, guarded("refresh", [this] { refresh(); }));
    connect(items, &QListWidget::currentRowChanged, this,
            guarded("load_selected_profile", [this] { load_selected_profile(); }));
    connect_button(buttons[QStringLiteral("create")], [this] { create_profile(); });
    connect_button(buttons[QStringLiteral("duplicate")], [this] { duplicate_profile(); });
    connect_button(buttons[QStringLiteral("rename")], [this] { rename_profile(); });
    connect_button(buttons[QStringLiteral("delete")], [this] { delete_profile(); });
    connect_button(buttons[QStringLiteral("import")], [this] { import_profile(); });
    connect_button(buttons[QStringLiteral("export")], [this] { export_profile(); });
    connect_button(import_package_button, [this] { import_profile_package(); });
    connect_button(export_package_button, [this] { export_profile_package(); });
    connect_button(save_fields_button, [this] { save_current_fields(); });

    // Fills the category list, selects its first row and captions the buttons, so the profile list
    // and the editor are already loaded before the dialog is shown.
    retranslate(lang);
    categories->setCurrentRow(0);
}

QString ProfileManagerDialog::current_category() const {
    const int row = categories ? categories->currentRow() : -1;
    // Without a selected row callers still get a valid category, so they can pass the result to
    // the manager without a test of their own.
    if (row < 0 || row >= category_keys.size()) return QStringLiteral("printer");
    const auto it = CATEGORY_MAP.find(category_keys[row]);
    return it == CATEGORY_MAP.end() ? QStringLiteral("printer") : it->second;
}

std::optional<QString> ProfileManagerDialog::current_name() const {
    // The item text is the exact profile name, used as the key for loading, saving and deleting.
    // Decorating or translating the list entries would break those calls.
    const QListWidgetItem* item = items ? items->currentItem() : nullptr;
    if (!item) return std::nullopt;
    return item->text();
}

void ProfileManagerDialog::refresh() {
    // Read before clear() because clearing drops the current item. That also signals
    // load_selected_profile with nothing selected, which empties the editor.
    const std::optional<QString> remembered = current_name();
    items->clear();
    QStringList names;
    // Items are added in the manager's order, so row numbers equal positions in list_profiles.
    // create_profile and import_profile rely on this when they turn a position into a row.
    for (const std::string& name : manager.list_profiles(current_category().toStdString()))
        names << QString::fromStdString(name);
    items->addItems(names);
    const qsizetype found = remembered ? names.indexOf(*remembered) : -1;
    // Selecting a row signals load_selected_profile, which rebuilds the editor from the stored
    // record. The old name is tried first, so a profile stays selected across a refresh; if it is
    // gone, for instance after a delete, the first row is taken.
    if (found >= 0) items->setCurrentRow(int(found));
    else if (!names.isEmpty()) items->setCurrentRow(0);
    else clear_editor();
    // Needed although load_selected_profile calls it too: with an empty category no profile gets
    // loaded, and the buttons must still be switched off.
    _update_buttons();
}

void ProfileManagerDialog::_update_buttons() {
    const bool selected = current_name().has_value();
    // Postprocessor profiles arrive by import and have no editable fields here, so create,
    // duplicate, rename and save are hidden for them while delete, import and export remain.
    const bool postprocessor = current_category() == QLatin1String("postprocessor");
    buttons[QStringLiteral("create")]->setVisible(!postprocessor);
    buttons[QStringLiteral("duplicate")]->setVisible(!postprocessor);
    buttons[QStringLiteral("rename")]->setVisible(!postprocessor);
    buttons[QStringLiteral("delete")]->setVisible(true);
    save_fields_button->setVisible(!postprocessor);
    buttons[QStringLiteral("duplicate")]->setEnabled(selected);
    buttons[QStringLiteral("rename")]->setEnabled(selected);
    buttons[QStringLiteral("delete")]->setEnabled(selected);
    // Export acts on the selected profile and needs one. Import is left out of this function
    // altogether and so stays enabled in an empty category.
    buttons[QStringLiteral("export")]->setEnabled(selected);
    buttons[QStringLiteral("create")]->setEnabled(true);
    save_fields_button->setEnabled(selected && !postprocessor);
}

std::optional<QString> ProfileManagerDialog::_ask_name(const QString& title, const QString& initial) {
    // An unset name_prompt counts as a cancelled prompt, so the calling action ends without a
    // change.
    const std::optional<QString> entered = name_prompt ? name_prompt(this, title, initial) : std::nullopt;
    if (!entered) return std::nullopt;
    // Trimmed as the rest of the profile code trims: every Unicode blank, separators 0x1C-0x1F too.
    const QString name = QString::fromStdString(std::string(pynum::strip(entered->toStdString())));
    if (name.isEmpty()) return std::nullopt;
    // Runs after trimming, so a tab at the end has already been dropped, while one inside the
    // name, as in "Wall\t40", is refused with a message. The text is not asked for again: the
    // caller sees nullopt and stops.
    for (const QChar ch : name) {
        if (ch.unicode() < 32 || ch.unicode() == 127) {
            if (message_box)
                message_box(this, QMessageBox::Warning, title, tr_key(lang, "invalid_profile_name"), QMessageBox::Ok);
            return std::nullopt;
        }
    }
    return name;
}

void ProfileManagerDialog::clear_editor() {
    while (editor_form->rowCount() > 0) editor_form->removeRow(0);
    // removeRow has deleted the widgets, so the pointers kept to them must go as well.
    // save_current_fields walks editors and would otherwise read destroyed widgets.
    editors.clear();
    trust_status_label = nullptr;
    trust_button = nullptr;
    editor_title->setText(tr_key(lang, "select_profile"));
}

QString ProfileManagerDialog::_choice_label(const QString& value) const {
    // The process choices' captions come from the settings record's lists; the origin words
    // are the profile's own.
    static const std::map<QString, const char*> keys = [] {
        namespace ps = project_settings;
        // Maps stored values to translation keys, not to captions, so the map can be built once
        // and still follow a change of language.
        std::map<QString, const char*> out = {
            {"front_left", "origin_front_left"}, {"front_right", "origin_front_right"},
            {"back_left", "origin_back_left"},   {"back_right", "origin_back_right"},
            {"center", "origin_center"},
        };
        // emplace does not overwrite, so a value that occurs in two lists keeps the caption of the
        // earlier one, and that caption is used in whichever field the value appears.
        for (const auto& list : {std::span<const ps::Choice>(ps::GROUPING_CHOICES),
                                 std::span<const ps::Choice>(ps::GROUP_ORDER_CHOICES),
                                 std::span<const ps::Choice>(ps::CONTOUR_ORDER_CHOICES),
                                 std::span<const ps::Choice>(ps::SEAM_CHOICES)})
            for (const ps::Choice& choice : list) out.emplace(QString::fromLatin1(choice.data), choice.caption_key);
        return out;
    }();
    const auto it = keys.find(value);
    // A value without an entry is shown as stored, so a new choice in FIELD_SCHEMAS works before
    // it has a caption.
    return it == keys.end() ? value : tr_key(lang, it->second);
}

namespace {

// Text of a JSON value the way the profile record shows it; empty for null or missing.
QString json_text(const Json& value) {
    // Null becomes an empty string, which or_dash turns into a dash in the postprocessor rows and
    // which findData does not find in a choice field.
    if (value.is_null()) return QString();
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number_float()) return qt_text::repr(value.get<double>());
    // Arrays and objects are shown as their JSON text on one line.
    return QString::fromStdString(json_io::dumps_line(value));
}

bool json_empty(const Json& value) {
    // Only null and "" count as empty. The number 0 and false are real values, which is why the
    // number editors test with this and not with truthy.
    return value.is_null() || (value.is_string() && value.get<std::string>().empty());
}

double json_number(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) {
        bool ok = false;
        const double number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return number;
    }
    return 0.0;
}

}  // namespace

QWidget* ProfileManagerDialog::_make_editor(const FieldSpec& spec, const Json& value) {
    QWidget* editor = nullptr;
    if (spec.kind == QLatin1String("float")) {
        auto* box = new DoubleSpinBox();
        // Decimals come first because both setRange and setValue round to them; with the default
        // of 2 a flow multiplier of 1.234 would become 1.23.
        box->setDecimals(spec.decimals);
        box->setRange(spec.minimum, spec.maximum);
        // setValue clamps to the range just set, so a missing value shown in a field of 1.0 to
        // 300.0 appears as 1.0 and not 0. The next save writes what the field shows.
        box->setValue(json_empty(value) ? 0.0 : json_number(value));
        editor = box;
    } else if (spec.kind == QLatin1String("int")) {
        auto* box = new SpinBox();
        box->setRange(int(spec.minimum), int(spec.maximum));
        // The fraction is cut, not rounded: 250.9 becomes 250. A number kept as text, such as
        // "250", is read too, through json_number.
        box->setValue(json_empty(value) ? 0 : int(std::trunc(json_number(value))));
        editor = box;
    } else if (spec.kind == QLatin1String("choice")) {
        auto* combo = new FullClickComboBox();
        // Each item shows a translated caption and carries the stored word as its data.
        // _editor_value reads the data back, so profiles do not depend on the interface language.
        for (const QString& allowed : spec.values) combo->addItem(_choice_label(allowed), allowed);
        const int index = combo->findData(json_text(value));
        // A missing or unknown value falls back to the first choice, for example "front_left" for
        // origin, and the next save stores that choice.
        combo->setCurrentIndex(index >= 0 ? index : 0);
        editor = combo;
    } else if (spec.kind == QLatin1String("bool")) {
        auto* box = new QCheckBox();
        box->setChecked(json_io::truthy(value));
        editor = box;
    } else {
        // Values that json_io::truthy rejects are shown as a blank line, so the field never holds
        // a word such as "False" or a null.
        editor = new QLineEdit(json_io::truthy(value) ? json_text(value) : QString());
    }
    editor->setMinimumWidth(180);
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return editor;
}

Json ProfileManagerDialog::_editor_value(QWidget* widget) const {
    // The widget's type decides the JSON type written: text from a line edit, a number from a spin
    // box, a boolean from a check box. A number that was stored as the text "40.5" is therefore
    // saved as the number 40.5.
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text().trimmed().toStdString();
    if (auto* box = qobject_cast<QDoubleSpinBox*>(widget)) return box->value();
    if (auto* box = qobject_cast<QSpinBox*>(widget)) return box->value();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // Items made by _make_editor carry the stored word as data. The visible text is used only
        // for a combo whose items have none.
        const QVariant chosen = combo->currentData();
        return (chosen.isValid() ? chosen.toString() : combo->currentText()).toStdString();
    }
    if (auto* box = qobject_cast<QCheckBox*>(widget)) return box->isChecked();
    // Becomes JSON null, the answer for a widget type that _make_editor does not create.
    return nullptr;
}

void ProfileManagerDialog::load_selected_profile() {
    const std::optional<QString> name = current_name();
    // Reached when refresh() clears the list: the current row becomes -1 and there is no profile
    // to show.
    if (!name) {
        clear_editor();
        return;
    }
    const QString category = current_category();
    // Read anew on each selection. Edits live only in the widgets until save_current_fields, so
    // rebuilding the form discards those that were not saved.
    const Json profile = manager.load(category.toStdString(), name->toStdString());
    while (editor_form->rowCount() > 0) editor_form->removeRow(0);
    // The rows removed above took their widgets with them; the map and the two pointers are reset
    // before new rows are added, because a category may not fill them again.
    editors.clear();
    trust_status_label = nullptr;
    trust_button = nullptr;
    editor_title->setText(*name + QStringLiteral(" — ") + category);
    // Added before the schema loop so these rows stand on top. The schema of this category is
    // empty, so they are also the only rows.
    if (category == QLatin1String("postprocessor")) add_postprocessor_rows(profile);
    const auto schema = FIELD_SCHEMAS.find(category);
    if (schema != FIELD_SCHEMAS.end()) {
        for (const FieldSpec& spec : schema->second) {
            const std::string key = spec.key.toStdString();
            // A field missing from the record, or a record that is not an object, yields a null
            // value, and _make_editor then shows its default for the field's kind.
            QWidget* editor = _make_editor(spec, profile.is_object() && profile.contains(key) ? profile[key] : Json());
            editors[spec.key] = editor;
            auto* label = new QLabel(t(lang, spec.key));
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            // Adding the row hands label and editor to editor_widget, the form's widget; both were
            // created without a parent.
            editor_form->addRow(make_help_label(label, i18n::help_text(lang, spec.key, label->text()), spec.key),
                                editor);
        }
    }
    _update_buttons();
}

void ProfileManagerDialog::save_current_fields() {
    const std::optional<QString> name = current_name();
    if (!name) return;
    const std::string category = current_category().toStdString();
    // The stored record is loaded again and only the edited fields are replaced, so entries
    // without an editor, such as the name, survive the save.
    Json profile = manager.load(category, name->toStdString());
    // A record of another JSON type cannot take fields by key, so it is replaced by an empty
    // object.
    if (!profile.is_object()) profile = Json::object();
    for (const auto& [key, editor] : editors) profile[key.toStdString()] = _editor_value(editor);
    manager.save(category, name->toStdString(), profile);
    emit changed();
    // The title line reports the save and stays until another profile is loaded or the editor is
    // cleared.
    editor_title->setText(qt_text::fill(tr_key(lang, "profile_saved"), {{"name", *name}}));
}

namespace {

constexpr const char* kTrustedColour = "#16823B";
constexpr const char* kUntrustedColour = "#B54708";

QString status_style(bool trusted) {
    return QStringLiteral("font-weight:700; color:") + QString::fromLatin1(trusted ? kTrustedColour : kUntrustedColour) +
           QStringLiteral(";");
}

QLabel* selectable_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Lets the operator select and copy a digest or a path with the mouse.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString or_dash(const QString& text) { return text.isEmpty() ? QStringLiteral("—") : text; }

QString record_text(const Json& record, const char* key) {
    // A missing key, a null and a record that is not an object all give an empty string, so
    // callers need no checks of their own.
    return record.is_object() && record.contains(key) ? json_text(record[key]) : QString();
}

// Decides between the two kinds of postprocessor: a record with this source type runs from a
// script file, and others are treated as built in, both in the editor rows and on export.
bool is_script_profile(const Json& record) {
    return record_text(record, "source_type") == QLatin1String("external_python");
}

// Both directions go through UTF-16, so a path with Cyrillic letters does not depend on the
// system's 8-bit code page.
fs::path to_path(const QString& path) { return fs::path(path.toStdU16String()); }
QString from_path(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

}  // namespace

void ProfileManagerDialog::add_postprocessor_rows(const Json& profile) {
    // A built-in postprocessor has no script file to compare, so it gets the profile digest and a
    // fixed status, and no button. trust_status_label and trust_button stay null in this case.
    if (!is_script_profile(profile)) {
        editor_form->addRow(QStringLiteral("SHA-256"), selectable_label(or_dash(record_text(profile, "profile_sha256"))));
        editor_form->addRow(tr_key(lang, "status"), new QLabel(tr_key(lang, "builtin_postprocessor_trusted")));
        return;
    }
    // Asked of the manager each time the rows are built, so the digest and the status shown are
    // those at the moment of loading, not those of an earlier visit.
    const profiles::PostprocessorSecurityStatus status = manager.postprocessor_security_status(profile);
    editor_form->addRow(tr_key(lang, "file"), selectable_label(status.script ? from_path(*status.script)
                                                                             : tr_key(lang, "postprocessor_file_missing")));
    editor_form->addRow(QStringLiteral("SHA-256 файла"),
                        selectable_label(or_dash(QString::fromStdString(status.current_sha256))));
    editor_form->addRow(QStringLiteral("SHA-256 профиля"), selectable_label(or_dash(record_text(profile, "profile_sha256"))));
    static const std::map<std::string, const char*> status_keys = {{"trusted", "profile_status_trusted"},
                                                                   {"changed", "profile_status_changed"},
                                                                   {"unverified", "profile_status_unverified"}};
    // A status word without an entry is shown as the manager gave it, so the row is not left
    // blank.
    const auto key = status_keys.find(status.status);
    trust_status_label =
        new QLabel(key == status_keys.end() ? QString::fromStdString(status.status) : tr_key(lang, key->second));
    trust_status_label->setStyleSheet(status_style(status.trusted));
    editor_form->addRow(tr_key(lang, "status"), trust_status_label);
    // The caption names what a click will do, not the present state: a file with trust offers to
    // revoke it. The handler reads the status again and does not rely on this text.
    trust_button = new QPushButton(tr_key(lang, status.trusted ? "revoke_trust" : "trust_file"));
    connect_button(trust_button, [this] { toggle_current_postprocessor_trust(); });
    editor_form->addRow(QString(), trust_button);
}

void ProfileManagerDialog::toggle_current_postprocessor_trust() {
    const std::optional<QString> name = current_name();
    if (!name || name->isEmpty() || current_category() != QLatin1String("postprocessor")) return;
    const std::string key = name->toStdString();
    // The status is taken afresh instead of from the labels, because the script may have changed
    // since the rows were built.
    const profiles::PostprocessorSecurityStatus status =
        manager.postprocessor_security_status(manager.load("postprocessor", key));
    // Without a file there is nothing to grant trust to, so the click ends in a message and the
    // stored state stays as it was.
    if (!status.script) {
        message_box(this, QMessageBox::Critical, tr_key(lang, "postprocessor"), tr_key(lang, "postprocessor_file_missing"),
                    QMessageBox::Ok);
        return;
    }
    // Whatever the reason for a missing trust, be it "changed" or "unverified", a click asks to
    // grant it. Revoking skips the question and passes no digest.
    const bool grant = !status.trusted;
    std::optional<std::string> shown;
    if (grant) {
        // The question shows both the path and the digest; the same digest is then passed to the
        // manager, which ties the answer to the content shown.
        const QString text = qt_text::fill(tr_key(lang, "postprocessor_trust_details"),
                                           {{"file", from_path(*status.script)},
                                            {"sha", QString::fromStdString(status.current_sha256)}});
        if (message_box(this, QMessageBox::Question, tr_key(lang, "postprocessor_trust_title"), text,
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        // Trust exactly the file whose digest the operator saw.
        shown = status.current_sha256;
    }
    try {
        manager.set_postprocessor_trust(key, grant, shown);
    } catch (const profiles::ScriptChangedError&) {
        // The manager refused because the script no longer matches. The rows are rebuilt to show
        // the present digest, then the status is set to "changed" by hand, so the operator sees
        // why the grant did not happen.
        load_selected_profile();
        // Tested because the reload recreates the label only for a script profile; after it the
        // pointer may be null.
        if (trust_status_label) {
            trust_status_label->setText(tr_key(lang, "profile_status_changed"));
            trust_status_label->setStyleSheet(status_style(false));
        }
        return;
    }
    // Rebuilds the rows so that status, colour and button caption follow the new state, before
    // changed() is emitted.
    load_selected_profile();
    emit changed();
}

void ProfileManagerDialog::create_profile() {
    const std::optional<QString> name = _ask_name(tr_key(lang, "create"));
    if (!name) return;
    const std::string category = current_category().toStdString();
    std::vector<std::string> names = manager.list_profiles(category);
    // The comparison is exact, so names that differ in letter case count as different. On a match
    // nothing is written and the operator has to start again.
    if (std::find(names.begin(), names.end(), name->toStdString()) != names.end()) {
        message_box(this, QMessageBox::Warning, tr_key(lang, "create"), tr_key(lang, "duplicate_profile_name"),
                    QMessageBox::Ok);
        return;
    }
    names = manager.list_profiles(category);
    // A new profile starts as a copy of the first one in the category, so its fields hold workable
    // numbers. In an empty category it starts as an empty object, and the editors show their own
    // defaults.
    Json record = names.empty() ? Json::object() : manager.load(category, names.front());
    if (!record.is_object()) record = Json::object();
    // The copied record still carries the name of its source; it must match the name under which
    // the profile is saved.
    record["name"] = name->toStdString();
    manager.save(category, name->toStdString(), record);
    refresh();
    // refresh() keeps the earlier selection, so the new profile is looked up and selected here.
    // Its position in the list is its row.
    names = manager.list_profiles(category);
    const auto found = std::find(names.begin(), names.end(), name->toStdString());
    if (found != names.end()) items->setCurrentRow(int(found - names.begin()));
    emit changed();
}

void ProfileManagerDialog::duplicate_profile() {
    const std::optional<QString> source = current_name();
    if (!source) return;
    // The proposal for "Wall 40" is "Wall 40 Copy". It is only a suggestion and goes through the
    // same checks as typed text.
    const std::optional<QString> name = _ask_name(tr_key(lang, "duplicate"), *source + QStringLiteral(" Copy"));
    if (!name) return;
    const std::string category = current_category().toStdString();
    const std::vector<std::string> names = manager.list_profiles(category);
    if (std::find(names.begin(), names.end(), name->toStdString()) != names.end()) {
        message_box(this, QMessageBox::Warning, tr_key(lang, "duplicate"), tr_key(lang, "duplicate_profile_name"),
                    QMessageBox::Ok);
        return;
    }
    // The copy is taken from the stored record, so edits in the form that were not saved do not go
    // into the duplicate, while fields without an editor do.
    Json record = manager.load(category, source->toStdString());
    if (!record.is_object()) record = Json::object();
    record["name"] = name->toStdString();
    manager.save(category, name->toStdString(), record);
    // The source stays selected, because refresh() looks for the name that was current before.
    refresh();
    emit changed();
}

void ProfileManagerDialog::rename_profile() {
    const std::optional<QString> old_name = current_name();
    if (!old_name) return;
    const std::optional<QString> name = _ask_name(tr_key(lang, "rename"), *old_name);
    // An unchanged name ends here quietly; otherwise it would be found in the list below and
    // reported as a duplicate of itself.
    if (!name || *name == *old_name) return;
    const std::string category = current_category().toStdString();
    const std::vector<std::string> names = manager.list_profiles(category);
    if (std::find(names.begin(), names.end(), name->toStdString()) != names.end()) {
        message_box(this, QMessageBox::Warning, tr_key(lang, "rename"), tr_key(lang, "duplicate_profile_name"),
                    QMessageBox::Ok);
        return;
    }
    manager.rename(category, old_name->toStdString(), name->toStdString());
    refresh();
    // Emitted before changed(), so a receiver that keeps profiles by name can move from the old
    // name to the new one before it reacts to the general signal.
    emit profile_renamed(current_category(), *old_name, *name);
    emit changed();
}

void ProfileManagerDialog::delete_profile() {
    const std::optional<QString> name = current_name();
    if (!name) return;
    const QString question = qt_text::fill(tr_key(lang, "delete_profile_question"), {{"name", *name}});
    // Anything but Yes keeps the profile, including closing the question window.
    if (message_box(this, QMessageBox::Question, tr_key(lang, "delete"), question, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    manager.delete_(current_category().toStdString(), name->toStdString());
    // The deleted name is no longer found, so refresh() selects the first remaining profile or
    // clears the editor.
    refresh();
    emit changed();
}

void ProfileManagerDialog::import_profile() {
    // Read once at the start, so the whole import works on the category that was selected when the
    // button was pressed.
    const QString category = current_category();
    const bool postprocessor = category == QLatin1String("postprocessor");
    QString filter = QStringLiteral("JSON (*.json);;All files (*.*)");
    if (postprocessor)
        filter = lang == QLatin1String("en")
                     ? QStringLiteral("Postprocessor files (*.py *.json);;Python (*.py);;JSON (*.json);;All files (*.*)")
                     : QStringLiteral("Файлы постпроцессора (*.py *.json);;Python (*.py);;JSON (*.json);;Все файлы (*.*)");
    const QString chosen = file_prompt(this, false, tr_key(lang, "import"), QString(), filter);
    // An empty path means that the file dialog was cancelled.
    if (chosen.isEmpty()) return;
    try {
        if (postprocessor) {
            // Returns a pair whose first part is the name of the profile created. It is kept so
            // that the row can be selected after the refresh; no name is asked for, unlike in the
            // JSON branch.
            const auto imported = manager.import_postprocessor_script(to_path(chosen));
            last_imported_postprocessor = QString::fromStdString(imported.first);
            // Loaded back to show the digest that was stored with the profile, or a dash if the
            // record has none.
            const Json record = manager.load("postprocessor", imported.first);
            const QString sha = record.is_object() && record.contains("script_sha256")
                                    ? json_text(record["script_sha256"])
                                    : QStringLiteral("—");
            message_box(this, QMessageBox::Information, tr_key(lang, "postprocessor_imported"),
                        qt_text::fill(tr_key(lang, "postprocessor_import_notice"), {{"sha", sha}}), QMessageBox::Ok);
        } else {
            const Json record = json_io::loads(atomic_file::read_bytes(to_path(chosen)));
            // A file can be valid JSON and still be a list or a number. Throwing sends it to the
            // catch below, where it is reported like a file that does not parse.
            if (!record.is_object()) throw errors::ValueError("JSON object expected");
            // The name inside the file goes first. Without one the file name serves:
            // completeBaseName cuts only the last suffix, so "wall.v2.json" proposes "wall.v2".
            const QString proposal = record.contains("name") && json_io::truthy(record["name"])
                                         ? qt_text::py_str(record["name"])
                                         : QFileInfo(chosen).completeBaseName();
            const std::optional<QString> name = _ask_name(tr_key(lang, "import"), proposal);
            // Leaving here skips the refresh and changed(), since nothing has been stored yet.
            if (!name) return;
            // Through the import path, so no file can claim to be a delivered profile.
            manager.save_imported(category.toStdString(), name->toStdString(), record);
        }
        refresh();
        // The category is tested as well because last_imported_postprocessor keeps its value from
        // an earlier import and must not move the selection after a JSON import.
        if (postprocessor && last_imported_postprocessor) {
            const std::vector<std::string> names = manager.list_profiles("postprocessor");
            const auto found = std::find(names.begin(), names.end(), last_imported_postprocessor->toStdString());
            if (found != names.end()) items->setCurrentRow(int(found - names.begin()));
        }
        emit changed();
    } catch (const std::exception& error) {
        // Reading, parsing and storing share this one catch, so a failure at any of these steps is
        // shown with its own text and the dialog stays usable.
        message_box(this, QMessageBox::Critical, tr_key(lang, "import"), QString::fromUtf8(error.what()), QMessageBox::Ok);
    }
}

void ProfileManagerDialog::export_profile() {
    const std::optional<QString> name = current_name();
    if (!name) return;
    const QString category = current_category();
    const Json record = manager.load(category.toStdString(), name->toStdString());
    // Only a postprocessor backed by a script is exported as Python. A built-in one has no script
    // and is written as its JSON record like the other categories.
    const bool script = category == QLatin1String("postprocessor") && is_script_profile(record);
    const QString proposal = *name + (script ? QStringLiteral(".py") : QStringLiteral(".json"));
    const QString filter = script ? QStringLiteral("Python (*.py)") : QStringLiteral("JSON (*.json)");
    QString target = file_prompt(this, true, tr_key(lang, "export"), proposal, filter);
    if (target.isEmpty()) return;
    try {
        if (script) {
            manager.export_postprocessor_script(name->toStdString(), to_path(target));
        } else {
            // The test ignores letter case, so "WALL.JSON" is kept. Another suffix is not
            // replaced: "wall.txt" becomes "wall.txt.json".
            if (!target.toLower().endsWith(QLatin1String(".json"))) target += QStringLiteral(".json");
            json_io::write_file(to_path(target), record);
        }
    } catch (const std::exception& error) {
        message_box(this, QMessageBox::Critical, tr_key(lang, "export"), QString::fromUtf8(error.what()), QMessageBox::Ok);
    }
}

namespace {
// The categories that make up a package, one profile from each. The words serve as manager
// category, translation key and object name of the combo, and their order is the order of the rows
// in the export dialog.
constexpr const char* kPackageCategories[] = {"printer", "nozzle", "material", "process", "postprocessor"};
}

void ProfileManagerDialog::export_profile_package() {
    // Filled in two rounds: first with a starting choice per category, then, after the dialog is
    // accepted, with what the combos show.
    std::map<std::string, std::string> selections;
    for (const char* category : kPackageCategories) {
        const QString cat = QString::fromLatin1(category);
        const std::vector<std::string> names = manager.list_profiles(category);
        std::optional<std::string> chosen;
        if (const auto it = selected_profiles.find(cat); it != selected_profiles.end()) chosen = it->second.toStdString();
        // A remembered choice counts only while that profile still exists. If it was renamed or
        // deleted, the first profile of the category takes its place.
        if (!chosen || std::find(names.begin(), names.end(), *chosen) == names.end())
            chosen = names.empty() ? std::nullopt : std::optional<std::string>(names.front());
        // A package needs a profile from each category, so one empty category stops the export
        // before the dialog is shown.
        if (!chosen || chosen->empty()) {
            message_box(this, QMessageBox::Warning, tr_key(lang, "profile_package_export"),
                        qt_text::fill(tr_key(lang, "profile_missing_category"), {{"category", cat}}), QMessageBox::Ok);
            return;
        }
        selections[category] = *chosen;
    }

    // Lives on the stack, and its widgets are deleted with it. It stays alive to the end of the
    // function, so the combos and the description can be read after it has closed.
    QDialog dialog(this);
    dialog.setWindowTitle(tr_key(lang, "package_export_title"));
    dialog.setMinimumWidth(520);
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout();
    std::vector<std::pair<std::string, FullClickComboBox*>> combos;
    for (const char* category : kPackageCategories) {
        auto* combo = new FullClickComboBox(&dialog);
        for (const std::string& profile : manager.list_profiles(category)) combo->addItem(QString::fromStdString(profile));
        // The match is exact and respects case; a looser search could preselect another profile
        // whose name merely contains this one.
        const int index = combo->findText(QString::fromStdString(selections[category]), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0) combo->setCurrentIndex(index);
        combo->setObjectName(QString::fromLatin1(category));
        form->addRow(tr_key(lang, category), combo);
        combos.emplace_back(category, combo);
    }
    layout->addLayout(form);
    layout->addWidget(new QLabel(tr_key(lang, "package_description"), &dialog));
    auto* description = new QPlainTextEdit(&dialog);
    description->setObjectName(QStringLiteral("packageDescription"));
    description->setMaximumHeight(100);
    description->setPlaceholderText(tr_key(lang, "package_description_placeholder"));
    layout->addWidget(description);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    // Cancel leaves selected_profiles untouched, since the choices are copied there only after a
    // successful export.
    if (run_choice_dialog(dialog) != QDialog::Accepted) return;

    for (const auto& [category, combo] : combos) selections[category] = combo->currentText().toStdString();
    const QString target = file_prompt(this, true, tr_key(lang, "package_export_title"),
                                       QStringLiteral("Concrete Printer Profile.zip"), QStringLiteral("ZIP (*.zip)"));
    if (target.isEmpty()) return;
    try {
        // The manager returns the path it wrote, and that path is the one shown to the operator
        // instead of the one typed.
        const fs::path written = manager.export_profile_package(to_path(target), selections,
                                                                description->toPlainText().toStdString(), version::APP_VERSION);
        // The choices are remembered only now, after the export has succeeded, and become the
        // starting selection of the next one.
        for (const auto& [category, name] : selections)
            selected_profiles[QString::fromStdString(category)] = QString::fromStdString(name);
        message_box(this, QMessageBox::Information, tr_key(lang, "profile_package_export"),
                    qt_text::fill(tr_key(lang, "package_saved"), {{"path", from_path(written)}}), QMessageBox::Ok);
    } catch (const std::exception& error) {
        message_box(this, QMessageBox::Critical, tr_key(lang, "profile_package_export"), QString::fromUtf8(error.what()),
                    QMessageBox::Ok);
    }
}

void ProfileManagerDialog::import_profile_package() {
    const QString chosen =
        file_prompt(this, false, tr_key(lang, "package_import_title"), QString(), QStringLiteral("ZIP (*.zip)"));
    if (chosen.isEmpty()) return;
    try {
        const profiles::ProfilePackageImportResult result = manager.import_profile_package(to_path(chosen));
        // Cleared after the import has returned, so a package that fails with an exception leaves
        // the result of the previous import in place.
        imported_package_profiles.clear();
        for (const auto& [category, name] : result.profiles)
            imported_package_profiles.emplace_back(QString::fromStdString(category), QString::fromStdString(name));
        // The imported profiles become the preselected ones for the next package export.
        // Categories that the package did not contain keep their earlier choice.
        for (const auto& [category, name] : imported_package_profiles) selected_profiles[category] = name;
        // Rereads the category on show, where the import may have added profiles; the other
        // categories are read when their row is selected.
        refresh();
        emit changed();
        QString message = tr_key(lang, "package_installed");
        if (!result.description.empty()) message += QStringLiteral("\n\n") + QString::fromStdString(result.description);
        message_box(this, QMessageBox::Information, tr_key(lang, "profile_package_import"), message, QMessageBox::Ok);
    } catch (const std::exception& error) {
        message_box(this, QMessageBox::Critical, tr_key(lang, "profile_package_import"), QString::fromUtf8(error.what()),
                    QMessageBox::Ok);
    }
}

void ProfileManagerDialog::retranslate(const QString& lang_in) {
    // Set first, because the captions below and the editor rows rebuilt by refresh() read it.
    lang = lang_in;
    setWindowTitle(tr_key(lang, "profile_manager"));
    const int previous = categories->currentRow();
    {
        // clear() sets the current row to -1 and would signal refresh(), which would list printer
        // profiles for a moment and lose the selected name. With the signals blocked, the profile
        // list stays as it is until the row is back.
        const QSignalBlocker blocker(categories);
        categories->clear();
        for (const QString& key : category_keys) categories->addItem(t(lang, key));
    }
    // On the first call, from the constructor, previous is -1 and row 0 is selected. Later the old
    // row returns: the blocked clear left the list at -1, so row 2 is a change again and the
    // signal fires.
    categories->setCurrentRow(std::max(0, previous));
    for (const auto& [key, button] : buttons) button->setText(t(lang, key));
    save_fields_button->setText(tr_key(lang, "save_changes"));
    import_package_button->setText(tr_key(lang, "profile_package_import"));
    export_package_button->setText(tr_key(lang, "profile_package_export"));
    // Rebuilds the editor so that labels and choice captions appear in the new language. It
    // reloads the stored profile, so edits not yet saved are dropped here too.
    refresh();
    // Comes after refresh(), so the help widgets of the rebuilt rows are covered along with the
    // older ones.
    retranslate_help_widgets(this, lang);
}

// ---- Help, about, partners ----

HelpDialog::HelpDialog(const QString& lang_in, QWidget* parent) : QDialog(parent), lang(lang_in) {
    setWindowTitle(tr_key(lang, "help"));
    resize(620, 460);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(tr_key(lang, "shortcuts"), this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(heading);
    auto* view = new QTextEdit(this);
    view->setReadOnly(true);
    view->setHtml(help_html(lang));
    layout->addWidget(view);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so the box reports it through rejected() and not
    // accepted().
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(box);
}

AboutDialog::AboutDialog(const QString& lang_in, QWidget* parent) : QDialog(parent), lang(lang_in) {
    setWindowTitle(tr_key(lang, "about_program"));
    resize(680, 500);
    auto* layout = new QVBoxLayout(this);
    auto* view = new QTextEdit(this);
    view->setReadOnly(true);
    view->setHtml(about_html(lang));
    layout->addWidget(view);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // As in HelpDialog, Close arrives as rejected().
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(box);
}

std::vector<std::map<QString, QString>> PartnersDialog::catalogue(const QString& lang) {
    static const std::pair<const char*, const char*> rows[] = {{"example", "example.org"}};
    std::vector<std::map<QString, QString>> result;
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/assets/partners/");
    for (const auto& [id_text, domain] : rows) {
        // The id builds the other names: "example" leads to the translation keys
        // partner_example_name and partner_example_description and to the file example.png. A new
        // row therefore needs two texts per language and a picture.
        const QString id = QString::fromLatin1(id_text);
        result.push_back({{QStringLiteral("id"), id},
                          {QStringLiteral("name"), t(lang, QStringLiteral("partner_") + id + QStringLiteral("_name"))},
                          {QStringLiteral("description"),
                           t(lang, QStringLiteral("partner_") + id + QStringLiteral("_description"))},
                          {QStringLiteral("logo"), folder + id + QStringLiteral(".png")},
                          {QStringLiteral("url"), PARTNER_URL},
                          {QStringLiteral("domain"), QString::fromLatin1(domain)}});
    }
    return result;
}

PartnersDialog::PartnersDialog(const QString& lang_in, QWidget* parent) : QDialog(parent), lang(lang_in) {
    // Read before the cards are made, because their colours are written into style sheets at
    // creation and do not follow a later theme switch. Without a parent dark_theme keeps its
    // default.
    if (parent) dark_theme = parent->property("dark").toBool();
    setWindowTitle(tr_key(lang, "partners"));
    resize(560, 680);
    setMinimumSize(460, 520);
    setMaximumWidth(640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(12);
    auto* heading = new QLabel(tr_key(lang, "partners_catalog_title"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    layout->addWidget(heading);
    auto* intro = new QLabel(tr_key(lang, "partners_catalog_intro"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    partners = catalogue(lang);
    partners_scroll = new QScrollArea(this);
    partners_scroll->setWidgetResizable(true);
    partners_scroll->setFrameShape(QFrame::NoFrame);
    partners_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget();
    auto* list_layout = new QVBoxLayout(list);
    list_layout->setContentsMargins(2, 2, 8, 2);
    list_layout->setSpacing(12);
    for (std::size_t i = 0; i < partners.size(); ++i) {
        // Only the first card starts with its description open.
        auto [card, references] = _create_partner_card(partners[i], i == 0);
        card->setParent(list);
        partner_cards.push_back(references);
        list_layout->addWidget(card);
    }
    list_layout->addStretch(1);
    partners_scroll->setWidget(list);
    layout->addWidget(partners_scroll, 1);
    // The four pointers are shortcuts to parts of the first card. at() throws if a key is missing,
    // so the names used here must match those in the references map of _create_partner_card.
    if (!partner_cards.empty()) {
        logo_label = qobject_cast<QLabel*>(partner_cards.front().at(QStringLiteral("logo")));
        description_label = qobject_cast<QLabel*>(partner_cards.front().at(QStringLiteral("description")));
        website_button = qobject_cast<QPushButton*>(partner_cards.front().at(QStringLiteral("website_button")));
        website_address_label = qobject_cast<QLabel*>(partner_cards.front().at(QStringLiteral("domain")));
    }
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    box->button(QDialogButtonBox::Close)->setText(tr_key(lang, "close"));
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

std::pair<QFrame*, std::map<QString, QWidget*>> PartnersDialog::_create_partner_card(
    const std::map<QString, QString>& partner, bool expanded) {
    // The fixed colours come in pairs, one per theme, so background and text have to be changed
    // together to stay readable.
    const QString background = dark_theme ? QStringLiteral("#2B313A") : QStringLiteral("#FFFFFF");
    const QString border = dark_theme ? QStringLiteral("#4D5968") : QStringLiteral("#B9C6D3");
    const QString text = dark_theme ? QStringLiteral("#F2F5F7") : QStringLiteral("#142334");
    const QString muted = dark_theme ? QStringLiteral("#C7D2DF") : QStringLiteral("#4C6175");
    // A missing entry gives an empty string, so an incomplete partner record yields blank labels
    // instead of an exception.
    const auto field = [&](const char* key) {
        const auto it = partner.find(QString::fromLatin1(key));
        return it == partner.end() ? QString() : it->second;
    };

    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("partnerCard"));
    card->setFrameShape(QFrame::StyledPanel);
    // The selector by object name keeps the border on the card itself. The labels inside are
    // frames as well, so their border and background are switched off in the second rule.
    card->setStyleSheet(QStringLiteral("QFrame#partnerCard { background: ") + background + QStringLiteral("; color: ") +
                        text + QStringLiteral("; border: 1px solid ") + border +
                        QStringLiteral("; border-radius: 8px; } QFrame#partnerCard QLabel { color: ") + text +
                        QStringLiteral("; border: none; background: transparent; }"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout();
    header->setSpacing(14);
    auto* logo = new QLabel(card);
    logo->setFixedSize(165, 110);
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap image(field("logo"));
    // A logo that cannot be loaded is replaced by the partner's name. A picture is fitted into 160
    // by 105 with its proportions kept, so 400 by 200 becomes 160 by 80, and the fixed label
    // leaves a small margin around it.
    if (image.isNull()) logo->setText(field("name"));
    else logo->setPixmap(image.scaled(160, 105, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    header->addWidget(logo);
    auto* identity = new QVBoxLayout();
    identity->addStretch(1);
    auto* name = new QLabel(field("name"), card);
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600; color: ") + text + QStringLiteral(";"));
    identity->addWidget(name);
    auto* domain = new QLabel(field("domain"), card);
    domain->setStyleSheet(QStringLiteral("color: ") + muted + QStringLiteral(";"));
    domain->setTextInteractionFlags(Qt::TextSelectableByMouse);
    identity->addWidget(domain);
    identity->addStretch(1);
    header->addLayout(identity, 1);
    layout->addLayout(header);

    auto* description = new QLabel(field("description"), card);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: ") + text + QStringLiteral(";"));
    description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    description->setVisible(expanded);
    layout->addWidget(description);

    auto* actions = new QHBoxLayout();
    // Caption and checked state are both taken from expanded, because the handler that keeps them
    // in step is connected further down and does not run for this first state.
    auto* details = new QPushButton(tr_key(lang, expanded ? "partner_hide_details" : "partner_show_details"), card);
    details->setCheckable(true);
    details->setChecked(expanded);
    auto* website = new QPushButton(tr_key(lang, "partner_open_website"), card);
    actions->addWidget(details);
    actions->addStretch(1);
    actions->addWidget(website);
    layout->addLayout(actions);
    // Copied into the click handler, so the handler does not refer to the partner record, which is
    // only a parameter here.
    const QUrl url(field("url"));
    connect_button(website, [url] { QDesktopServices::openUrl(url); });
    // The handler takes a copy of the language and the two widgets it changes, not the dialog.
    // With the card as context, the connection ends when the card is destroyed.
    const QString lang_copy = lang;
    connect(details, &QPushButton::toggled, card, guarded("toggle_details", [description, details, lang_copy](bool checked) {
                description->setVisible(checked);
                details->setText(tr_key(lang_copy, checked ? "partner_hide_details" : "partner_show_details"));
            }));
    // Hands the parts of the card to the dialog by name. The pointers are not owners: the widgets
    // belong to the card and die with it.
    std::map<QString, QWidget*> references = {
        {QStringLiteral("card"), card},          {QStringLiteral("logo"), logo},
        {QStringLiteral("name"), name},          {QStringLiteral("domain"), domain},
        {QStringLiteral("description"), description}, {QStringLiteral("details_button"), details},
        {QStringLiteral("website_button"), website}};
    return {card, references};
}

// ---- Problem report ----

namespace {

// One check box of the problem report: the word returned by selected(), the translation key of its
// caption, and its state when the dialog opens.
struct ReportOption {
    const char* key;
    const char* label_key;
    bool checked;
};
// The order here is the order of the boxes and of the pairs in selected(). Models are the one
// entry that starts unticked, so they go into a report only when the operator asks for them.
constexpr ReportOption kReportOptions[] = {
    {"logs", "report_logs", true},
    {"system", "report_system", true},
    {"project", "report_project", true},
    {"profiles", "report_profiles", true},
    {"gcode", "report_gcode", true},
    {"postprocessor", "report_postprocessor", true},
    {"screenshot", "report_screenshot", true},
    {"history", "report_history", true},
    {"models", "report_models", false},
};

}  // namespace

// The dialog only gathers the description and the choices; it writes no archive itself. Whoever
// opens it reads description and selected() after it was accepted.
IssueReportDialog::IssueReportDialog(QWidget* parent) : QDialog(parent), lang(parent_language(parent)) {
    setWindowTitle(tr_key(lang, "report_problem"));
    resize(560, 620);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr_key(lang, "problem_description_intro"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addWidget(new QLabel(tr_key(lang, "problem_description"), this));
    description = new QTextEdit(this);
    description->setPlaceholderText(tr_key(lang, "problem_description_placeholder"));
    description->setMinimumHeight(120);
    layout->addWidget(description);
    auto* group = new QGroupBox(tr_key(lang, "archive_data"), this);
    auto* group_layout = new QVBoxLayout(group);
    for (const ReportOption& option : kReportOptions) {
        auto* box = new QCheckBox(tr_key(lang, option.label_key), group);
        box->setChecked(option.checked);
        group_layout->addWidget(box);
        // Keeps the key next to its box, so selected() needs neither the table nor the translated
        // caption to tell the boxes apart.
        options.emplace_back(option.key, box);
    }
    layout->addWidget(group);
    auto* privacy = new QLabel(tr_key(lang, "archive_privacy_note"), this);
    privacy->setWordWrap(true);
    layout->addWidget(privacy);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // The standard Save button gets its own caption but keeps the accept role, so it still arrives
    // through accepted() below.
    box->button(QDialogButtonBox::Save)->setText(tr_key(lang, "create_archive"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

ProblemReportOptions IssueReportDialog::selected() const {
    ProblemReportOptions result;
    // Unticked boxes are listed as well, with false, so the result has one pair per option and a
    // reader can tell "off" from "unknown".
    for (const auto& [key, box] : options) result.emplace_back(key, box->isChecked());
    return result;
}

// ---- Analysis report ----

namespace {

// Whether the parent's viewport shows the overhang map; false without a parent or viewport.
bool parent_overhang_map_enabled(const QWidget* parent) {
    if (!parent) return false;
    // The parent's own property goes before the viewport's: if it exists, even with the value
    // false, the viewport is not asked.
    if (const QVariant own = parent->property("overhang_map_enabled"); own.isValid()) return own.toBool();
    // A missing "viewport" property gives a null pointer here, which the next line turns into
    // false.
    const QObject* viewport = parent->property("viewport").value<QObject*>();
    return viewport && viewport->property("overhang_map_enabled").toBool();
}

}  // namespace

AnalysisReportDialog::AnalysisReportDialog(const QString& text, QWidget* parent)
    : QDialog(parent), report_text(text) {
    // Held as a member so that a caller can supply the path without a file dialog. _save_report
    // treats an unset prompt and an empty path alike, as a cancel.
    save_prompt = [](QWidget* owner, const QString& title, const QString& name, const QString& filter) {
        return QFileDialog::getSaveFileName(owner, title, name, filter);
    };
    const QString lang = parent_language(parent);
    setWindowTitle(tr_key(lang, "intelligent_analysis_title"));
    resize(820, 620);
    setMinimumSize(560, 400);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(tr_key(lang, "intelligent_analysis_heading"), this);
    heading->setWordWrap(true);
    heading->setObjectName(QStringLiteral("heading"));
    layout->addWidget(heading);
    auto* legend = new QLabel(tr_key(lang, "overhang_map_legend"), this);
    legend->setWordWrap(true);
    layout->addWidget(legend);
    auto* view = new QTextEdit(this);
    view->setReadOnly(true);
    // The report is shown as plain text, so characters such as < or & in it appear as they are and
    // are not read as markup. The same text, not the content of the view, is later written to the
    // file.
    view->setAcceptRichText(false);
    view->setPlainText(report_text);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    layout->addWidget(view, 1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
    overhang_button = new QPushButton(tr_key(lang, "show_overhang_map"), this);
    overhang_button->setCheckable(true);
    // Set before the connection below, so showing the present state does not call the parent's
    // slot.
    overhang_button->setChecked(parent_overhang_map_enabled(parent));
    // With the action role a click causes neither accepted() nor rejected(), so switching the map
    // leaves the dialog open.
    box->addButton(overhang_button, QDialogButtonBox::ActionRole);
    // The map switch is the parent's own slot, found by name: a parent without one leaves the
    // button switching nothing.
    if (parent) {
        // The lookup needs the exact normalised signature and finds only methods known to Qt's
        // meta-object system, such as slots or Q_INVOKABLE functions. Renaming the slot or
        // changing its argument does not fail to compile here: index becomes -1 and the button
        // loses its effect.
        const int index = parent->metaObject()->indexOfMethod("set_overhang_map_enabled(bool)");
        if (index >= 0) {
            const QMetaMethod method = parent->metaObject()->method(index);
            // Becomes null when the parent is destroyed, and the handler tests it before the call.
            // The direct connection runs the slot at once, before the toggled signal returns.
            QPointer<QWidget> target(parent);
            connect(overhang_button, &QPushButton::toggled, this,
                    guarded("set_overhang_map_enabled", [target, method](bool enabled) {
                        if (target) method.invoke(target.data(), Qt::DirectConnection, Q_ARG(bool, enabled));
                    }));
        }
    }
    box->button(QDialogButtonBox::Save)->setText(tr_key(lang, "save_analysis_report"));
    // Save has the accept role, but it leads to _save_report and not to accept(), so the report
    // stays open after saving and can be saved again.
    connect(box, &QDialogButtonBox::accepted, this, guarded("_save_report", [this] { _save_report(); }));
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

void AnalysisReportDialog::_save_report() {
    // Asked of the parent again instead of kept from the constructor, so the messages follow a
    // language change made while the report is open.
    const QString lang = parent_language(parentWidget());
    const QString chosen =
        save_prompt ? save_prompt(this, tr_key(lang, "save_analysis_report"), QStringLiteral("murvane_analysis_report.txt"),
                                  tr_key(lang, "analysis_report_filter"))
                    : QString();
    if (chosen.isEmpty()) return;
    // The name may differ from the chosen one: "analysis.csv" becomes "analysis.txt". The final
    // message shows this target, so the operator sees where the text really went.
    const QString target = report_file_target(chosen);
    try {
        // Only file errors are handled here, with a message that leaves the dialog open for
        // another try. Other exceptions leave this function and reach the guarded wrapper it was
        // connected through.
        write_report_file(target, report_text);
    } catch (const errors::OSError& error) {
        const QString title = tr_key(lang, "analysis_report_save_error");
        QMessageBox::critical(this, title, title + QStringLiteral(":\n") + QString::fromUtf8(error.what()));
        return;
    }
    const QString title = tr_key(lang, "analysis_report_saved");
    QMessageBox::information(this, title, title + QStringLiteral(":\n") + target);
}

}  // namespace murvane::ui
