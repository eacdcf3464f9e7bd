#pragma once
// Watches the message boxes a window opens: every box is recorded once, in the order it
// appeared, and answered by a rule that may also leave it open until a condition holds.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace gui_test {

class BoxWatch {
public:
    struct Seen {
        QString title, text;
    };
    // The answer for a box, or none to leave it open for now (asked again on the next tick).
    using Rule = std::function<std::optional<QMessageBox::StandardButton>(QMessageBox& box)>;

    explicit BoxWatch(Rule rule) : rule_(std::move(rule)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }
    // Answers every box with `button`.
    explicit BoxWatch(QMessageBox::StandardButton button)
        : BoxWatch([button](QMessageBox&) { return std::optional(button); }) {}

    std::vector<Seen> seen;
    // Boxes open now, the watched ones only.
    int open() const {
        int count = 0;
        for (const auto& box : known_)
            if (box && box->isVisible()) ++count;
        return count;
    }

private:
    void tick() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            bool known = false;
            for (const auto& old : known_) known = known || old == box;
            if (!known) {
                known_.emplace_back(box);
                seen.push_back({box->windowTitle(), box->text()});
            }
        }
        // The newest box is the modal one: only it can take an answer now.
        for (auto it = known_.rbegin(); it != known_.rend(); ++it) {
            QMessageBox* box = *it;
            if (!box || !box->isVisible()) continue;
            const auto answer = rule_(*box);
            if (!answer) return;
            if (QAbstractButton* button = box->button(*answer)) button->click();
            else box->reject();
            return;
        }
    }

    Rule rule_;
    QTimer timer_;
    std::vector<QPointer<QMessageBox>> known_;
};

}  // namespace gui_test
