/*
 * Thin overrides over the base scene widget; each calls the base first, so resized() goes out
 * after its handling.
 */
#include "scene/viewport.h"

namespace murvane::main {

Viewport::Viewport(QWidget* parent) : scene::Scene3D(parent) { setObjectName(QStringLiteral("viewport")); }

void Viewport::retranslate(const QString& lang) {
    scene::Scene3D::retranslate(lang);
}

void Viewport::resizeEvent(QResizeEvent* event) {
    scene::Scene3D::resizeEvent(event);
    emit resized();
}

}  // namespace murvane::main
