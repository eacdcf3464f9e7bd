#pragma once
// What the navigation cube needs of the view whose camera it turns: the two camera angles, the
// view's standard views, focus, a repaint and the language of the face labels. The view
// implements it, so the cube knows nothing else of the view.
#include <string>
#include <utility>

namespace murvane::ui {

class CameraOrientation {
public:
    // (rot_x, rot_z) in degrees: the tilt and the turn of the camera.
    virtual std::pair<double, double> camera_angles() const = 0;
    // Sets both angles; nothing is repainted.
    virtual void set_camera_angles(double rot_x, double rot_z) = 0;
    // The view's own preset of that name ("top", "front", ...): both angles replaced, the focus
    // taken, the view and the cube repainted.
    virtual void set_standard_view(const std::string& view_name) = 0;
    // Gives the view the keyboard focus, as a shortcut would.
    virtual void take_view_focus() = 0;
    // Asks for a repaint of the view (not of the cube).
    virtual void repaint_view() = 0;
    // "ru" or "en".
    virtual const std::string& view_language() const = 0;

protected:
    ~CameraOrientation() = default;
};

}  // namespace murvane::ui
