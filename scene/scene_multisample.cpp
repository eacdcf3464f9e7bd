/*
 * Owns a multisampled framebuffer and copies what was drawn in it to the widget's buffer. A frame
 * calls bind, draws, and calls resolve if bind returned true; release starts afresh for another
 * context. A context's refusal is remembered in unsupported_, so later frames skip the attempt.
 */
#include "scene/scene_multisample.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

namespace murvane::scene {

MultisampleTarget::MultisampleTarget() = default;

MultisampleTarget::~MultisampleTarget() { release(); }

bool MultisampleTarget::bind(const QSize& size, int samples) noexcept {
    try {
        if (samples < 2 || unsupported_ || size.isEmpty()) return false;
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (context == nullptr) return false;
        if (!buffer_ || buffer_->size() != size || samples_ != samples) {
            // Dropped before the checks, so a failed remake leaves no buffer of the old size
            // behind.
            buffer_.reset();
            if (!QOpenGLFramebufferObject::hasOpenGLFramebufferObjects() ||
                !QOpenGLFramebufferObject::hasOpenGLFramebufferBlit()) {
                unsupported_ = true;
                return false;
            }
            QOpenGLFramebufferObjectFormat format;
            format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
            format.setSamples(samples);
            auto made = std::make_unique<QOpenGLFramebufferObject>(size, format);
            if (!made->isValid()) {
                unsupported_ = true;
                return false;
            }
            buffer_ = std::move(made);
            samples_ = samples;
        }
        return buffer_->bind();
    } catch (...) {
        buffer_.reset();
        return false;
    }
}

void MultisampleTarget::resolve() noexcept {
    try {
        if (!buffer_) return;
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (context == nullptr) return;
        // A blit is cut by the scissor box and, on some drivers, by the colour mask.
        QOpenGLFunctions* f = context->functions();
        f->glDisable(GL_SCISSOR_TEST);
        f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // A null target stands for the context's default framebuffer, which under a Qt OpenGL
        // widget is the widget's own buffer.
        QOpenGLFramebufferObject::blitFramebuffer(nullptr, buffer_.get(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
        QOpenGLFramebufferObject::bindDefault();
    } catch (...) {
    }
}

void MultisampleTarget::release() noexcept {
    try {
        buffer_.reset();
    } catch (...) {
    }
    samples_ = 0;
    // Cleared because the next context may support what this one refused.
    unsupported_ = false;
}

}  // namespace murvane::scene
