#pragma once
// What a unit shows the operator through the window without knowing it: dialogs' parent, the
// interface language, the status line, the error box and the journal.
#include <QString>

#include <functional>
#include <string>

#include "gui_base/interface_language.h"
#include "core/json_io.h"

class QWidget;

namespace murvane::main {

struct UnitShell {
    QWidget* dialog_parent = nullptr;
    const InterfaceLanguage& language;
    std::function<void(const QString& text)> show_status;
    std::function<void(const QString& title, const QString& text)> show_error;
    std::function<void(const QString& text)> log_message;
    std::function<void(const std::string& name, json_io::Json fields)> log_event;
};

}  // namespace murvane::main
