#pragma once
// The window's central 3D view: the scene widget plus one signal that reports resizes, after the
// base class has applied the new size. Until the scene widget exists it stands on a bare OpenGL
// widget that keeps only the language.
#include <QOpenGLWidget>
#include <QString>

namespace murvane::main {

class Viewport : public QOpenGLWidget {
    Q_OBJECT

public:
    explicit Viewport(QWidget* parent = nullptr);

    QString language() const { return language_; }
    // "en" only for exactly "en"; every other code gives the Russian labels.
    void retranslate(const QString& lang);

signals:
    void resized();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString language_ = QStringLiteral("ru");
};

}  // namespace murvane::main
