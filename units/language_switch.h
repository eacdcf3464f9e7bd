#pragma once
// Switching the interface language in place: every long-lived part retranslates itself in a
// fixed order, the window's actions are made anew.
#include <QObject>
#include <QString>

namespace murvane::main {

class MainWindow;

// A child of the window; its deferred calls have it as their context.
class LanguageSwitch : public QObject {
public:
    explicit LanguageSwitch(MainWindow& window);
    MainWindow& w;

    // "English" gives English, any other text Russian.
    void change_language(const QString& value);
};

// Qt's own texts (standard buttons, the file dialog) in the interface language: Russian loads
// Qt's Russian catalogue, English removes it. False when the catalogue is not installed.
bool use_qt_translations(const QString& lang);

}  // namespace murvane::main
