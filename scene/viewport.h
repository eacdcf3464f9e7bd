#pragma once
// The window's central 3D view: the scene widget plus one signal that reports resizes, after the
// base class has applied the new size.
#include <QString>

#include "scene/scene_3d.h"

namespace murvane::main {

class Viewport : public scene::Scene3D {
    Q_OBJECT

public:
    explicit Viewport(QWidget* parent = nullptr);

    QString language() const { return QString::fromStdString(scene::Scene3D::language); }
    // "en" only for exactly "en"; every other code gives the Russian labels.
    void retranslate(const QString& lang);

signals:
    void resized();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace murvane::main
