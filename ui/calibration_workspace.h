#pragma once
// The calibration page: two small forms that generate the mixture flow test and the angle test,
// a read-only preview of the last generated program, and the ways out of the page for that
// program (a file, the toolpath view, the printer page). The page talks to neither the machine
// nor the other pages: it only emits the preview's text.
#include <QString>
#include <QWidget>

#include <vector>

class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace murvane::ui {

class CalibrationWorkspaceWidget : public QWidget {
    Q_OBJECT

public:
    // Built without a parent: the main window's central stack adopts the page.
    explicit CalibrationWorkspaceWidget(const QString& lang = QStringLiteral("ru"));

    // A two-decimal box; the range is set before the value so defaults above 99.99 survive.
    static QDoubleSpinBox* double_(double value, double minimum, double maximum, const QString& suffix = QString());

    // Page texts are Russian only for exactly "ru"; the field labels are Russian for every code.
    void retranslate(const QString& lang = QStringLiteral("ru"));

    // Form to record to generator to preview; a rejected record keeps the preview as it was.
    void generate_mixture();
    void generate_angle();
    // Writes the preview as it stands to a file the operator picks.
    void save_gcode();

    QLabel* heading = nullptr;
    QLabel* note = nullptr;

    QGroupBox* mix_group = nullptr;
    QDoubleSpinBox* mix_start_x = nullptr;
    QDoubleSpinBox* mix_start_y = nullptr;
    QDoubleSpinBox* mix_length = nullptr;
    QDoubleSpinBox* mix_spacing = nullptr;
    QDoubleSpinBox* mix_height = nullptr;
    QDoubleSpinBox* mix_speed = nullptr;
    QDoubleSpinBox* mix_pump = nullptr;
    QSpinBox* mix_count = nullptr;
    QDoubleSpinBox* mix_variation = nullptr;
    std::vector<QLabel*> mix_labels;
    QPushButton* mix_generate = nullptr;
    QLabel* mix_description = nullptr;

    QGroupBox* angle_group = nullptr;
    QDoubleSpinBox* angle_start_x = nullptr;
    QDoubleSpinBox* angle_start_y = nullptr;
    QDoubleSpinBox* angle_degrees = nullptr;
    QDoubleSpinBox* angle_length = nullptr;
    QDoubleSpinBox* angle_height = nullptr;
    QSpinBox* angle_layers = nullptr;
    QDoubleSpinBox* angle_speed = nullptr;
    QDoubleSpinBox* angle_pump = nullptr;
    std::vector<QLabel*> angle_labels;
    QPushButton* angle_generate = nullptr;
    QLabel* angle_description = nullptr;

    QLabel* preview_label = nullptr;
    QPlainTextEdit* preview = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* trajectory_button = nullptr;
    QPushButton* send_button = nullptr;

signals:
    // Both carry the preview's whole text at the click, untrimmed and not regenerated.
    void send_to_printer_requested(const QString& gcode);
    void preview_trajectory_requested(const QString& gcode);

private:
    void build_ui();

    // The language the page speaks ("ru" or "en"), for the system's texts it shows.
    QString lang_ = QStringLiteral("ru");
};

}  // namespace murvane::ui
