#pragma once
// Where a handler ran relative to a journal line on the same signal: each time the window shows a
// handler's work (the status bar's message, the undo button's state), the number of `event`
// lines the journal holds at that moment is taken. A first count of 0 means the handler ran
// before the line was written.
#include <QEvent>
#include <QObject>
#include <QStatusBar>
#include <QToolButton>

#include <string>
#include <vector>

#include "units/diagnostics.h"
#include "window/main_window.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace gui_test {

class HandlerTrace : public QObject {
public:
    HandlerTrace(murvane::main::MainWindow& window, std::string event) : w_(window), event_(std::move(event)) {
        gui_test::parts(w_).toolbars.command_bar->undo_button->installEventFilter(this);
        connect(w_.statusBar(), &QStatusBar::messageChanged, this, [this](const QString& text) {
            if (!text.isEmpty()) take();
        });
    }
    ~HandlerTrace() override { gui_test::parts(w_).toolbars.command_bar->undo_button->removeEventFilter(this); }

    std::vector<std::size_t> counts;
    // The journal's lines of the event now.
    std::size_t lines() const { return w_.services.diagnostics->events(event_).size(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) take();
        return false;
    }

private:
    void take() { counts.push_back(lines()); }
    murvane::main::MainWindow& w_;
    std::string event_;
};

}  // namespace gui_test
