#pragma once
// Switching the interface language in place: every long-lived part retranslates itself in a
// fixed order, the window's actions are made anew.
#include <QString>

namespace murvane::main {

class MainWindow;

class LanguageSwitch {
public:
    explicit LanguageSwitch(MainWindow& window) : w(window) {}
    MainWindow& w;

    // "English" gives English, any other text Russian.
    void change_language(const QString& value);
};

}  // namespace murvane::main
