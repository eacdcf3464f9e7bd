/*
 * Stateless helpers behind the printer views: they turn a jog pad code into G-code, a count into a
 * percentage and raw text into a console line, and refill a port combo in place.
 */
#include "ui/printer_view.h"

#include <QComboBox>
#include <QSignalBlocker>

#include <algorithm>

#include "core/pynum.h"
#include "gui_base/qt_text.h"

namespace murvane::ui::printer_view {

QString jog_command(const QString& code, double step) {
    const QString axis = code.left(1).toUpper();
    const double distance = (code.endsWith(QLatin1Char('+')) ? 1.0 : -1.0) * step;
    // For "x+" and a step of 10 this is "G91", "G0 X10.000" and "G90" on three lines.
    return QStringLiteral("G91\nG0 ") + axis + qt_text::fixed(distance, 3) + QStringLiteral("\nG90");
}

int progress_percent(int current, int total) {
    total = std::max(0, total);
    if (total == 0) return 0;
    current = std::clamp(current, 0, total);
    // The product is taken in double, so a large count can't overflow int; 1 of 8 is 12.5 and
    // gives 12.
    return static_cast<int>(pynum::round_int(static_cast<double>(current) * 100.0 / total));
}

QString console_line(const QString& text) {
    const std::string utf8 = qt_text::to_std(text);
    return qt_text::from_std(std::string(pynum::rstrip(utf8)));
}

void refill_ports(QComboBox* combo, const QStringList& ports) {
    const QString remembered = combo->currentText();
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItems(ports);
    const qsizetype index = ports.indexOf(remembered);
    if (index >= 0) combo->setCurrentIndex(static_cast<int>(index));
}

}  // namespace murvane::ui::printer_view
