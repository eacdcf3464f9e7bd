#pragma once
// Helpers of the session-service tests: a data folder of their own for every window, and
// answers to the modal dialogs that the services open.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace session_test {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Points MURVANE_USER_DATA_DIR (and TMPDIR) at fresh folders for the windows built while it
// lives; puts the earlier values back and removes the folders afterwards.
class PrivateDataDir {
public:
    PrivateDataDir() {
        root_ = make("murvane_session_test_");
        data_ = root_ / "data";
        tmp_ = root_ / "tmp";
        std::filesystem::create_directories(data_);
        std::filesystem::create_directories(tmp_);
        keep("MURVANE_USER_DATA_DIR", old_data_, had_data_);
        keep("TMPDIR", old_tmp_, had_tmp_);
        ::setenv("MURVANE_USER_DATA_DIR", data_.c_str(), 1);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
    }
    ~PrivateDataDir() {
        restore("MURVANE_USER_DATA_DIR", old_data_, had_data_);
        restore("TMPDIR", old_tmp_, had_tmp_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    PrivateDataDir(const PrivateDataDir&) = delete;
    PrivateDataDir& operator=(const PrivateDataDir&) = delete;

    const std::filesystem::path& data() const { return data_; }
    const std::filesystem::path& tmp() const { return tmp_; }
    // A scratch folder for the test's own files.
    std::filesystem::path scratch(const std::string& name) const {
        std::filesystem::path p = root_ / "scratch" / name;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    static std::filesystem::path make(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        const char* made = ::mkdtemp(pattern.data());
        return made ? std::filesystem::path(made) : std::filesystem::temp_directory_path() / prefix;
    }
    static void keep(const char* name, std::string& value, bool& had) {
        const char* v = std::getenv(name);
        had = v != nullptr;
        if (v) value = v;
    }
    static void restore(const char* name, const std::string& value, bool had) {
        if (had) ::setenv(name, value.c_str(), 1);
        else ::unsetenv(name);
    }
    std::filesystem::path root_, data_, tmp_;
    std::string old_data_, old_tmp_;
    bool had_data_ = false, had_tmp_ = false;
};

// Runs `act` once on the next visible top-level widget of type T (a modal dialog or box). The
// watching timer is returned: stop_watching() it when nothing is expected to show.
template <class T>
QPointer<QTimer> on_next(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<T*>(widget);
            if (!found || !found->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            act(found);
            return;
        }
    });
    timer->start();
    return QPointer<QTimer>(timer);
}

// Ends a watch that may or may not have fired.
inline void stop_watching(const QPointer<QTimer>& watch) {
    if (watch) delete watch.data();
}

// Lets a window just built run its deferred start-up calls (the crash-recovery offer among
// them) before a test seeds its files.
inline void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

struct SeenBox {
    QString title, text;
    QStringList buttons;
    bool seen = false;
};

// Clicks, on the next message box that has it, the button that `pick` finds; records that box.
inline QPointer<QTimer> click_in_next_box(std::function<QAbstractButton*(QMessageBox*)> pick, SeenBox* record = nullptr) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, pick, record] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            QAbstractButton* chosen = pick(box);
            if (!chosen) continue;
            timer->stop();
            timer->deleteLater();
            if (record) {
                record->seen = true;
                record->title = box->windowTitle();
                record->text = box->text();
                for (QAbstractButton* button : box->buttons()) record->buttons << button->text();
            }
            chosen->click();
            return;
        }
    });
    timer->start();
    return QPointer<QTimer>(timer);
}

// The button with this text.
inline QPointer<QTimer> click_next_box(const QString& button_text, SeenBox* record = nullptr) {
    return click_in_next_box(
        [button_text](QMessageBox* box) -> QAbstractButton* {
            for (QAbstractButton* button : box->buttons())
                if (button->text() == button_text) return button;
            return nullptr;
        },
        record);
}

// A standard button (OK, Cancel, ...).
inline QPointer<QTimer> click_next_box(QMessageBox::StandardButton which, SeenBox* record = nullptr) {
    return click_in_next_box([which](QMessageBox* box) -> QAbstractButton* { return box->button(which); }, record);
}

}  // namespace session_test
