// The emulated device's default buffer storage in a build with the viewer:
// GL's own buffer objects.
#ifndef MCFLOW_REAL_DEVICE

#include <GL/glew.h>

#include <algorithm>

#include "platform/DeviceEmulator.h"

namespace emu {

namespace {

bool glBufferCallsAvailable() {
    return glIsBuffer && glBindBuffer && glMapBuffer && glUnmapBuffer && glGetBufferParameteriv;
}

// Runs `action` with `buffer` bound as the array buffer, restoring the binding after.
template <class Action>
auto withArrayBufferBound(unsigned buffer, Action action) {
    GLint previous = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    auto result = action();
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(previous));
    return result;
}

class GLBufferObjectStorage : public BufferObjectStorage {
public:
    Error check(unsigned buffer) override {
        if (!glBufferCallsAvailable()) return ErrorInvalidGraphicsContext;
        return glIsBuffer(buffer) ? Success : ErrorInvalidResourceHandle;
    }

    Error map(unsigned buffer, void** address, size_t* bytes) override {
        *address = nullptr;
        *bytes = 0;
        if (!glBufferCallsAvailable()) return ErrorInvalidGraphicsContext;
        GLint size = 0;
        void* mapped = withArrayBufferBound(buffer, [&]() -> void* {
            glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
            // GL refuses to map an empty store; there is nothing to write into then.
            if (size <= 0) return nullptr;
            return glMapBuffer(GL_ARRAY_BUFFER, GL_READ_WRITE);
        });
        if (size > 0 && !mapped) return ErrorMapBufferObjectFailed;
        *address = mapped;
        *bytes = size_t(std::max(size, 0));
        return Success;
    }

    Error unmap(unsigned buffer) override {
        if (!glBufferCallsAvailable()) return ErrorInvalidGraphicsContext;
        const GLboolean intact = withArrayBufferBound(buffer, [] { return glUnmapBuffer(GL_ARRAY_BUFFER); });
        return intact ? Success : ErrorUnmapBufferObjectFailed;
    }
};

}  // namespace

BufferObjectStorage& defaultBufferObjectStorage() {
    static GLBufferObjectStorage* storage = new GLBufferObjectStorage;
    return *storage;
}

}  // namespace emu

#endif  // MCFLOW_REAL_DEVICE
