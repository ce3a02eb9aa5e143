// The emulated device: the default implementation of Device.h.
#ifndef MCFLOW_REAL_DEVICE

#include "platform/DeviceEmulator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <omp.h>

namespace emu {

namespace {

// Device allocations are aligned like the device's (256 bytes).
constexpr size_t deviceAlignment = 256;
// Block and grid limits that launch enforces; a launch beyond any of them ends with
// ErrorInvalidConfiguration before the kernel runs.
constexpr unsigned maxThreadsPerBlock = 1024;
constexpr unsigned long maxGridX = 2147483647ul;
constexpr unsigned maxGridYZ = 65535;

// The size is the one the caller asked for, not the rounded one, so the charge, the refund and the
// range checks agree on it.
struct DeviceAllocation {
    size_t bytes;
    int device;
    unsigned deviceGeneration;  // allocations made before setEmulatedDevices are not charged again
};

// Being in the buffer map means registered. A mapped entry may still have a null address and 0
// bytes: that is a buffer with an empty store.
struct BufferRegistration {
    bool mapped = false;
    unsigned char* address = nullptr;
    size_t bytes = 0;
};

// The module number ties the kernel to its registration, so that unregisterModule can find and
// drop it.
struct RegisteredKernel {
    int module;
    std::string deviceName;
    KernelLauncher launcher;
};

// Collected by configureCall and setupArgument and taken by launch. Argument bytes that nobody
// sets stay zero.
struct PendingLaunch {
    bool configured = false;
    Dim3 grid, block;
    unsigned char arguments[argumentBlockBytes] = {};
};

// The mutex guards all the other fields and also the installed buffer storage. It is not
// recursive, so a function that holds it must not call another function of this file that locks
// it.
struct EmulatorState {
    std::mutex mutex;
    std::vector<DeviceProperties> devices;
    std::vector<size_t> bytesInUse;  // per device
    unsigned deviceGeneration = 0;
    int currentDevice = 0;
    // The address order matters: insideDeviceMemory finds the allocation around an address with
    // upper_bound.
    std::map<uintptr_t, DeviceAllocation> deviceAllocations;  // by first address
    std::map<void*, size_t> pageLocked;
    std::map<unsigned, BufferRegistration> buffers;  // by GL buffer name
    PendingLaunch pending;
    LaunchRecord lastLaunch;
    int nextModule = 1;
    std::map<int, std::string> modules;
    std::map<const void*, RegisteredKernel> kernels;  // by entry
};

// The variable must be a whole decimal number of megabytes: "512" gives 512 << 20 = 536870912
// bytes, while "512MB" leaves a rest after the digits and falls back to 4096 MB, as an empty or
// unset variable does.
size_t configuredDeviceMemory() {
    const char* megabytes = std::getenv("MCFLOW_EMU_DEVICE_MEMORY_MB");
    if (megabytes && *megabytes) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(megabytes, &end, 10);
        if (end && *end == '\0') return size_t(value) << 20;
    }
    return size_t(4096) << 20;
}

DeviceProperties makeDefaultDevice() {
    DeviceProperties device;
    std::snprintf(device.name, sizeof(device.name), "mcflow emulated device");
    device.totalGlobalMem = configuredDeviceMemory();
    device.major = 2;
    device.minor = 0;
    // This number becomes the worker count that launch hands to the kernel launcher, hence at
    // least 1.
    device.multiProcessorCount = std::max(1, omp_get_num_procs());
    device.clockRate = 1000000;
    return device;
}

// Built on first use, so kernel modules that register from static constructors find it whatever
// the order in which those run.
EmulatorState& state() {
    // Never destroyed: kernel modules unregister from static destructors.
    static EmulatorState* emulator = [] {
        EmulatorState* s = new EmulatorState;
        s->devices.push_back(makeDefaultDevice());
        // One counter per device: bytesInUse is indexed by device number and must keep the length
        // of devices.
        s->bytesInUse.assign(1, 0);
        return s;
    }();
    return *emulator;
}

// True when [address, address + bytes) lies inside one device allocation or
// one mapped buffer.
bool insideDeviceMemory(const EmulatorState& s, const void* address, size_t bytes) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(address);
    // upper_bound gives the first allocation that starts after the address, so its predecessor is
    // the only one that can contain it.
    auto next = s.deviceAllocations.upper_bound(first);
    if (next != s.deviceAllocations.begin()) {
        const auto& [start, allocation] = *std::prev(next);
        // Written with subtractions so that a huge size cannot wrap around: 600 bytes into an
        // allocation of 1000, up to 400 bytes pass and 401 fail.
        if (first - start <= allocation.bytes && bytes <= allocation.bytes - (first - start)) return true;
    }
    for (const auto& entry : s.buffers) {
        const BufferRegistration& buffer = entry.second;
        if (!buffer.mapped || !buffer.address) continue;
        const uintptr_t start = reinterpret_cast<uintptr_t>(buffer.address);
        if (first >= start && first - start <= buffer.bytes && bytes <= buffer.bytes - (first - start)) return true;
    }
    return false;
}

// Null means that no storage was installed and the build's default applies. Read and write it with
// the state's mutex held.
BufferObjectStorage*& installedBufferStorage() {
    static BufferObjectStorage* storage = nullptr;
    return storage;
}

BufferObjectStorage& bufferStorage() {
    BufferObjectStorage* installed = installedBufferStorage();
    return installed ? *installed : defaultBufferObjectStorage();
}

}  // namespace

const char* getErrorString(Error error) {
    switch (error) {
    case Success: return "no error";
    case ErrorMissingConfiguration: return "launch without a configured grid";
    case ErrorMemoryAllocation: return "out of memory";
    case ErrorLaunchFailure: return "unspecified launch failure";
    case ErrorInvalidDeviceFunction: return "invalid device function";
    case ErrorInvalidConfiguration: return "invalid launch configuration";
    case ErrorInvalidDevice: return "invalid device ordinal";
    case ErrorInvalidValue: return "invalid argument";
    case ErrorInvalidDevicePointer: return "invalid device pointer";
    case ErrorInvalidMemcpyDirection: return "invalid copy direction";
    case ErrorMapBufferObjectFailed: return "buffer object could not be mapped";
    case ErrorUnmapBufferObjectFailed: return "buffer object could not be unmapped";
    case ErrorInvalidResourceHandle: return "invalid resource handle";
    case ErrorInvalidGraphicsContext: return "no OpenGL context is current";
    case ErrorNoDevice: return "no device is available";
    }
    // Reached for values outside the enumeration, so the result is never null.
    return "unrecognized error code";
}

// The count is written in either case: with no devices the caller gets 0 together with
// ErrorNoDevice.
Error getDeviceCount(int* count) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    *count = int(s.devices.size());
    return s.devices.empty() ? ErrorNoDevice : Success;
}

Error getDeviceProperties(DeviceProperties* properties, int device) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (device < 0 || device >= int(s.devices.size())) return ErrorInvalidDevice;
    *properties = s.devices[device];
    return Success;
}

Error glSetGLDevice(int device) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (device < 0 || device >= int(s.devices.size())) return ErrorInvalidDevice;
    // Existing allocations keep the device they were charged to, so switching devices does not
    // misdirect a later refund.
    s.currentDevice = device;
    return Success;
}

Error glRegisterBufferObject(unsigned buffer) {
    if (buffer == 0) return ErrorInvalidResourceHandle;
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Error exists = bufferStorage().check(buffer);
    if (exists != Success) return exists;
    // emplace leaves an existing entry alone, so registering a buffer twice fails without
    // disturbing the first registration or its mapping.
    if (!s.buffers.emplace(buffer, BufferRegistration()).second) return ErrorInvalidResourceHandle;
    return Success;
}

// An unmapped buffer is erased under one lock. For a mapped one the inner block ends first, which
// releases the mutex that glUnmapBufferObject takes itself.
Error glUnregisterBufferObject(unsigned buffer) {
    {
        EmulatorState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto found = s.buffers.find(buffer);
        if (found == s.buffers.end()) return ErrorInvalidResourceHandle;
        if (!found->second.mapped) {
            s.buffers.erase(found);
            return Success;
        }
    }
    const Error unmapped = glUnmapBufferObject(buffer);
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The registration goes even when unmapping failed; the returned code still reports that
    // failure.
    s.buffers.erase(buffer);
    return unmapped;
}

Error glMapBufferObject(void** devicePointer, unsigned buffer) {
    *devicePointer = nullptr;
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.buffers.find(buffer);
    if (found == s.buffers.end()) return ErrorInvalidResourceHandle;
    BufferRegistration& registration = found->second;
    // A buffer has one mapping at a time; a second map call fails until the buffer is unmapped.
    if (registration.mapped) return ErrorMapBufferObjectFailed;
    void* address = nullptr;
    size_t bytes = 0;
    const Error mapped = bufferStorage().map(buffer, &address, &bytes);
    if (mapped != Success) return mapped;
    // From here on insideDeviceMemory accepts the mapped range, so memcpy can use it as device
    // memory.
    registration.mapped = true;
    registration.address = static_cast<unsigned char*>(address);
    registration.bytes = bytes;
    *devicePointer = address;
    return Success;
}

Error glUnmapBufferObject(unsigned buffer) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.buffers.find(buffer);
    if (found == s.buffers.end()) return ErrorInvalidResourceHandle;
    BufferRegistration& registration = found->second;
    if (!registration.mapped) return ErrorUnmapBufferObjectFailed;
    // Must be read before the reset below clears the address.
    const bool hadStorage = registration.address != nullptr;
    // The reset comes before the storage's unmap, so the buffer counts as unmapped even when that
    // call reports an error.
    registration = BufferRegistration();
    // An empty store was never really mapped, so there is nothing to hand back to the storage.
    if (!hadStorage) return Success;
    // Launches run synchronously, so every kernel writing the buffer is done.
    return bufferStorage().unmap(buffer);
}

Error deviceMalloc(void** devicePointer, size_t bytes) {
    *devicePointer = nullptr;
    if (bytes == 0) return Success;
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.devices.empty()) return ErrorNoDevice;
    const size_t total = s.devices[s.currentDevice].totalGlobalMem;
    size_t& inUse = s.bytesInUse[s.currentDevice];
    // min keeps the unsigned subtraction from wrapping. With 4096 MB in total and 4095 MB in use,
    // a request of 2 MB fails.
    if (bytes > total - std::min(inUse, total)) return ErrorMemoryAllocation;
    // aligned_alloc wants a multiple of the alignment: 300 bytes become 512. The padding is not
    // charged to the device.
    const size_t rounded = (bytes + deviceAlignment - 1) / deviceAlignment * deviceAlignment;
    void* memory = std::aligned_alloc(deviceAlignment, rounded);
    if (!memory) return ErrorMemoryAllocation;
    inUse += bytes;
    s.deviceAllocations[reinterpret_cast<uintptr_t>(memory)] = {bytes, s.currentDevice, s.deviceGeneration};
    *devicePointer = memory;
    return Success;
}

// Takes the exact address deviceMalloc returned; a pointer into the middle of an allocation is not
// found and gives ErrorInvalidDevicePointer.
Error deviceFree(void* devicePointer) {
    if (!devicePointer) return Success;
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.deviceAllocations.find(reinterpret_cast<uintptr_t>(devicePointer));
    if (found == s.deviceAllocations.end()) return ErrorInvalidDevicePointer;
    const DeviceAllocation& allocation = found->second;
    // Allocations from before setEmulatedDevices are not in the new counters. Refunding them would
    // wrap a counter below zero or index a device that no longer exists, so the generation is
    // compared first.
    if (allocation.deviceGeneration == s.deviceGeneration) s.bytesInUse[allocation.device] -= allocation.bytes;
    std::free(devicePointer);
    s.deviceAllocations.erase(found);
    return Success;
}

// Ordinary heap memory, recorded so that freeHost can recognize it. It does not count against the
// device's memory.
Error mallocHost(void** hostPointer, size_t bytes) {
    *hostPointer = nullptr;
    if (bytes == 0) return Success;
    void* memory = std::malloc(bytes);
    if (!memory) return ErrorMemoryAllocation;
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pageLocked[memory] = bytes;
    *hostPointer = memory;
    return Success;
}

Error freeHost(void* hostPointer) {
    if (!hostPointer) return Success;
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.pageLocked.find(hostPointer);
    // Memory that did not come from mallocHost is refused and left untouched.
    if (found == s.pageLocked.end()) return ErrorInvalidValue;
    std::free(hostPointer);
    s.pageLocked.erase(found);
    return Success;
}

Error memcpy(void* destination, const void* source, size_t bytes, MemcpyKind kind) {
    const bool toDevice = kind == MemcpyHostToDevice || kind == MemcpyDeviceToDevice;
    const bool fromDevice = kind == MemcpyDeviceToHost || kind == MemcpyDeviceToDevice;
    // A value outside MemcpyKind sets neither flag and is not MemcpyHostToHost, so it is caught
    // here.
    if (!toDevice && !fromDevice && kind != MemcpyHostToHost) return ErrorInvalidMemcpyDirection;
    if (bytes == 0) return Success;
    if (!destination || !source) return ErrorInvalidValue;
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the device sides can be checked, against the known allocations and mapped buffers; host
    // pointers are taken as given.
    if (toDevice && !insideDeviceMemory(s, destination, bytes)) return ErrorInvalidValue;
    if (fromDevice && !insideDeviceMemory(s, source, bytes)) return ErrorInvalidValue;
    // memmove, because a copy within one device allocation may have overlapping ranges.
    std::memmove(destination, source, bytes);
    return Success;
}

Error configureCall(Dim3 grid, Dim3 block, size_t sharedBytes, void* stream) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // This clears earlier arguments too, so configureCall has to come before the setupArgument
    // calls of a launch. The extents are not checked until launch.
    s.pending = PendingLaunch();
    s.pending.configured = true;
    s.pending.grid = grid;
    s.pending.block = block;
    return Success;
}

Error setupArgument(const void* argument, size_t size, size_t offset) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The offset is tested first so that the subtraction cannot wrap. In a block of 256 bytes,
    // offset 250 leaves 6, and an argument of 8 bytes is refused.
    if (offset > argumentBlockBytes || size > argumentBlockBytes - offset) return ErrorInvalidValue;
    // The std:: is needed: inside this namespace the plain name means the device copy above.
    std::memcpy(s.pending.arguments + offset, argument, size);
    return Success;
}

// Takes the pending launch and looks up the kernel under the lock, checks the extents, records the
// launch, then runs the kernel with the lock released, so that other device calls are not blocked
// meanwhile.
Error launch(const void* entry) {
    PendingLaunch pending;
    KernelLauncher launcher = nullptr;
    int workers = 1;
    {
        EmulatorState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        pending = s.pending;
        // Cleared before any check, so a launch that fails uses up its configuration and arguments
        // as well.
        s.pending = PendingLaunch();
        if (!pending.configured) return ErrorMissingConfiguration;
        auto found = s.kernels.find(entry);
        if (found == s.kernels.end()) return ErrorInvalidDeviceFunction;
        launcher = found->second.launcher;
        workers = s.devices.empty() ? 1 : std::max(1, s.devices[s.currentDevice].multiProcessorCount);
    }
    const Dim3 grid = pending.grid, block = pending.block;
    const unsigned long threads = (unsigned long)block.x * block.y * block.z;
    // An extent of 0 makes the product 0. A block of 16 x 8 x 1 has 128 threads and passes; 32 x
    // 33 x 1 has 1056 and is refused.
    if (threads == 0 || threads > maxThreadsPerBlock) return ErrorInvalidConfiguration;
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return ErrorInvalidConfiguration;
    if (grid.x > maxGridX || grid.y > maxGridYZ || grid.z > maxGridYZ) return ErrorInvalidConfiguration;
    {
        EmulatorState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Recorded after the checks and before the run: lastLaunch keeps the previous record when
        // a launch is refused.
        s.lastLaunch.entry = entry;
        s.lastLaunch.grid = grid;
        s.lastLaunch.block = block;
        std::memcpy(s.lastLaunch.arguments, pending.arguments, argumentBlockBytes);
    }
    launcher(grid, block, pending.arguments, workers);
    return Success;
}

Error memGetInfo(size_t* freeBytes, size_t* totalBytes) {
    *freeBytes = 0;
    *totalBytes = 0;
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.devices.empty()) return ErrorNoDevice;
    const size_t total = s.devices[s.currentDevice].totalGlobalMem;
    *totalBytes = total;
    *freeBytes = total - std::min(total, s.bytesInUse[s.currentDevice]);
    return Success;
}

int registerModule(const char* moduleName) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Numbers start at 1 and are not reused, so a stale number cannot reach a later module.
    const int module = s.nextModule++;
    s.modules[module] = moduleName;
    return module;
}

void registerKernel(int module, const void* entry, const char* deviceName, KernelLauncher launcher) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A kernel of an unknown or already removed module is dropped silently; launching it then
    // gives ErrorInvalidDeviceFunction.
    if (!s.modules.count(module)) return;
    // Registering an entry again replaces it, and the kernel then belongs to the newer module.
    s.kernels[entry] = {module, deviceName, launcher};
}

void unregisterModule(int module) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.modules.erase(module);
    // The loop header has no increment because erase already returns the next kernel; advancing
    // again would skip one.
    for (auto kernel = s.kernels.begin(); kernel != s.kernels.end();) {
        if (kernel->second.module == module)
            kernel = s.kernels.erase(kernel);
        else
            ++kernel;
    }
}

// Searches by name for the entry that launch expects. If several kernels share the name, the first
// in the map's address order wins.
const void* registeredKernel(const char* deviceName) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& [entry, kernel] : s.kernels)
        if (kernel.deviceName == deviceName) return entry;
    return nullptr;
}

int registeredModuleCount() {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return int(s.modules.size());
}

ModuleRegistration::ModuleRegistration(const char* moduleName, std::initializer_list<KernelRegistration> kernels)
    : module_(registerModule(moduleName)) {
    // module_ is already set by the initializer list, which registerKernel relies on to accept the
    // kernels.
    for (const KernelRegistration& kernel : kernels) registerKernel(module_, kernel.entry, kernel.deviceName, kernel.launcher);
}

// Removes the module's kernels with it, so their entries can no longer be launched once this
// object is gone.
ModuleRegistration::~ModuleRegistration() { unregisterModule(module_); }

// Replaces the devices and starts their accounting at zero. Older allocations stay usable and can
// still be freed, but are no longer counted. An empty list makes calls such as deviceMalloc return
// ErrorNoDevice.
void setEmulatedDevices(const std::vector<DeviceProperties>& devices) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices = devices;
    s.bytesInUse.assign(devices.size(), 0);
    ++s.deviceGeneration;
    s.currentDevice = 0;
}

// Reads the memory setting anew at each call, whereas the initial device is made once, when the
// state is first used.
DeviceProperties defaultEmulatedDevice() { return makeDefaultDevice(); }

// Returns the previous storage, null for the default, so that the caller can put it back.
// Ownership stays with the caller. Change it while no buffer is mapped, because unmapping goes to
// whichever storage is installed then.
BufferObjectStorage* setBufferObjectStorage(BufferObjectStorage* storage) {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    BufferObjectStorage* previous = installedBufferStorage();
    installedBufferStorage() = storage;
    return previous;
}

// Counts the current device alone, in requested bytes without the alignment padding.
size_t deviceBytesInUse() {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.devices.empty() ? 0 : s.bytesInUse[s.currentDevice];
}

// Returns a copy, so a later launch does not change what the caller holds.
LaunchRecord lastLaunch() {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lastLaunch;
}

// Counts mallocHost blocks not yet given to freeHost; requests for 0 bytes yield null and are not
// counted.
size_t pageLockedAllocationCount() {
    EmulatorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.pageLocked.size();
}

}  // namespace emu

#endif  // MCFLOW_REAL_DEVICE
