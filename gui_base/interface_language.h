#pragma once
// The interface language ("ru" or "en"): one object that exists from the window's start. Whoever
// shows texts reads current() from it or keeps a copy that follows changed().
#include <QObject>
#include <QString>

namespace murvane {

class InterfaceLanguage : public QObject {
    Q_OBJECT

public:
    explicit InterfaceLanguage(QString initial, QObject* parent = nullptr);

    const QString& current() const { return current_; }
    // Emits changed when the language differs from the current one.
    void set(const QString& lang);
    // Keeps copy equal to current() for as long as context lives; copy must live as long as it.
    void keep_copy(QString& copy, QObject* context) const;

signals:
    void changed(const QString& lang);

private:
    QString current_;
};

}  // namespace murvane
