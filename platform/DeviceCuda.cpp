// The real device: Device.h over the CUDA runtime. Error codes are the
// runtime's, so its own texts reach the failure messages. Where the calls the
// viewer was designed against are gone or deprecated, their current
// equivalents stand in: launches go through cudaLaunchKernel with the argument
// block assembled by setupArgument, buffer objects through the graphics-resource
// calls, the GL device binding through cudaSetDevice, and the driver's memory
// query through cudaMemGetInfo.
#ifdef MCFLOW_REAL_DEVICE

#include "platform/Device.h"

#include <GL/glew.h>  // the interop header needs GL's types, and GLEW must come before any GL header

#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace emu {
namespace {

// Hands device calls to the CUDA runtime and returns its status codes as plain numbers. Two things
// are remembered between calls, both in one process-wide state behind one mutex: the graphics
// resource belonging to each registered GL buffer name, and the launch being put together. A
// buffer has to be registered before it can be mapped, and it is unmapped by name through the same
// table. A launch is built by configureCall first, then setupArgument for each parameter, then
// launch, which takes the collected state away and leaves an empty one.
constexpr size_t argumentBlockBytes = 256;

// A launch under construction. The argument block is raw bytes, so the offsets are kept beside it:
// they alone tell where each parameter starts.
struct PendingLaunch {
    bool configured = false;
    dim3 grid, block;
    size_t sharedBytes = 0;
    cudaStream_t stream = nullptr;
    unsigned char arguments[argumentBlockBytes] = {};
    std::vector<size_t> offsets;  // of the arguments, in the order they were set
};

struct RuntimeState {
    std::mutex mutex;
    std::map<unsigned, cudaGraphicsResource*> buffers;  // by GL buffer name
    PendingLaunch pending;
};

RuntimeState& state() {
    static RuntimeState* runtime = new RuntimeState;  // used from static destructors too
    return *runtime;
}

// Keeps the number as it is. Success and cudaSuccess are both 0, so comparing with Success works,
// but another code need not mean what the enumerator of the same value in Error says;
// getErrorString casts it back for the runtime's text.
Error fromRuntime(cudaError_t status) { return Error(int(status)); }

cudaMemcpyKind runtimeKind(MemcpyKind kind) {
    switch (kind) {
    case MemcpyHostToHost: return cudaMemcpyHostToHost;
    case MemcpyHostToDevice: return cudaMemcpyHostToDevice;
    case MemcpyDeviceToHost: return cudaMemcpyDeviceToHost;
    case MemcpyDeviceToDevice: return cudaMemcpyDeviceToDevice;
    }
    // Reached only by a value outside the enumeration; -1 is none of the directions above.
    return cudaMemcpyKind(-1);
}

}  // namespace

const char* getErrorString(Error error) {
    const char* text = cudaGetErrorString(cudaError_t(int(error)));
    return text ? text : "unrecognized error code";
}

Error getDeviceCount(int* count) {
    *count = 0;
    return fromRuntime(cudaGetDeviceCount(count));
}

Error getDeviceProperties(DeviceProperties* properties, int device) {
    cudaDeviceProp runtime;
    const cudaError_t status = cudaGetDeviceProperties(&runtime, device);
    if (status != cudaSuccess) return fromRuntime(status);
    *properties = DeviceProperties();
    // Copies no more than the smaller of the two arrays holds; the next line ends the text even if
    // the source filled every byte.
    std::memcpy(properties->name, runtime.name, std::min(sizeof(properties->name), sizeof(runtime.name)));
    properties->name[sizeof(properties->name) - 1] = '\0';
    properties->totalGlobalMem = runtime.totalGlobalMem;
    properties->major = runtime.major;
    properties->minor = runtime.minor;
    properties->multiProcessorCount = runtime.multiProcessorCount;
    // The clock rate is no longer part of the properties record.
    int clockRate = 0;
    // A failed query does not fail the whole call: the rate stays 0 and the other properties are
    // still returned.
    if (cudaDeviceGetAttribute(&clockRate, cudaDevAttrClockRate, device) == cudaSuccess)
        properties->clockRate = clockRate;
    return Success;
}

Error glSetGLDevice(int device) { return fromRuntime(cudaSetDevice(device)); }

Error glRegisterBufferObject(unsigned buffer) {
    RuntimeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A second registration would overwrite the table entry and lose the first resource handle, so
    // it is refused.
    if (s.buffers.count(buffer)) return fromRuntime(cudaErrorInvalidResourceHandle);
    cudaGraphicsResource* resource = nullptr;
    const cudaError_t status = cudaGraphicsGLRegisterBuffer(&resource, buffer, cudaGraphicsRegisterFlagsNone);
    if (status != cudaSuccess) return fromRuntime(status);
    s.buffers[buffer] = resource;
    return Success;
}

Error glUnregisterBufferObject(unsigned buffer) {
    RuntimeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.buffers.find(buffer);
    if (found == s.buffers.end()) return fromRuntime(cudaErrorInvalidResourceHandle);
    const cudaError_t status = cudaGraphicsUnregisterResource(found->second);
    // The entry goes whatever the runtime answered, so the old handle is not used again through
    // this table.
    s.buffers.erase(found);
    return fromRuntime(status);
}

Error glMapBufferObject(void** devicePointer, unsigned buffer) {
    *devicePointer = nullptr;
    RuntimeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.buffers.find(buffer);
    if (found == s.buffers.end()) return fromRuntime(cudaErrorInvalidResourceHandle);
    cudaGraphicsResource* resource = found->second;
    cudaError_t status = cudaGraphicsMapResources(1, &resource, nullptr);
    if (status != cudaSuccess) return fromRuntime(status);
    size_t bytes = 0;
    status = cudaGraphicsResourceGetMappedPointer(devicePointer, &bytes, resource);
    if (status != cudaSuccess) {
        // The mapping itself succeeded, so it is undone here; otherwise the caller would get an
        // error while the buffer stayed mapped and closed to GL.
        cudaGraphicsUnmapResources(1, &resource, nullptr);
        *devicePointer = nullptr;
    }
    return fromRuntime(status);
}

Error glUnmapBufferObject(unsigned buffer) {
    RuntimeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.buffers.find(buffer);
    if (found == s.buffers.end()) return fromRuntime(cudaErrorInvalidResourceHandle);
    cudaGraphicsResource* resource = found->second;
    return fromRuntime(cudaGraphicsUnmapResources(1, &resource, nullptr));
}

Error deviceMalloc(void** devicePointer, size_t bytes) {
    *devicePointer = nullptr;
    if (bytes == 0) return Success;
    return fromRuntime(cudaMalloc(devicePointer, bytes));
}

Error deviceFree(void* devicePointer) { return devicePointer ? fromRuntime(cudaFree(devicePointer)) : Success; }

Error mallocHost(void** hostPointer, size_t bytes) {
    *hostPointer = nullptr;
    if (bytes == 0) return Success;
    return fromRuntime(cudaMallocHost(hostPointer, bytes));
}

Error freeHost(void* hostPointer) { return hostPointer ? fromRuntime(cudaFreeHost(hostPointer)) : Success; }

Error memcpy(void* destination, const void* source, size_t bytes, MemcpyKind kind) {
    return fromRuntime(cudaMemcpy(destination, source, bytes, runtimeKind(kind)));
}

Error configureCall(Dim3 grid, Dim3 block, size_t sharedBytes, void* stream) {
    RuntimeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Starts from an empty launch, so arguments set before this call are dropped.
    s.pending = PendingLaunch();
    s.pending.configured = true;
    s.pending.grid = dim3(grid.x, grid.y, grid.z);
    s.pending.block = dim3(block.x, block.y, block.z);
    s.pending.sharedBytes = sharedBytes;
    s.pending.stream = static_cast<cudaStream_t>(stream);
    return Success;
}

Error setupArgument(const void* argument, size_t size, size_t offset) {
    RuntimeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Compares with the space that remains, so a huge size cannot wrap a sum: at offset 252, 4
    // bytes fit and 5 do not.
    if (offset > argumentBlockBytes || size > argumentBlockBytes - offset) return fromRuntime(cudaErrorInvalidValue);
    std::memcpy(s.pending.arguments + offset, argument, size);
    s.pending.offsets.push_back(offset);
    return Success;
}

Error launch(const void* entry) {
    PendingLaunch pending;
    {
        RuntimeState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The local copy lets the lock go before the runtime is called, and the shared state is
        // emptied even if the launch then fails.
        pending = s.pending;
        s.pending = PendingLaunch();
    }
    if (!pending.configured) return fromRuntime(cudaErrorMissingConfiguration);
    // The kernel takes its parameters in declaration order, which is the order
    // of increasing offsets in the argument block.
    std::sort(pending.offsets.begin(), pending.offsets.end());
    // An argument set twice at one offset counts once: offsets 8, 0, 8 become 0, 8 and give two
    // pointers.
    pending.offsets.erase(std::unique(pending.offsets.begin(), pending.offsets.end()), pending.offsets.end());
    std::vector<void*> arguments;
    // The pointers lead into the local copy, which lives until cudaLaunchKernel has returned.
    for (size_t offset : pending.offsets) arguments.push_back(pending.arguments + offset);
    return fromRuntime(cudaLaunchKernel(entry, pending.grid, pending.block, arguments.data(), pending.sharedBytes,
                                        pending.stream));
}

Error memGetInfo(size_t* freeBytes, size_t* totalBytes) {
    *freeBytes = 0;
    *totalBytes = 0;
    const cudaError_t status = cudaMemGetInfo(freeBytes, totalBytes);
    if (status != cudaSuccess) *freeBytes = *totalBytes = 0;
    return fromRuntime(status);
}

}  // namespace emu

#endif  // MCFLOW_REAL_DEVICE
