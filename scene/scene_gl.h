#pragma once
// The viewport's OpenGL vocabulary: the fixed-function 2.1 entry points of the current context,
// GLU, the two availability flags, the error check that turns a GL error into a failure of the
// pass that caused it, and guards for the GL state pairs the passes use.
#include <QOpenGLFunctions_2_1>

#include <GL/glu.h>

#include <array>
#include <optional>
#include <string>

#include "core/errors.h"

class QOpenGLContext;

namespace murvane::scene_gl {

// A GL error reported for a pass's own calls.
class GLError : public errors::Error {
public:
    explicit GLError(const std::string& message) : errors::Error("GLError", message) {}
};

// Both flags are settled once, by the first context that reaches `settle`, and stay false before
// it: nothing draws before the first initialisation.
bool GL_AVAILABLE();
bool GL_CLIP_PLANES_AVAILABLE();

// Binds the 2.1 functions of `context` (current) and settles the flags on the first call; later
// calls change nothing.
void settle(QOpenGLContext* context);

// The six plane identifiers, or null when the clip-plane group could not be bound ("empty"):
// callers test it before they reach glClipPlane.
const std::array<GLenum, 6>* clip_plane_ids();

// The 2.1 functions of the current context; throws GLError without one.
QOpenGLFunctions_2_1& gl();

// Reads every pending GL error and throws the first as GLError naming `where`. Never call it
// between glBegin and glEnd.
void check_errors(QOpenGLFunctions_2_1& f, const char* where);
// Reads and forgets pending errors (left by code outside the frame).
void drain_errors(QOpenGLFunctions_2_1& f) noexcept;
// "GL_INVALID_ENUM" and the like.
std::string error_name(GLenum code);

// What tests can hide, like the geometry libraries' switches. Process-wide.
struct Availability {
    bool base = true;
    bool clip_planes = true;
};
class ScopedAvailability {
public:
    explicit ScopedAvailability(Availability availability);
    ~ScopedAvailability();
    ScopedAvailability(const ScopedAvailability&) = delete;
    ScopedAvailability& operator=(const ScopedAvailability&) = delete;

private:
    Availability previous_;
};

// ---- state pairs: the closing call runs however the scope ends ----

class AttribGuard {
public:
    AttribGuard(QOpenGLFunctions_2_1& f, GLbitfield mask) : f_(f) { f_.glPushAttrib(mask); }
    ~AttribGuard() { f_.glPopAttrib(); }
    AttribGuard(const AttribGuard&) = delete;
    AttribGuard& operator=(const AttribGuard&) = delete;

private:
    QOpenGLFunctions_2_1& f_;
};

class MatrixGuard {
public:
    explicit MatrixGuard(QOpenGLFunctions_2_1& f) : f_(f) { f_.glPushMatrix(); }
    ~MatrixGuard() { f_.glPopMatrix(); }
    MatrixGuard(const MatrixGuard&) = delete;
    MatrixGuard& operator=(const MatrixGuard&) = delete;

private:
    QOpenGLFunctions_2_1& f_;
};

// glBegin/glEnd: keep the body free of anything that throws halfway through a batch.
class PrimitiveBatch {
public:
    PrimitiveBatch(QOpenGLFunctions_2_1& f, GLenum mode) : f_(f) { f_.glBegin(mode); }
    ~PrimitiveBatch() { f_.glEnd(); }
    PrimitiveBatch(const PrimitiveBatch&) = delete;
    PrimitiveBatch& operator=(const PrimitiveBatch&) = delete;

private:
    QOpenGLFunctions_2_1& f_;
};

// ---- lighting ----

// Two directional lights over colour-tracking, two-sided, smooth-shaded materials: the rig every
// lit pass sets up with its own colours and directions.
struct TwoLights {
    std::array<GLfloat, 4> ambient0;
    std::array<GLfloat, 4> diffuse0;
    std::optional<std::array<GLfloat, 4>> specular0;  // left at GL's default when absent
    std::array<GLfloat, 4> ambient1;
    std::array<GLfloat, 4> diffuse1;
    std::array<GLfloat, 4> position0;
    std::array<GLfloat, 4> position1;
    bool fixed_to_camera = true;  // positions in eye space, so the lights turn with the view
};
void enable_two_lights(QOpenGLFunctions_2_1& f, const TwoLights& lights);

}  // namespace murvane::scene_gl
