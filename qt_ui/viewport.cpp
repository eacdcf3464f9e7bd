/*
 * Stores the label language as one of two codes, repaints on each request, and lets the base
 * widget handle a resize before announcing it.
 */
#include "qt_ui/viewport.h"

#include "qt_ui/qt_support.h"

namespace murvane::main {

Viewport::Viewport(QWidget* parent) : QOpenGLWidget(parent) { setObjectName(QStringLiteral("viewport")); }

void Viewport::retranslate(const QString& lang) {
    language_ = lang == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("ru");
    update();
}

void Viewport::resizeEvent(QResizeEvent* event) {
    QOpenGLWidget::resizeEvent(event);
    emit resized();
}

}  // namespace murvane::main
