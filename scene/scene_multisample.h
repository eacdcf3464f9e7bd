#pragma once
// The multisampled buffer the 3D view draws its resting frames into. The view's widget keeps a
// one-sample buffer of its own, so a frame drawn while the camera moves costs one sample a pixel
// (software GL spends most of a frame on the samples), and a resting frame is drawn here and
// resolved into the widget's buffer, the same resolve the widget does for a multisampled format.
#include <QSize>

#include <memory>

class QOpenGLFramebufferObject;

namespace murvane::scene {

class MultisampleTarget {
public:
    MultisampleTarget();
    ~MultisampleTarget();
    MultisampleTarget(const MultisampleTarget&) = delete;
    MultisampleTarget& operator=(const MultisampleTarget&) = delete;

    // Binds the buffer for a frame of `size` device pixels, made anew when the size or sample count
    // changed. False, with nothing bound, for fewer than two samples or when the context cannot
    // make or resolve such a buffer. The context must be current.
    bool bind(const QSize& size, int samples) noexcept;
    // Copies the bound frame into the context's default buffer (the widget's) and binds that again.
    void resolve() noexcept;
    // Forgets the buffer; call with its context current, or when the context goes away.
    void release() noexcept;

    bool made() const { return buffer_ != nullptr; }

private:
    std::unique_ptr<QOpenGLFramebufferObject> buffer_;
    int samples_ = 0;
    bool unsupported_ = false;
};

}  // namespace murvane::scene
