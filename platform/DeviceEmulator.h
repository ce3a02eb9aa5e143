#pragma once
// What only the emulated device has: the registry of device modules and kernels
// that a launch looks its entry up in, the grid runner that executes a kernel on
// the CPU, the thread coordinates kernels read, the storage behind mapped GL
// buffers, and hooks for tests.
//
// A kernel is an ordinary host function compiled from the device source (see
// DeviceKernelLanguage.h). Its module registers it at start-up under its device
// (mangled) name with a launcher made by gridLauncher<&kernel>; emu::launch(&kernel)
// then runs blocks in parallel (OpenMP, static schedule over the blocks, one
// host thread per multiprocessor of the current device) and, in each block, its
// threads one after another in x, y, z order. The kernels we have use neither
// shared memory nor barriers, so that order gives their exact per-thread semantics.
//
// The emulated devices start as one default device; the environment variable
// MCFLOW_EMU_DEVICE_MEMORY_MB, read at first use, sets its total memory (so a
// whole-program test can make the device run out of memory).

#include "platform/Device.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>

namespace emu {

// Runs a kernel's grid on `workers` host threads, taking its arguments from the
// launch's argument block.
using KernelLauncher = void (*)(Dim3 grid, Dim3 block, const unsigned char* arguments, int workers);

// Size of a launch's argument block in bytes.
constexpr size_t argumentBlockBytes = 256;

// Registers a device module; returns its handle (never 0).
int registerModule(const char* moduleName);

// Registers a kernel of module `module`: `entry` is what launch() receives,
// `deviceName` the kernel's device symbol.
void registerKernel(int module, const void* entry, const char* deviceName, KernelLauncher launcher);

// Unregisters a module and its kernels.
void unregisterModule(int module);

// The entry registered under `deviceName`, or null.
const void* registeredKernel(const char* deviceName);

// Number of registered modules.
int registeredModuleCount();

// Registers a module with its kernels for the life of this object: a static
// instance registers before the entry point runs and unregisters at exit.
struct KernelRegistration {
    const void* entry;
    const char* deviceName;
    KernelLauncher launcher;
};
class ModuleRegistration {
public:
    ModuleRegistration(const char* moduleName, std::initializer_list<KernelRegistration> kernels);
    ~ModuleRegistration();
    ModuleRegistration(const ModuleRegistration&) = delete;
    ModuleRegistration& operator=(const ModuleRegistration&) = delete;

private:
    int module_;
};

// Coordinates of the emulated thread running a kernel (per host thread).
// Defined here, so that every user sees their constant initializer and reads
// them directly rather than through a thread-local initialization wrapper.
inline thread_local Dim3 threadIdx, blockIdx, blockDim, gridDim;

// A launcher for `Kernel`: the arguments are read from the argument block at
// the offsets the launch placed them (each at the next multiple of its alignment).
template <auto Kernel>
void gridLauncher(Dim3 grid, Dim3 block, const unsigned char* arguments, int workers);

// The storage of GL buffer objects as registration and mapping see it. The
// default one is GL's own (glIsBuffer, glMapBuffer with the buffer bound as the
// array buffer, restoring the previous binding); tests install host memory so
// that the device path runs without a display (and without GL).
class BufferObjectStorage {
public:
    virtual ~BufferObjectStorage() = default;
    // Success when `buffer` names an existing buffer object.
    virtual Error check(unsigned buffer) = 0;
    // Host address and byte size of the buffer's store (null address and 0
    // bytes for an empty store, which cannot be written to anyway).
    virtual Error map(unsigned buffer, void** address, size_t* bytes) = 0;
    // Ends a mapping made by map.
    virtual Error unmap(unsigned buffer) = 0;
};

// Installs `storage` for all later buffer calls (null reinstalls the
// default); the caller keeps ownership. Returns the one installed before.
BufferObjectStorage* setBufferObjectStorage(BufferObjectStorage* storage);

// The storage used while none is installed: GL's own in a build with the
// viewer (DeviceBufferStorageGL.cpp); in a build without it, where there is
// no GL, one that answers every call with ErrorInvalidGraphicsContext, as
// GL's does before a window is open (DeviceBufferStorageNone.cpp).
BufferObjectStorage& defaultBufferObjectStorage();

// Test hooks. Replaces the emulated devices (and with them all memory
// accounting; earlier allocations stay valid and are still released normally).
void setEmulatedDevices(const std::vector<DeviceProperties>& devices);

// The device the emulator starts with.
DeviceProperties defaultEmulatedDevice();

// Bytes of device memory currently allocated on the current device.
size_t deviceBytesInUse();

// Number of live page-locked allocations.
size_t pageLockedAllocationCount();

// What the last successful launch ran: its entry, grid, block and argument block.
struct LaunchRecord {
    const void* entry = nullptr;
    Dim3 grid, block;
    unsigned char arguments[argumentBlockBytes] = {};
};
LaunchRecord lastLaunch();

}  // namespace emu

#include "platform/DeviceEmulator.inl"
