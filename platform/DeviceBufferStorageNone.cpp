// The emulated device's default buffer storage in a build without the viewer:
// there is no GL, so no buffer object exists and every call says that no GL
// context is current, as GL's storage says before a window is open.
#ifndef MCFLOW_REAL_DEVICE

#include "platform/DeviceEmulator.h"

namespace emu {

namespace {

class AbsentBufferObjectStorage : public BufferObjectStorage {
public:
    Error check(unsigned) override { return ErrorInvalidGraphicsContext; }

    Error map(unsigned, void** address, size_t* bytes) override {
        *address = nullptr;
        *bytes = 0;
        return ErrorInvalidGraphicsContext;
    }

    Error unmap(unsigned) override { return ErrorInvalidGraphicsContext; }
};

}  // namespace

BufferObjectStorage& defaultBufferObjectStorage() {
    static AbsentBufferObjectStorage* storage = new AbsentBufferObjectStorage;
    return *storage;
}

}  // namespace emu

#endif  // MCFLOW_REAL_DEVICE
