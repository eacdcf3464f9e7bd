/*
 * Builds the calibration page and carries its data from form to program text. Each form's boxes
 * are read into a spec, a generator in calibration_gcode turns the spec into G-code, and the
 * result replaces the text of one preview shared by both tests. Saving, viewing the toolpath and
 * sending to the printer all read that preview, so they act on the last program generated and not
 * on the boxes as they stand. Widgets are built without page texts, and retranslate fills these
 * in, so it can run only after build_ui.
 */
#include "ui/calibration_workspace.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/calibration_gcode.h"
#include "core/errors.h"
#include "core/pynum.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "ui/checked_spin_box.h"

namespace murvane::ui {
namespace {

using qt_support::guarded;


// Shows its value through pynum, so a decimal-comma locale shows the same "300.00 mm"; the
// C locale keeps typing and parsing on the same decimal point.
class PlainDoubleSpinBox final : public QDoubleSpinBox {
public:
    PlainDoubleSpinBox() { setLocale(QLocale::c()); }
    // Returns the number alone, since the spin box adds its suffix itself: 300 gives "300.00"
    // here. The decimals are read at each call, so the text follows a later setDecimals.
    QString textFromValue(double value) const override { return qt_text::from_std(pynum::format_fixed(value, decimals())); }
};

// The tables below fill this struct by position, so a new member needs its string at the same
// place in both. Two swapped strings still compile, and a missing last one becomes a null pointer,
// which shows as empty text. The strings are read back as UTF-8.
struct PageTexts {
    const char* heading;
    const char* note;
    const char* mix_group;
    const char* angle_group;
    const char* mix_generate;
    const char* angle_generate;
    const char* mix_description;
    const char* angle_description;
    const char* preview_label;
    const char* save_button;
    const char* trajectory_button;
    const char* send_button;
};

const PageTexts kRussian{
    "Калибровка печати",
    "Сначала выполните тест смеси без изменения механики принтера. Затем измерьте ширину линий и выберите "
    "стабильную подачу. Тест угла строит стенку со смещением каждого слоя; угол задаётся от вертикали. Перед "
    "запуском проверьте координаты и свободное место на столе.",
    "Тест калибровки смеси",
    "Тест печати под углом",
    "Создать тест смеси",
    "Создать тест угла",
    "Что происходит: принтер создаёт параллельные одиночные линии. Начало теста задаётся расстоянием X и Y от "
    "нулевой точки. Скорость движения остаётся одинаковой, а подача смеси ступенчато меняется от линии к линии. "
    "После печати измерьте ширину и высоту каждой линии, проверьте разрывы и расплывание. Выберите линию с ровным "
    "непрерывным валиком требуемого размера; указанная для неё подача насоса является исходной для профиля "
    "материала.",
    "Что происходит: печатается многослойная стенка, и каждый следующий слой смещается в сторону на tan(угла) × "
    "высоту слоя. Начало теста задаётся расстоянием X и Y от нулевой точки. Угол отсчитывается от вертикали: 0° — "
    "вертикальная стенка. Осмотрите, на каком угле слои ещё устойчиво опираются друг на друга без сползания и "
    "отрыва. Этот предельный угол используйте для проверки геометрии перед печатью.",
    "Предпросмотр тестового G-code",
    "Сохранить G-code…",
    "Просмотреть в «Траектории»",
    "Передать во вкладку «Принтер»",
};

// Also serves as the fallback: retranslate takes this table for every code other than "ru".
const PageTexts kEnglish{
    "Print calibration",
    "Run the mixture test first, measure the beads and select stable flow. The angle test offsets every layer; the "
    "angle is measured from vertical. Check coordinates and bed clearance before printing.",
    "Mixture calibration test",
    "Angle printing test",
    "Generate mixture test",
    "Generate angle test",
    "What happens: the printer makes parallel single beads at constant travel speed while mixture flow changes step "
    "by step. Measure bead width and height and inspect gaps or slumping. Choose the uniform continuous bead of the "
    "required size and use its pump value as the material-profile baseline.",
    "What happens: a multilayer wall is printed, with each new layer offset by tan(angle) × layer height. The angle "
    "is measured from vertical, so 0° is a vertical wall. Find the largest angle where layers remain stable without "
    "slipping or separation and use it as the geometry-check limit.",
    "Calibration G-code preview",
    "Save G-code…",
    "Preview in Toolpath",
    "Send to Printer",
};

// The field labels read the same in every interface language.
const char* const kMixtureLabels[] = {
    "Расстояние от нулевой точки X", "Расстояние от нулевой точки Y", "Длина линии",
    "Расстояние между линиями",      "Высота слоя",                   "Скорость печати",
    "Скорость насоса (S)",           "Количество линий",              "Изменение подачи между линиями",
};
// Matched by index to the field list build_ui passes for the angle group: the angle stands third,
// and the layer height comes before the layer count. The mixture table above is tied to its own
// list in the same way.
const char* const kAngleLabels[] = {
    "Расстояние от нулевой точки X", "Расстояние от нулевой точки Y", "Угол от вертикали", "Длина прохода",
    "Высота слоя",                   "Количество слоёв",              "Скорость печати",   "Скорость насоса (S)",
};

// SpinBox is the checked box, so an out-of-range number can be typed but not kept. In a box of 2
// to 9, typing 12 stays visible until the edit ends, then a message names the range and the former
// value remains. The range is set first because setValue clamps to the range in force.
QSpinBox* int_box(int value, int minimum, int maximum) {
    auto* box = new SpinBox;
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

// Label of row r in column 0, field in column 1, then the generate button and the description
// across both columns.
void fill_form(QGroupBox* group, std::vector<QLabel*>& labels, const std::vector<QWidget*>& fields,
               QPushButton* generate, QLabel* description) {
    // Installing the layout on the group makes the group the parent of every widget added below,
    // so the raw pointers held by the page own nothing.
    auto* grid = new QGridLayout(group);
    const int n = static_cast<int>(fields.size());
    for (int row = 0; row < n; ++row) {
        // Labels start empty and are stored in row order, which is how retranslate finds the text
        // for each one.
        labels.push_back(new QLabel);
        grid->addWidget(labels.back(), row, 0);
        grid->addWidget(fields[static_cast<std::size_t>(row)], row, 1);
    }
    // Row n is the first free row after the fields: with the nine mixture fields in rows 0 to 8,
    // the button takes row 9 and the description row 10.
    grid->addWidget(generate, n, 0, 1, 2);
    grid->addWidget(description, n + 1, 0, 1, 2);
}

// Writes in text mode, as the operator's file: no byte-order mark, the platform's line ends,
// no temporary sibling. Returns the system's error text, empty on success.
QString write_program(const QString& path, const QString& text) {
    // The file is opened under the system's encoding of the name, while error messages carry the
    // path as UTF-8.
    const std::string name = QFile::encodeName(path).toStdString();
    const QByteArray bytes = text.toUtf8();
    std::FILE* file = std::fopen(name.c_str(), "w");
    if (!file) return qt_text::from_std(errors::os_error_text(errno, path.toStdString()));
    // Cleared so that a value left by an earlier call can't be reported as the cause of a short
    // write. If the write falls short and errno is still 0, EIO stands in, so a failure never
    // yields an empty text.
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), file) ==
                         static_cast<std::size_t>(bytes.size());
    int err = written ? 0 : (errno ? errno : EIO);
    // The close comes first in the condition, so it runs even after a failed write. It also
    // flushes buffered bytes, so a full disk may show up only here. An error already found by the
    // write is kept, being the earlier cause.
    if (std::fclose(file) != 0 && err == 0) err = errno ? errno : EIO;
    return err ? qt_text::from_std(errors::os_error_text(err, path.toStdString())) : QString();
}

}  // namespace

// The order matters: retranslate writes into widgets that build_ui creates, and generate_mixture
// reads the default values and, if they are rejected, titles its warning with the group's text.
// The page thus opens with a mixture program already in the preview.
CalibrationWorkspaceWidget::CalibrationWorkspaceWidget(const QString& lang) : QWidget(nullptr) {
    build_ui();
    retranslate(lang);
    generate_mixture();
}

// Decimals are set before the value because the box rounds to the decimals in force. What the
// generators read is therefore a multiple of 0.01 within the range. The box has no parent yet; the
// form's layout gives it one.
QDoubleSpinBox* CalibrationWorkspaceWidget::double_(double value, double minimum, double maximum,
                                                    const QString& suffix) {
    auto* box = new PlainDoubleSpinBox;
    box->setRange(minimum, maximum);
    box->setDecimals(2);
    box->setValue(value);
    box->setSuffix(suffix);
    box->setMinimumWidth(150);
    return box;
}

// Runs once, from the constructor. A second run would append to the label vectors, and retranslate
// would then index past the end of the label tables.
void CalibrationWorkspaceWidget::build_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(12);

    heading = new QLabel;
    heading->setObjectName(QStringLiteral("heading"));
    note = new QLabel;
    note->setWordWrap(true);
    root->addWidget(heading);
    root->addWidget(note);

    const QString mm = QStringLiteral(" mm");
    const QString mm_min = QStringLiteral(" mm/min");

    mix_group = new QGroupBox;
    mix_start_x = double_(0.0, -10000.0, 10000.0, mm);
    mix_start_y = double_(0.0, -10000.0, 10000.0, mm);
    mix_length = double_(300.0, 10.0, 10000.0, mm);
    mix_spacing = double_(80.0, 1.0, 1000.0, mm);
    mix_height = double_(10.0, 0.1, 1000.0, mm);
    mix_speed = double_(3000.0, 1.0, 100000.0, mm_min);
    mix_pump = double_(100.0, 0.0, 100000.0);
    // The count is an integer box because the spec takes whole lines; at least two are needed for
    // any change of flow to show between them.
    mix_count = int_box(5, 2, 9);
    mix_variation = double_(10.0, 0.0, 50.0, QStringLiteral(" %"));
    mix_generate = new QPushButton;
    mix_description = new QLabel;
    mix_description->setWordWrap(true);
    // The list order sets the rows and must follow kMixtureLabels, or a box would appear under
    // another field's label.
    fill_form(mix_group, mix_labels,
              {mix_start_x, mix_start_y, mix_length, mix_spacing, mix_height, mix_speed, mix_pump, mix_count,
               mix_variation},
              mix_generate, mix_description);

    angle_group = new QGroupBox;
    angle_start_x = double_(0.0, -10000.0, 10000.0, mm);
    angle_start_y = double_(0.0, -10000.0, 10000.0, mm);
    // By the page's description each layer shifts by tan(angle) × layer height: the default 20° at
    // 10 mm gives about 3.64 mm per layer, and the upper limit of 60° about 17.3 mm.
    angle_degrees = double_(20.0, 0.0, 60.0, QStringLiteral(" °"));
    angle_length = double_(300.0, 10.0, 10000.0, mm);
    angle_height = double_(10.0, 0.1, 1000.0, mm);
    angle_layers = int_box(10, 2, 1000);
    angle_speed = double_(3000.0, 1.0, 100000.0, mm_min);
    angle_pump = double_(100.0, 0.0, 100000.0);
    angle_generate = new QPushButton;
    angle_description = new QLabel;
    angle_description->setWordWrap(true);
    fill_form(angle_group, angle_labels,
              {angle_start_x, angle_start_y, angle_degrees, angle_length, angle_height, angle_layers, angle_speed,
               angle_pump},
              angle_generate, angle_description);

    auto* tests = new QHBoxLayout;
    tests->setSpacing(12);
    // Equal stretch factors share the width evenly between the two forms.
    tests->addWidget(mix_group, 1);
    tests->addWidget(angle_group, 1);
    root->addLayout(tests);

    preview_label = new QLabel;
    root->addWidget(preview_label);
    preview = new QPlainTextEdit;
    preview->setReadOnly(true);
    preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The preview is the only item with a stretch factor, so spare height goes to it and not to
    // the forms.
    root->addWidget(preview, 1);

    auto* actions = new QHBoxLayout;
    // The leading stretch pushes the three buttons to the right edge.
    actions->addStretch(1);
    save_button = new QPushButton;
    trajectory_button = new QPushButton;
    send_button = new QPushButton;
    actions->addWidget(save_button);
    actions->addWidget(trajectory_button);
    actions->addWidget(send_button);
    root->addLayout(actions);

    // Wired last, once every value stands, so building emits nothing.
    connect(mix_generate, &QPushButton::clicked, this, guarded("generate_mixture", [this] { generate_mixture(); }));
    connect(angle_generate, &QPushButton::clicked, this, guarded("generate_angle", [this] { generate_angle(); }));
    connect(save_button, &QPushButton::clicked, this, guarded("save_gcode", [this] { save_gcode(); }));
    connect(trajectory_button, &QPushButton::clicked, this, guarded("preview_trajectory_requested", [this] {
                emit preview_trajectory_requested(preview->toPlainText());
            }));
    connect(send_button, &QPushButton::clicked, this, guarded("send_to_printer_requested", [this] {
                emit send_to_printer_requested(preview->toPlainText());
            }));
}

// Can be called again at any time after build_ui. It changes texts only, leaving the box values
// and the generated program in the preview untouched.
void CalibrationWorkspaceWidget::retranslate(const QString& lang) {
    // Reduced to the two codes the page knows, so "de" is stored as "en" and agrees with the table
    // chosen on the next line.
    lang_ = lang == QStringLiteral("ru") ? QStringLiteral("ru") : QStringLiteral("en");
    const PageTexts& texts = lang == QStringLiteral("ru") ? kRussian : kEnglish;
    heading->setText(QString::fromUtf8(texts.heading));
    note->setText(QString::fromUtf8(texts.note));
    mix_group->setTitle(QString::fromUtf8(texts.mix_group));
    angle_group->setTitle(QString::fromUtf8(texts.angle_group));
    // The bound is the number of labels built, not the table's length, so each field added to a
    // form needs an entry in its label table.
    for (std::size_t i = 0; i < mix_labels.size(); ++i) mix_labels[i]->setText(QString::fromUtf8(kMixtureLabels[i]));
    for (std::size_t i = 0; i < angle_labels.size(); ++i) angle_labels[i]->setText(QString::fromUtf8(kAngleLabels[i]));
    mix_generate->setText(QString::fromUtf8(texts.mix_generate));
    angle_generate->setText(QString::fromUtf8(texts.angle_generate));
    mix_description->setText(QString::fromUtf8(texts.mix_description));
    angle_description->setText(QString::fromUtf8(texts.angle_description));
    preview_label->setText(QString::fromUtf8(texts.preview_label));
    save_button->setText(QString::fromUtf8(texts.save_button));
    trajectory_button->setText(QString::fromUtf8(texts.trajectory_button));
    send_button->setText(QString::fromUtf8(texts.send_button));
}

// Runs at construction and on each click of the mixture button.
void CalibrationWorkspaceWidget::generate_mixture() {
    // Filled by position, and most values are doubles, so swapping two of them would compile and
    // quietly change the program.
    const calibration_gcode::MixtureCalibrationSpec spec{
        mix_start_x->value(), mix_start_y->value(), mix_length->value(), mix_spacing->value(), mix_height->value(),
        mix_speed->value(),   mix_pump->value(),    mix_count->value(),  mix_variation->value(),
    };
    std::string program;
    try {
        // The preview is set only after the generator returns. Only ValueError is turned into a
        // warning here; any other exception passes on to the caller.
        program = calibration_gcode::generate_mixture_calibration(spec);
    } catch (const errors::ValueError& error) {
        QMessageBox::warning(this, mix_group->title(), QString::fromUtf8(error.what()));
        return;
    }
    preview->setPlainText(qt_text::from_std(program));
}

// Follows the same path as generate_mixture and writes to the same preview, so a successful run
// replaces the mixture program there.
void CalibrationWorkspaceWidget::generate_angle() {
    // Positional as well, in the same order as the rows of the angle form.
    const calibration_gcode::AngleCalibrationSpec spec{
        angle_start_x->value(), angle_start_y->value(), angle_degrees->value(), angle_length->value(),
        angle_height->value(),  angle_layers->value(),  angle_speed->value(),   angle_pump->value(),
    };
    std::string program;
    try {
        program = calibration_gcode::generate_angle_calibration(spec);
    } catch (const errors::ValueError& error) {
        QMessageBox::warning(this, angle_group->title(), QString::fromUtf8(error.what()));
        return;
    }
    preview->setPlainText(qt_text::from_std(program));
}

void CalibrationWorkspaceWidget::save_gcode() {
    const QString path = QFileDialog::getSaveFileName(this, heading->text(), QStringLiteral("murvane_calibration.gcode"),
                                                      QStringLiteral("G-code (*.gcode *.nc *.tap)"));
    // An empty path means the dialog was cancelled, so nothing is written and no message appears.
    if (path.isEmpty()) return;
    // The preview's text has plain newline breaks, which the text-mode write turns into the
    // platform's line ends.
    const QString error = write_program(path, preview->toPlainText());
    // Success is silent. On failure the system's text goes through runtime_text with the stored
    // language code, which is why retranslate keeps lang_.
    if (!error.isEmpty()) QMessageBox::critical(this, heading->text(), i18n::runtime_text(lang_, error));
}

}  // namespace murvane::ui
