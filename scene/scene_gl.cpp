/*
 * Looks up the OpenGL 2.1 functions of a context and remembers, once for the whole process,
 * whether they and the clip-plane call could be bound. The settle call must run before the
 * availability queries can answer true; their answers also depend on switches that
 * ScopedAvailability can turn off for a scope. Passes fetch the functions through gl, make their
 * calls, then let check_errors turn a pending error into an exception.
 */
#include "scene/scene_gl.h"

#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>

#include <cstdio>

namespace murvane::scene_gl {
namespace {

struct Layer {
    bool settled = false;
    bool base_bound = false;
    bool clip_bound = false;
};

Layer& layer() {
    static Layer instance;
    return instance;
}

Availability& availability() {
    static Availability instance;
    return instance;
}

constexpr std::array<GLenum, 6> CLIP_PLANE_IDS{GL_CLIP_PLANE0, GL_CLIP_PLANE1, GL_CLIP_PLANE2,
                                               GL_CLIP_PLANE3, GL_CLIP_PLANE4, GL_CLIP_PLANE5};

QOpenGLFunctions_2_1* functions_of(QOpenGLContext* context) {
    if (context == nullptr) return nullptr;
    auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_1>(context);
    if (f == nullptr || !f->initializeOpenGLFunctions()) return nullptr;
    return f;
}

}  // namespace

bool GL_AVAILABLE() { return layer().base_bound && availability().base; }

bool GL_CLIP_PLANES_AVAILABLE() { return GL_AVAILABLE() && layer().clip_bound && availability().clip_planes; }

void settle(QOpenGLContext* context) {
    Layer& l = layer();
    if (l.settled) return;
    // Set before the binding is tried, so the first attempt is final: a null or unsuitable first
    // context leaves both flags false for good.
    l.settled = true;
    // GLU is linked at build time; the 2.1 functions come from the context.
    l.base_bound = functions_of(context) != nullptr;
    // Testing base_bound first also guards the pointer: functions_of gives null for a null
    // context, and the right side is then not evaluated.
    l.clip_bound = l.base_bound && context->getProcAddress("glClipPlane") != nullptr;
}

const std::array<GLenum, 6>* clip_plane_ids() { return GL_CLIP_PLANES_AVAILABLE() ? &CLIP_PLANE_IDS : nullptr; }

QOpenGLFunctions_2_1& gl() {
    QOpenGLFunctions_2_1* f = functions_of(QOpenGLContext::currentContext());
    if (f == nullptr) throw GLError("no current OpenGL 2.1 context");
    return *f;
}

std::string error_name(GLenum code) {
    switch (code) {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
        case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(code));
            return text;
        }
    }
}

// A lost context can report errors forever; a bounded read keeps the frame finite.
constexpr int MAX_ERROR_READS = 32;

void check_errors(QOpenGLFunctions_2_1& f, const char* where) {
    const GLenum first = f.glGetError();
    if (first == GL_NO_ERROR) return;
    // Only the first error is reported; the others are read away so that the next pass is not
    // blamed for them.
    for (int i = 0; i < MAX_ERROR_READS && f.glGetError() != GL_NO_ERROR; ++i) {
    }
    throw GLError(error_name(first) + " (" + std::to_string(first) + ") in " + where);
}

void drain_errors(QOpenGLFunctions_2_1& f) noexcept {
    for (int i = 0; i < MAX_ERROR_READS && f.glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Saves the whole struct and puts it back on destruction, so nested scopes must end in reverse
// order.
ScopedAvailability::ScopedAvailability(Availability a) : previous_(availability()) { availability() = a; }

ScopedAvailability::~ScopedAvailability() { availability() = previous_; }

void enable_two_lights(QOpenGLFunctions_2_1& f, const TwoLights& lights) {
    f.glEnable(GL_LIGHTING);
    f.glEnable(GL_LIGHT0);
    f.glEnable(GL_LIGHT1);
    f.glEnable(GL_COLOR_MATERIAL);
    f.glEnable(GL_NORMALIZE);
    f.glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    f.glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    f.glShadeModel(GL_SMOOTH);
    f.glLightfv(GL_LIGHT0, GL_AMBIENT, lights.ambient0.data());
    f.glLightfv(GL_LIGHT0, GL_DIFFUSE, lights.diffuse0.data());
    if (lights.specular0) f.glLightfv(GL_LIGHT0, GL_SPECULAR, lights.specular0->data());
    f.glLightfv(GL_LIGHT1, GL_AMBIENT, lights.ambient1.data());
    f.glLightfv(GL_LIGHT1, GL_DIFFUSE, lights.diffuse1.data());
    if (lights.fixed_to_camera) {
        // GL transforms a light position by the modelview matrix current at the call. Loading
        // identity makes these eye coordinates, and the guard then restores the caller's matrix;
        // modelview must be the current matrix mode.
        MatrixGuard eye(f);
        f.glLoadIdentity();
        f.glLightfv(GL_LIGHT0, GL_POSITION, lights.position0.data());
        f.glLightfv(GL_LIGHT1, GL_POSITION, lights.position1.data());
    } else {
        f.glLightfv(GL_LIGHT0, GL_POSITION, lights.position0.data());
        f.glLightfv(GL_LIGHT1, GL_POSITION, lights.position1.data());
    }
}

}  // namespace murvane::scene_gl
