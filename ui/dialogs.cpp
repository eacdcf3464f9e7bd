#include "ui/dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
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

#include <cmath>
#include <string>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/profile_manager.h"
#include "core/pynum.h"
#include "qt_ui/i18n.h"
#include "qt_ui/language_switch.h"
#include "qt_ui/main_window.h"
#include "qt_ui/qt_support.h"
#include "qt_ui/qt_text.h"
#include "qt_ui/version.h"
#include "qt_ui/viewport.h"
#include "ui/common_widgets.h"
#include "ui/help_widgets.h"

namespace murvane::ui {

namespace fs = std::filesystem;
using i18n::t;
using json_io::Json;
using qt_support::guarded;

namespace {

QString tr_key(const QString& lang, const char* key) { return t(lang, QString::fromLatin1(key)); }

// The "language" of a parent window, "ru" without a parent or without one set.
QString parent_language(const QWidget* parent) {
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
    const qsizetype start = slash + 1;
    const qsizetype dot = chosen.lastIndexOf(u'.');
    const bool has_suffix = dot > start && dot < chosen.size() - 1;
    if (!has_suffix) return chosen + QStringLiteral(".txt");
    if (chosen.mid(dot).toLower() == QLatin1String(".txt")) return chosen;
    return chosen.left(dot) + QStringLiteral(".txt");
}

void write_report_file(const QString& path, const QString& text) {
    const QByteArray body = text.toUtf8();
    std::string bytes("\xEF\xBB\xBF");
    bytes.append(body.constData(), static_cast<std::size_t>(body.size()));
    atomic_file::write_bytes(fs::path(path.toStdString()), bytes);
}

// ---- Help and about documents ----

QString help_shortcut_rows(const std::vector<ShortcutPair>& pairs) {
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

SettingsHubDialog::SettingsHubDialog(main::MainWindow& window_in)
    : QDialog(&window_in), window(window_in), lang(window_in.state.language) {
    setWindowTitle(tr_key(lang, "settings_window"));
    resize(640, 700);
    setMinimumSize(540, 500);

    auto* root = new QVBoxLayout(this);
    settings_scroll = new QScrollArea(this);
    settings_scroll->setWidgetResizable(true);
    settings_scroll->setFrameShape(QFrame::NoFrame);
    settings_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(settings_scroll);
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);

    auto* interface_group = new QGroupBox(tr_key(lang, "language"), content);
    auto* interface_form = new QFormLayout(interface_group);
    language_combo = new FullClickComboBox(interface_group);
    language_combo->addItems({QStringLiteral("Русский"), QStringLiteral("English")});
    language_combo->setCurrentText(lang == QLatin1String("en") ? QStringLiteral("English") : QStringLiteral("Русский"));
    interface_form->addRow(tr_key(lang, "language"), language_combo);
    layout->addWidget(interface_group);
    layout->addStretch(1);
    settings_scroll->setWidget(content);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(box);

    // Connected last, so that setting the initial text above switches nothing.
    connect(language_combo, &QComboBox::currentTextChanged, this,
            guarded("_change_language", [this](const QString& value) { _change_language(value); }));
}

void SettingsHubDialog::_change_language(const QString& value) {
    const QString code = value == QLatin1String("English") ? QStringLiteral("en") : QStringLiteral("ru");
    if (code == window.state.language) return;
    window.language_switch().change_language(value);
    accept();
    main::MainWindow* owner = &window;
    QTimer::singleShot(0, owner, guarded("open_app_settings", [owner] { owner->open_app_settings(); }));
}

// ---- Profile manager: tables ----

int FieldSpec::member_count() const {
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
    return {QString::fromLatin1(key), QString::fromUtf8(caption), QStringLiteral("int"), double(minimum), double(maximum)};
}
FieldSpec choice_field(const char* key, const char* caption, QStringList values) {
    return {QString::fromLatin1(key), QString::fromUtf8(caption), QStringLiteral("choice"), 0.0, 0.0, 0, std::move(values)};
}

}  // namespace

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
    manager.set_lang(lang.toStdString());
    if (selected) selected_profiles = *selected;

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
    for (const char* key : action_keys) buttons[QString::fromLatin1(key)] = new QPushButton(middle_frame);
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
    editor_widget = new QWidget();
    editor_form = new QFormLayout(editor_widget);
    editor_form->setContentsMargins(4, 4, 8, 4);
    editor_form->setHorizontalSpacing(16);
    editor_form->setVerticalSpacing(10);
    editor_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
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

    retranslate(lang);
    categories->setCurrentRow(0);
}

QString ProfileManagerDialog::current_category() const {
    const int row = categories ? categories->currentRow() : -1;
    if (row < 0 || row >= category_keys.size()) return QStringLiteral("printer");
    const auto it = CATEGORY_MAP.find(category_keys[row]);
    return it == CATEGORY_MAP.end() ? QStringLiteral("printer") : it->second;
}

std::optional<QString> ProfileManagerDialog::current_name() const {
    const QListWidgetItem* item = items ? items->currentItem() : nullptr;
    if (!item) return std::nullopt;
    return item->text();
}

void ProfileManagerDialog::refresh() {
    const std::optional<QString> remembered = current_name();
    items->clear();
    QStringList names;
    for (const std::string& name : manager.list_profiles(current_category().toStdString()))
        names << QString::fromStdString(name);
    items->addItems(names);
    const qsizetype found = remembered ? names.indexOf(*remembered) : -1;
    if (found >= 0) items->setCurrentRow(int(found));
    else if (!names.isEmpty()) items->setCurrentRow(0);
    else clear_editor();
    _update_buttons();
}

void ProfileManagerDialog::_update_buttons() {
    const bool selected = current_name().has_value();
    const bool postprocessor = current_category() == QLatin1String("postprocessor");
    buttons[QStringLiteral("create")]->setVisible(!postprocessor);
    buttons[QStringLiteral("duplicate")]->setVisible(!postprocessor);
    buttons[QStringLiteral("rename")]->setVisible(!postprocessor);
    buttons[QStringLiteral("delete")]->setVisible(true);
    save_fields_button->setVisible(!postprocessor);
    buttons[QStringLiteral("duplicate")]->setEnabled(selected);
    buttons[QStringLiteral("rename")]->setEnabled(selected);
    buttons[QStringLiteral("delete")]->setEnabled(selected);
    buttons[QStringLiteral("export")]->setEnabled(selected);
    buttons[QStringLiteral("create")]->setEnabled(true);
    save_fields_button->setEnabled(selected && !postprocessor);
}

std::optional<QString> ProfileManagerDialog::_ask_name(const QString& title, const QString& initial) {
    const std::optional<QString> entered = name_prompt ? name_prompt(this, title, initial) : std::nullopt;
    if (!entered) return std::nullopt;
    // Trimmed as the rest of the profile code trims: every Unicode blank, separators 0x1C-0x1F too.
    const QString name = QString::fromStdString(std::string(pynum::strip(entered->toStdString())));
    if (name.isEmpty()) return std::nullopt;
    for (const QChar ch : name) {
        if (ch.unicode() < 32 || ch.unicode() == 127) {
            QMessageBox::warning(this, title, tr_key(lang, "invalid_profile_name"));
            return std::nullopt;
        }
    }
    return name;
}

void ProfileManagerDialog::clear_editor() {
    while (editor_form->rowCount() > 0) editor_form->removeRow(0);
    editors.clear();
    editor_title->setText(tr_key(lang, "select_profile"));
}

QString ProfileManagerDialog::_choice_label(const QString& value) const {
    static const std::map<QString, const char*> keys = {
        {"none", "choice_none"},
        {"auto", "choice_auto"},
        {"rows", "choice_rows"},
        {"columns", "choice_columns"},
        {"grid", "choice_grid"},
        {"natural", "choice_natural"},
        {"nearest", "choice_nearest"},
        {"snake-rows", "choice_snake_rows"},
        {"snake-columns", "choice_snake_columns"},
        {"top-to-bottom", "choice_top_to_bottom"},
        {"bottom-to-top", "choice_bottom_to_top"},
        {"left-to-right", "choice_left_to_right"},
        {"right-to-left", "choice_right_to_left"},
        {"dxf", "choice_dxf"},
        {"largest", "choice_largest"},
        {"shortest", "choice_shortest"},
        {"original", "choice_original"},
        {"fixed", "choice_fixed"},
        {"random", "choice_random"},
        {"front_left", "origin_front_left"},
        {"front_right", "origin_front_right"},
        {"back_left", "origin_back_left"},
        {"back_right", "origin_back_right"},
        {"center", "origin_center"},
    };
    const auto it = keys.find(value);
    return it == keys.end() ? value : tr_key(lang, it->second);
}

namespace {

// Text of a JSON value the way the profile record shows it; empty for null or missing.
QString json_text(const Json& value) {
    if (value.is_null()) return QString();
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number_float()) return qt_text::repr(value.get<double>());
    return QString::fromStdString(json_io::dumps_line(value));
}

bool json_empty(const Json& value) {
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
        auto* box = new QDoubleSpinBox();
        box->setDecimals(spec.decimals);
        box->setRange(spec.minimum, spec.maximum);
        box->setValue(json_empty(value) ? 0.0 : json_number(value));
        editor = box;
    } else if (spec.kind == QLatin1String("int")) {
        auto* box = new QSpinBox();
        box->setRange(int(spec.minimum), int(spec.maximum));
        box->setValue(json_empty(value) ? 0 : int(std::trunc(json_number(value))));
        editor = box;
    } else if (spec.kind == QLatin1String("choice")) {
        auto* combo = new FullClickComboBox();
        for (const QString& allowed : spec.values) combo->addItem(_choice_label(allowed), allowed);
        const int index = combo->findData(json_text(value));
        combo->setCurrentIndex(index >= 0 ? index : 0);
        editor = combo;
    } else if (spec.kind == QLatin1String("bool")) {
        auto* box = new QCheckBox();
        box->setChecked(value.is_boolean() ? value.get<bool>() : (!json_empty(value) && json_number(value) != 0.0));
        editor = box;
    } else {
        editor = new QLineEdit(json_text(value));
    }
    editor->setMinimumWidth(180);
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return editor;
}

Json ProfileManagerDialog::_editor_value(QWidget* widget) const {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text().trimmed().toStdString();
    if (auto* box = qobject_cast<QDoubleSpinBox*>(widget)) return box->value();
    if (auto* box = qobject_cast<QSpinBox*>(widget)) return box->value();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const QVariant data = combo->currentData();
        return (data.isValid() ? data.toString() : combo->currentText()).toStdString();
    }
    if (auto* box = qobject_cast<QCheckBox*>(widget)) return box->isChecked();
    return nullptr;
}

void ProfileManagerDialog::load_selected_profile() {
    const std::optional<QString> name = current_name();
    if (!name) {
        clear_editor();
        return;
    }
    const QString category = current_category();
    const Json profile = manager.load(category.toStdString(), name->toStdString());
    while (editor_form->rowCount() > 0) editor_form->removeRow(0);
    editors.clear();
    editor_title->setText(*name + QStringLiteral(" — ") + category);
    const auto schema = FIELD_SCHEMAS.find(category);
    if (schema != FIELD_SCHEMAS.end()) {
        for (const FieldSpec& spec : schema->second) {
            const std::string key = spec.key.toStdString();
            QWidget* editor = _make_editor(spec, profile.is_object() && profile.contains(key) ? profile[key] : Json());
            editors[spec.key] = editor;
            auto* label = new QLabel(t(lang, spec.key));
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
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
    Json profile = manager.load(category, name->toStdString());
    if (!profile.is_object()) profile = Json::object();
    for (const auto& [key, editor] : editors) profile[key.toStdString()] = _editor_value(editor);
    manager.save(category, name->toStdString(), profile);
    emit changed();
    editor_title->setText(qt_text::fill(tr_key(lang, "profile_saved"), {{"name", *name}}));
}

// The library operations behind the remaining buttons (trust, single and package transfer,
// create, duplicate, rename, delete) come with the profile manager's operations; until then
// their buttons do nothing.
void ProfileManagerDialog::toggle_current_postprocessor_trust() {}
void ProfileManagerDialog::create_profile() {}
void ProfileManagerDialog::duplicate_profile() {}
void ProfileManagerDialog::rename_profile() {}
void ProfileManagerDialog::delete_profile() {}
void ProfileManagerDialog::import_profile() {}
void ProfileManagerDialog::export_profile() {}
void ProfileManagerDialog::export_profile_package() {}
void ProfileManagerDialog::import_profile_package() {}

void ProfileManagerDialog::retranslate(const QString& lang_in) {
    lang = lang_in;
    setWindowTitle(tr_key(lang, "profile_manager"));
    const int previous = categories->currentRow();
    {
        const QSignalBlocker blocker(categories);
        categories->clear();
        for (const QString& key : category_keys) categories->addItem(t(lang, key));
    }
    categories->setCurrentRow(std::max(0, previous));
    for (const auto& [key, button] : buttons) button->setText(t(lang, key));
    save_fields_button->setText(tr_key(lang, "save_changes"));
    import_package_button->setText(tr_key(lang, "profile_package_import"));
    export_package_button->setText(tr_key(lang, "profile_package_export"));
    refresh();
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
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(box);
}

// The partner cards come with the catalogue's own operations; the frame holds the title, sizes
// and the close button.
PartnersDialog::PartnersDialog(const QString& lang_in, QWidget* parent) : QDialog(parent), lang(lang_in) {
    setWindowTitle(tr_key(lang, "partners"));
    resize(560, 680);
    setMinimumSize(460, 520);
    setMaximumWidth(640);
    auto* layout = new QVBoxLayout(this);
    partners_scroll = new QScrollArea(this);
    partners_scroll->setWidgetResizable(true);
    partners_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(partners_scroll, 1);
    auto* close_button = new QPushButton(tr_key(lang, "close"), this);
    connect_button(close_button, [this] { close(); });
    layout->addWidget(close_button, 0, Qt::AlignRight);
}

// ---- Problem report ----

namespace {

struct ReportOption {
    const char* key;
    const char* label_key;
    bool checked;
};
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
        options.emplace_back(option.key, box);
    }
    layout->addWidget(group);
    auto* privacy = new QLabel(tr_key(lang, "archive_privacy_note"), this);
    privacy->setWordWrap(true);
    layout->addWidget(privacy);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Save)->setText(tr_key(lang, "create_archive"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

ProblemReportOptions IssueReportDialog::selected() const {
    ProblemReportOptions result;
    for (const auto& [key, box] : options) result.emplace_back(key, box->isChecked());
    return result;
}

// ---- Analysis report ----

namespace {

// Whether the parent's viewport shows the overhang map; false without a parent or viewport.
bool parent_overhang_map_enabled(const QWidget* parent) {
    if (const auto* window = qobject_cast<const main::MainWindow*>(parent))
        return window->central.viewport && window->central.viewport->overhang_map_enabled;
    if (!parent) return false;
    const QObject* viewport = parent->property("viewport").value<QObject*>();
    return viewport && viewport->property("overhang_map_enabled").toBool();
}

}  // namespace

AnalysisReportDialog::AnalysisReportDialog(const QString& text, QWidget* parent)
    : QDialog(parent), report_text(text) {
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
    view->setAcceptRichText(false);
    view->setPlainText(report_text);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    layout->addWidget(view, 1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
    overhang_button = new QPushButton(tr_key(lang, "show_overhang_map"), this);
    overhang_button->setCheckable(true);
    overhang_button->setChecked(parent_overhang_map_enabled(parent));
    box->addButton(overhang_button, QDialogButtonBox::ActionRole);
    // The map switch is the parent's own slot, found by name: a parent without one leaves the
    // button switching nothing.
    if (parent) {
        const int index = parent->metaObject()->indexOfMethod("set_overhang_map_enabled(bool)");
        if (index >= 0) {
            const QMetaMethod method = parent->metaObject()->method(index);
            QPointer<QWidget> target(parent);
            connect(overhang_button, &QPushButton::toggled, this,
                    guarded("set_overhang_map_enabled", [target, method](bool enabled) {
                        if (target) method.invoke(target.data(), Qt::DirectConnection, Q_ARG(bool, enabled));
                    }));
        }
    }
    box->button(QDialogButtonBox::Save)->setText(tr_key(lang, "save_analysis_report"));
    connect(box, &QDialogButtonBox::accepted, this, guarded("_save_report", [this] { _save_report(); }));
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

void AnalysisReportDialog::_save_report() {
    const QString lang = parent_language(parentWidget());
    const QString chosen =
        save_prompt ? save_prompt(this, tr_key(lang, "save_analysis_report"), QStringLiteral("murvane_analysis_report.txt"),
                                  tr_key(lang, "analysis_report_filter"))
                    : QString();
    if (chosen.isEmpty()) return;
    const QString target = report_file_target(chosen);
    try {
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
