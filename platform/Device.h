#pragma once
// The graphics device runtime as the viewer uses it, under our own names in
// namespace emu: device enumeration and properties, binding to the GL context,
// interoperation with GL buffer objects, device and page-locked memory, copies,
// kernel launches in three calls (configure, arguments, launch), error strings,
// and the driver's memory query.
//
// Two implementations exist. The default one (DeviceEmulator.cpp) emulates a
// device on the CPU: "device" memory is host memory, a mapped GL buffer is the
// address glMapBuffer gives, and a launch runs the registered kernel's grid of
// blocks with OpenMP (DeviceEmulator.h has the registration and the test hooks).
// With MCFLOW_REAL_DEVICE the same calls go to the CUDA runtime (DeviceCuda.cpp);
// error codes are then the runtime's own, and so are their texts.
//
// Every call returns Success or an error code; getErrorString names it. On
// failure the output arguments are left null or zero.

#include <cstddef>

namespace emu {

enum Error : int {
    Success = 0,
    ErrorMissingConfiguration,
    ErrorMemoryAllocation,
    ErrorLaunchFailure,
    ErrorInvalidDeviceFunction,
    ErrorInvalidConfiguration,
    ErrorInvalidDevice,
    ErrorInvalidValue,
    ErrorInvalidDevicePointer,
    ErrorInvalidMemcpyDirection,
    ErrorMapBufferObjectFailed,
    ErrorUnmapBufferObjectFailed,
    ErrorInvalidResourceHandle,
    ErrorInvalidGraphicsContext,
    ErrorNoDevice
};

// What a device reports about itself.
struct DeviceProperties {
    char name[256] = {};
    size_t totalGlobalMem = 0;   // bytes
    int major = 0;               // compute capability
    int minor = 0;
    int multiProcessorCount = 0;
    int clockRate = 0;           // kHz
};

// Grid and block extents of a launch.
struct Dim3 {
    unsigned x = 1, y = 1, z = 1;
};

enum MemcpyKind { MemcpyHostToHost, MemcpyHostToDevice, MemcpyDeviceToHost, MemcpyDeviceToDevice };

// A short text naming the error (a fixed string, never null).
const char* getErrorString(Error error);

// Number of devices present.
Error getDeviceCount(int* count);

// Properties of device `device` in [0, count).
Error getDeviceProperties(DeviceProperties* properties, int device);

// Binds device `device` to the current GL context; later calls act on it.
Error glSetGLDevice(int device);

// Registers GL buffer object `buffer` (not 0; it must exist in the current GL
// context) for mapping.
Error glRegisterBufferObject(unsigned buffer);

// Undoes glRegisterBufferObject (unmapping it first if it is mapped).
Error glUnregisterBufferObject(unsigned buffer);

// Maps registered buffer `buffer` and returns the device address of its storage.
// The buffer must not be used by GL until it is unmapped.
Error glMapBufferObject(void** devicePointer, unsigned buffer);

// Unmaps a mapped buffer; waits for the kernels that write it.
Error glUnmapBufferObject(unsigned buffer);

// Allocates `bytes` of device memory (null for 0 bytes).
Error deviceMalloc(void** devicePointer, size_t bytes);

// Releases device memory from deviceMalloc (null is accepted).
Error deviceFree(void* devicePointer);

// Allocates `bytes` of page-locked host memory.
Error mallocHost(void** hostPointer, size_t bytes);

// Releases memory from mallocHost (null is accepted).
Error freeHost(void* hostPointer);

// Copies `bytes` from `source` to `destination` in the direction `kind`; device
// ranges must lie inside one allocation or mapped buffer.
Error memcpy(void* destination, const void* source, size_t bytes, MemcpyKind kind);

// Sets the grid and block extents of the next launch.
Error configureCall(Dim3 grid, Dim3 block, size_t sharedBytes = 0, void* stream = nullptr);

// Places `size` bytes of `argument` at byte `offset` of the next launch's
// argument block (at most 256 bytes).
Error setupArgument(const void* argument, size_t size, size_t offset);

// Launches the kernel whose host entry is `entry` with the configuration and
// arguments given since the last launch, which are used up by this call.
Error launch(const void* entry);

// Driver query: free and total memory of the current device in bytes.
Error memGetInfo(size_t* freeBytes, size_t* totalBytes);

// The window title's memory figure: megabytes in use (total MB - free MB, each
// a byte count shifted by 20) and total megabytes; 0/0 when the query fails.
struct MemoryMegabytes {
    unsigned used = 0;
    unsigned total = 0;
};
MemoryMegabytes deviceMemoryMegabytes();

// Ends the process with status -1 unless `status` is Success, after printing
// "<file>(<line>) : cudaSafeCall() Runtime API error : <error text>.\n" on stderr.
void deviceSafeCall(Error status, const char* file, int line);

// Ends the process with status -1 unless `succeeded`, after printing
// "<file>(<line>) : CUTIL CUDA error.\n" on stderr (the SDK timer's failure).
void timerSafeCall(bool succeeded, const char* file, int line);

}  // namespace emu
