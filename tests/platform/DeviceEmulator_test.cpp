// The emulated device only; a real-device build has none of its hooks.
#ifndef MCFLOW_REAL_DEVICE

#include "platform/DeviceEmulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Writes its global x index into out[i] and counts visits, for i < count.
void writeGlobalIndex(unsigned* out, unsigned* visits, unsigned count) {
    // Only the x components enter, so the grid must be one block high and deep. With 64 threads
    // per block, thread 5 of block 2 gets 2 * 64 + 5 = 133.
    const unsigned i = emu::blockIdx.x * emu::blockDim.x + emu::threadIdx.x;
    // Grids are made of whole blocks, so the last one can hold threads with no element of their
    // own. They must leave before touching either array.
    if (i >= count) return;
    out[i] = i;
    // An index belongs to a single thread of the grid, so a plain increment is enough, and a count
    // other than 1 shows a thread skipped or run twice.
    ++visits[i];
}

// Records the linear index of every thread of a three-dimensional grid.
void writeLinearIndex(unsigned* visits) {
    // x runs fastest, then y, then z: in a block of 4 x 2 x 3, thread (1, 1, 2) gets (2 * 2 + 1) *
    // 4 + 1 = 21.
    const unsigned threadInBlock =
        (emu::threadIdx.z * emu::blockDim.y + emu::threadIdx.y) * emu::blockDim.x + emu::threadIdx.x;
    const unsigned block = (emu::blockIdx.z * emu::gridDim.y + emu::blockIdx.y) * emu::gridDim.x + emu::blockIdx.x;
    // Blocks are numbered in the same order, and each owns a run of slots as long as its thread
    // count: with 24 threads per block, block 3 starts at slot 72. The array needs a slot for
    // every thread of the grid.
    ++visits[block * emu::blockDim.x * emu::blockDim.y * emu::blockDim.z + threadInBlock];
}

// Mixed argument sizes: pointers and 32-bit counts interleaved.
void combineArguments(float* out, unsigned a, double* b, unsigned c, float* d) {
    if (emu::blockIdx.x != 0 || emu::threadIdx.x != 0) return;
    out[0] = float(a) + float(b[0]) + float(c) + d[0];
}

// The function's address is the key that launch() is given, and the launcher beside it is what
// runs that function over a grid. At namespace scope the registration outlives the single tests,
// so they can all launch these kernels.
emu::ModuleRegistration testModule("test module", {
    {reinterpret_cast<const void*>(&writeGlobalIndex), "writeGlobalIndex", &emu::gridLauncher<&writeGlobalIndex>},
    {reinterpret_cast<const void*>(&writeLinearIndex), "writeLinearIndex", &emu::gridLauncher<&writeLinearIndex>},
    {reinterpret_cast<const void*>(&combineArguments), "combineArguments", &emu::gridLauncher<&combineArguments>},
});

// Overwriting the memory size keeps the tests independent of the environment variable that
// defaultEmulatedDevice() reads.
emu::DeviceProperties deviceWithMemory(size_t bytes) {
    emu::DeviceProperties device = emu::defaultEmulatedDevice();
    device.totalGlobalMem = bytes;
    return device;
}

// The size staged is that of T, so the type of the argument matters: 3u takes four bytes, a
// pointer eight on a 64-bit build. A failed ASSERT leaves only this helper; the calling test
// records the failure and carries on to its launch.
template <class T>
void setArgument(const T& value, size_t offset) {
    ASSERT_EQ(emu::setupArgument(&value, sizeof(value), offset), emu::Success);
}

// Gives each test a single device of 8 MB, small enough to fill with a few allocations. The device
// table is shared by the whole process, so TearDown puts the default back for the tests that
// follow.
class EmulatedDevice : public ::testing::Test {
protected:
    void SetUp() override { emu::setEmulatedDevices({deviceWithMemory(size_t(8) << 20)}); }
    void TearDown() override { emu::setEmulatedDevices({emu::defaultEmulatedDevice()}); }
};

TEST_F(EmulatedDevice, EveryErrorCodeHasItsOwnText) {
    std::set<std::string> texts;
    // The loop relies on the codes running without gaps from Success to ErrorNoDevice. A code
    // placed after ErrorNoDevice would need a new upper bound here and in the size check below.
    for (int code = emu::Success; code <= emu::ErrorNoDevice; ++code) {
        const std::string text = emu::getErrorString(emu::Error(code));
        EXPECT_NE(text, "unrecognized error code") << code;
        texts.insert(text);
    }
    // Equal texts collapse in the set, so the full size proves that no two codes share one.
    EXPECT_EQ(texts.size(), size_t(emu::ErrorNoDevice + 1));
    EXPECT_STREQ(emu::getErrorString(emu::Error(999)), "unrecognized error code");
    EXPECT_STREQ(emu::getErrorString(emu::ErrorMemoryAllocation), "out of memory");
}

TEST_F(EmulatedDevice, AllocationsAreChargedAgainstDeviceMemory) {
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(emu::deviceMalloc(&first, size_t(5) << 20), emu::Success);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(emu::deviceBytesInUse(), size_t(5) << 20);

    // With 5 of 8 MB taken, 4 more do not fit. The refused request must charge nothing, which the
    // 3 MB still free below confirm.
    EXPECT_EQ(emu::deviceMalloc(&second, size_t(4) << 20), emu::ErrorMemoryAllocation);
    EXPECT_EQ(second, nullptr);

    size_t freeBytes = 0, totalBytes = 0;
    ASSERT_EQ(emu::memGetInfo(&freeBytes, &totalBytes), emu::Success);
    EXPECT_EQ(totalBytes, size_t(8) << 20);
    EXPECT_EQ(freeBytes, size_t(3) << 20);
    const emu::MemoryMegabytes figure = emu::deviceMemoryMegabytes();
    EXPECT_EQ(figure.used, 5u);
    EXPECT_EQ(figure.total, 8u);

    ASSERT_EQ(emu::deviceFree(first), emu::Success);
    EXPECT_EQ(emu::deviceBytesInUse(), 0u);
    // The full 8 MB fit only if the free above gave back its whole charge.
    EXPECT_EQ(emu::deviceMalloc(&second, size_t(8) << 20), emu::Success);
    EXPECT_EQ(emu::deviceFree(second), emu::Success);
}

TEST_F(EmulatedDevice, MemoryFigureRoundsFreeAndTotalSeparately) {
    // 1.5 MB free of 8 MB: free rounds down to 1, so 7 of 8 are reported used.
    void* block = nullptr;
    // 13 << 19 is thirteen half megabytes, 6.5 MB. The used figure is the total less the rounded
    // free figure, 8 - 1 = 7, where rounding 6.5 down directly would give 6.
    ASSERT_EQ(emu::deviceMalloc(&block, (size_t(13) << 19)), emu::Success);
    const emu::MemoryMegabytes figure = emu::deviceMemoryMegabytes();
    EXPECT_EQ(figure.used, 7u);
    EXPECT_EQ(figure.total, 8u);
    emu::deviceFree(block);
}

TEST_F(EmulatedDevice, FreeingUnknownPointersFails) {
    int local = 0;
    // The two kinds of memory reject a foreign pointer with different codes, while null is
    // accepted by both, as with free().
    EXPECT_EQ(emu::deviceFree(&local), emu::ErrorInvalidDevicePointer);
    EXPECT_EQ(emu::freeHost(&local), emu::ErrorInvalidValue);
    EXPECT_EQ(emu::deviceFree(nullptr), emu::Success);
    EXPECT_EQ(emu::freeHost(nullptr), emu::Success);
}

TEST_F(EmulatedDevice, PageLockedAllocationsAreTrackedButNotCharged) {
    const size_t before = emu::pageLockedAllocationCount();
    void* pinned = nullptr;
    // At 16 MB the block is twice the size of the device, so its success already shows that host
    // memory is not held to the device's limit.
    ASSERT_EQ(emu::mallocHost(&pinned, size_t(16) << 20), emu::Success);
    EXPECT_EQ(emu::pageLockedAllocationCount(), before + 1);
    EXPECT_EQ(emu::deviceBytesInUse(), 0u);
    EXPECT_EQ(emu::freeHost(pinned), emu::Success);
    EXPECT_EQ(emu::pageLockedAllocationCount(), before);
}

TEST_F(EmulatedDevice, CopiesMustStayInsideOneDeviceAllocation) {
    float* device = nullptr;
    ASSERT_EQ(emu::deviceMalloc(reinterpret_cast<void**>(&device), 4 * sizeof(float)), emu::Success);
    const float host[5] = {1, 2, 3, 4, 5};
    float back[4] = {};

    EXPECT_EQ(emu::memcpy(device, host, 4 * sizeof(float), emu::MemcpyHostToDevice), emu::Success);
    EXPECT_EQ(emu::memcpy(back, device, 4 * sizeof(float), emu::MemcpyDeviceToHost), emu::Success);
    EXPECT_EQ(std::memcmp(back, host, sizeof(back)), 0);

    // The host array has five elements, so only the device side is overrun here. In the next call
    // the size fits the allocation but the start is one float in, so the copy would end at byte 20
    // of 16.
    EXPECT_EQ(emu::memcpy(device, host, 5 * sizeof(float), emu::MemcpyHostToDevice), emu::ErrorInvalidValue);
    EXPECT_EQ(emu::memcpy(device + 1, host, 4 * sizeof(float), emu::MemcpyHostToDevice), emu::ErrorInvalidValue);
    // Here the destination is a host array, which lies in no device allocation.
    EXPECT_EQ(emu::memcpy(back, host, 4 * sizeof(float), emu::MemcpyHostToDevice), emu::ErrorInvalidValue);
    // Pointers and size are valid, which leaves the direction as the only reason to refuse.
    EXPECT_EQ(emu::memcpy(device, host, 4, emu::MemcpyKind(7)), emu::ErrorInvalidMemcpyDirection);
    emu::deviceFree(device);
}

TEST_F(EmulatedDevice, DeviceTableIsWhatTheQueriesReport) {
    emu::DeviceProperties slow = deviceWithMemory(size_t(1) << 30);
    std::snprintf(slow.name, sizeof(slow.name), "slow");
    slow.major = 1;
    slow.minor = 3;
    slow.multiProcessorCount = 4;
    slow.clockRate = 500000;
    emu::setEmulatedDevices({deviceWithMemory(size_t(8) << 20), slow});

    int count = 0;
    ASSERT_EQ(emu::getDeviceCount(&count), emu::Success);
    EXPECT_EQ(count, 2);
    emu::DeviceProperties properties;
    ASSERT_EQ(emu::getDeviceProperties(&properties, 1), emu::Success);
    EXPECT_STREQ(properties.name, "slow");
    EXPECT_EQ(properties.major, 1);
    EXPECT_EQ(properties.minor, 3);
    EXPECT_EQ(properties.multiProcessorCount, 4);
    EXPECT_EQ(properties.clockRate, 500000);
    EXPECT_EQ(properties.totalGlobalMem, size_t(1) << 30);
    // Two devices have the indices 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(emu::getDeviceProperties(&properties, 2), emu::ErrorInvalidDevice);
    EXPECT_EQ(emu::glSetGLDevice(2), emu::ErrorInvalidDevice);

    // Binding device 1 makes its memory the one the driver query reports.
    ASSERT_EQ(emu::glSetGLDevice(1), emu::Success);
    // 1 << 30 bytes are 1024 MB against the 8 MB of device 0, so the figure tells which device is
    // bound.
    EXPECT_EQ(emu::deviceMemoryMegabytes().total, 1024u);

    emu::setEmulatedDevices({});
    EXPECT_EQ(emu::getDeviceCount(&count), emu::ErrorNoDevice);
    // The variable still held 2 from the earlier query, so the zero was written along with the
    // error.
    EXPECT_EQ(count, 0);
    void* block = nullptr;
    EXPECT_EQ(emu::deviceMalloc(&block, 16), emu::ErrorNoDevice);
    EXPECT_EQ(emu::deviceMemoryMegabytes().total, 0u);
}

TEST(EmulatedDeviceMemory, EnvironmentSetsTheDefaultDevicesMemory) {
    ::setenv("MCFLOW_EMU_DEVICE_MEMORY_MB", "3", 1);
    // The variable is read at each call, not once per process: three calls in this test see three
    // different settings.
    EXPECT_EQ(emu::defaultEmulatedDevice().totalGlobalMem, size_t(3) << 20);
    ::setenv("MCFLOW_EMU_DEVICE_MEMORY_MB", "three", 1);
    // Text that is not a number gives the same 4096 MB as an unset variable, without an error.
    EXPECT_EQ(emu::defaultEmulatedDevice().totalGlobalMem, size_t(4096) << 20);
    ::unsetenv("MCFLOW_EMU_DEVICE_MEMORY_MB");
    EXPECT_EQ(emu::defaultEmulatedDevice().totalGlobalMem, size_t(4096) << 20);
}

TEST_F(EmulatedDevice, LaunchRunsEveryThreadOfTheGridOnce) {
    // 130 threads in three blocks of 64: the last block's threads past 130 do nothing.
    const unsigned count = 130;
    // 192 slots cover all three blocks, so a thread that ignored the count would show up in the
    // checks instead of writing out of bounds. 12345 cannot be mistaken for an index, as those
    // stay below 130.
    std::vector<unsigned> out(192, 12345u), visits(192, 0u);
    // 130 / 64 + 1 = 3 blocks. For an exact multiple of 64 this formula gives one block more than
    // needed, whose threads all return early.
    ASSERT_EQ(emu::configureCall(emu::Dim3{count / 64 + 1, 1, 1}, emu::Dim3{64, 1, 1}), emu::Success);
    setArgument(out.data(), 0);
    setArgument(visits.data(), 8);
    setArgument(count, 16);
    ASSERT_EQ(emu::launch(reinterpret_cast<const void*>(&writeGlobalIndex)), emu::Success);
    for (unsigned i = 0; i < 192; ++i) {
        EXPECT_EQ(visits[i], i < count ? 1u : 0u) << i;
        EXPECT_EQ(out[i], i < count ? i : 12345u) << i;
    }
}

TEST_F(EmulatedDevice, ThreeDimensionalGridCoversEveryThread) {
    const emu::Dim3 grid{3, 2, 2}, block{4, 2, 3};
    // 12 blocks of 24 threads make 288 slots. The sides of the block all differ, so a coordinate
    // run over another axis's extent would miss some slots.
    std::vector<unsigned> visits(3 * 2 * 2 * 4 * 2 * 3, 0u);
    ASSERT_EQ(emu::configureCall(grid, block), emu::Success);
    setArgument(visits.data(), 0);
    ASSERT_EQ(emu::launch(reinterpret_cast<const void*>(&writeLinearIndex)), emu::Success);
    for (unsigned v : visits) EXPECT_EQ(v, 1u);
}

TEST_F(EmulatedDevice, ArgumentsAreReadAtTheirAlignedOffsets) {
    float out = 0, d = 1000;
    double b = 20;
    ASSERT_EQ(emu::configureCall(emu::Dim3{1, 1, 1}, emu::Dim3{1, 1, 1}), emu::Success);
    setArgument(&out, 0);
    // The count fills bytes 8 to 11 and the next four are padding; a launcher that packed its
    // arguments tightly would look for b at 12.
    setArgument(3u, 8);
    setArgument(&b, 16);   // a pointer after a 32-bit count starts at the next multiple of 8
    setArgument(400u, 24);
    setArgument(&d, 32);
    ASSERT_EQ(emu::launch(reinterpret_cast<const void*>(&combineArguments)), emu::Success);
    // Each argument fills its own decimal place, 3 + 20 + 400 + 1000, so a wrong digit points at
    // the argument that was misread.
    EXPECT_EQ(out, 1423.0f);
}

TEST_F(EmulatedDevice, BadLaunchesReportTheirErrors) {
    std::vector<unsigned> sink(64);
    // Nothing has been configured yet, so even a registered kernel is refused.
    EXPECT_EQ(emu::launch(reinterpret_cast<const void*>(&writeLinearIndex)), emu::ErrorMissingConfiguration);

    struct Case {
        emu::Dim3 grid, block;
    };
    for (const Case& c : {Case{{1, 1, 1}, {0, 1, 1}}, Case{{1, 1, 1}, {1025, 1, 1}}, Case{{0, 1, 1}, {64, 1, 1}},
                          Case{{1, 65536, 1}, {1, 1, 1}}}) {
        // configureCall() accepts all of these sizes; they are checked only at launch. The cases
        // cover a zero extent in block and grid, and an extent that is too large in each.
        ASSERT_EQ(emu::configureCall(c.grid, c.block), emu::Success);
        setArgument(sink.data(), 0);
        EXPECT_EQ(emu::launch(reinterpret_cast<const void*>(&writeLinearIndex)), emu::ErrorInvalidConfiguration);
    }

    // The configuration is used up by a launch, failed or not.
    EXPECT_EQ(emu::launch(reinterpret_cast<const void*>(&writeLinearIndex)), emu::ErrorMissingConfiguration);

    int notAKernel = 0;
    // A valid configuration is needed to get as far as the kernel lookup, which then fails on an
    // address nobody registered.
    ASSERT_EQ(emu::configureCall(emu::Dim3{1, 1, 1}, emu::Dim3{1, 1, 1}), emu::Success);
    EXPECT_EQ(emu::launch(&notAKernel), emu::ErrorInvalidDeviceFunction);

    const unsigned value = 0;
    // Four bytes from here would end two past the argument block; the next call ends exactly at
    // its edge and is allowed.
    EXPECT_EQ(emu::setupArgument(&value, 4, emu::argumentBlockBytes - 2), emu::ErrorInvalidValue);
    EXPECT_EQ(emu::setupArgument(&value, 4, emu::argumentBlockBytes - 4), emu::Success);
}

TEST_F(EmulatedDevice, UnregisteredModulesKernelsCannotBeLaunched) {
    // Other modules, such as testModule, are registered already, so only the change in the count
    // is checked.
    const int before = emu::registeredModuleCount();
    unsigned out[1] = {0}, visits[1] = {0};
    {
        // The key is the address of a local array, which shows that launch() treats it as an
        // opaque handle. It also keeps this entry apart from the one testModule holds for the same
        // function. The enclosing braces end the registration's lifetime.
        emu::ModuleRegistration module("scoped module", {{reinterpret_cast<const void*>(&visits), "scopedKernel",
                                                          &emu::gridLauncher<&writeGlobalIndex>}});
        EXPECT_EQ(emu::registeredModuleCount(), before + 1);
        EXPECT_EQ(emu::registeredKernel("scopedKernel"), reinterpret_cast<const void*>(&visits));
        ASSERT_EQ(emu::configureCall(emu::Dim3{1, 1, 1}, emu::Dim3{1, 1, 1}), emu::Success);
        setArgument(&out[0], 0);
        setArgument(&visits[0], 8);
        setArgument(1u, 16);
        EXPECT_EQ(emu::launch(&visits), emu::Success);
        EXPECT_EQ(visits[0], 1u);
    }
    EXPECT_EQ(emu::registeredModuleCount(), before);
    EXPECT_EQ(emu::registeredKernel("scopedKernel"), nullptr);
    ASSERT_EQ(emu::configureCall(emu::Dim3{1, 1, 1}, emu::Dim3{1, 1, 1}), emu::Success);
    // The configuration is valid, so the refusal comes from the lookup: the destructor took the
    // kernel out along with its module.
    EXPECT_EQ(emu::launch(&visits), emu::ErrorInvalidDeviceFunction);
    // Removing one module leaves the others alone, even though both used the same launcher.
    EXPECT_NE(emu::registeredKernel("writeGlobalIndex"), nullptr);
}

TEST_F(EmulatedDevice, BufferObjectsNeedANameAndAContext) {
    // No GL context exists in this program: GLEW has loaded no entry points.
    EXPECT_EQ(emu::glRegisterBufferObject(0), emu::ErrorInvalidResourceHandle);
    // Zero is never the name of a GL buffer and is turned down even without a context; a usable
    // name gets as far as the context check.
    EXPECT_EQ(emu::glRegisterBufferObject(1), emu::ErrorInvalidGraphicsContext);
    // Pointing the variable at itself makes it non-null, so the null below proves that a failed
    // map clears it.
    void* address = &address;
    EXPECT_EQ(emu::glMapBufferObject(&address, 1), emu::ErrorInvalidResourceHandle);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(emu::glUnmapBufferObject(1), emu::ErrorInvalidResourceHandle);
    EXPECT_EQ(emu::glUnregisterBufferObject(1), emu::ErrorInvalidResourceHandle);
}

// Host memory standing in for GL's buffer objects, so that registration and
// mapping run without a display.
class HostBufferStorage : public emu::BufferObjectStorage {
public:
    std::map<unsigned, std::vector<unsigned char>> buffers;
    // Returned by unmap() as it stands, so a test can make the storage fail on demand.
    emu::Error unmapStatus = emu::Success;
    int maps = 0, unmaps = 0;

    emu::Error check(unsigned buffer) override {
        // count() looks the name up without creating it, which operator[] would do.
        return buffers.count(buffer) ? emu::Success : emu::ErrorInvalidResourceHandle;
    }
    // An empty vector's data() need not be null, so the empty store is reported as null
    // explicitly. The address handed out is the vector's own memory and holds only while the
    // vector is not resized.
    emu::Error map(unsigned buffer, void** address, size_t* bytes) override {
        std::vector<unsigned char>& store = buffers.at(buffer);
        ++maps;
        *address = store.empty() ? nullptr : store.data();
        *bytes = store.size();
        return emu::Success;
    }
    emu::Error unmap(unsigned buffer) override {
        // Counted before the status is returned, so failed unmaps are included.
        ++unmaps;
        return unmapStatus;
    }
};

class EmulatedBuffers : public EmulatedDevice {
protected:
    // The previous storage is kept because the replacement is a member of this fixture and must
    // not stay installed after the test.
    void SetUp() override {
        EmulatedDevice::SetUp();
        storage.buffers[5].assign(64, 0);
        storage.buffers[6];  // an empty store
        previous = emu::setBufferObjectStorage(&storage);
    }
    void TearDown() override {
        // Unregistering comes before the storage is switched back, because a buffer that is still
        // mapped gets unmapped through it. Names a test did not register return an error, which is
        // ignored here.
        for (unsigned buffer : {5u, 6u}) emu::glUnregisterBufferObject(buffer);
        emu::setBufferObjectStorage(previous);
        EmulatedDevice::TearDown();
    }
    HostBufferStorage storage;
    emu::BufferObjectStorage* previous = nullptr;
};

TEST_F(EmulatedBuffers, MappedBufferIsDeviceMemoryUntilUnmapped) {
    EXPECT_EQ(emu::glRegisterBufferObject(7), emu::ErrorInvalidResourceHandle);
    ASSERT_EQ(emu::glRegisterBufferObject(5), emu::Success);
    EXPECT_EQ(emu::glRegisterBufferObject(5), emu::ErrorInvalidResourceHandle);

    void* address = nullptr;
    ASSERT_EQ(emu::glMapBufferObject(&address, 5), emu::Success);
    EXPECT_EQ(address, storage.buffers[5].data());
    void* again = &again;
    // A buffer can be mapped once at a time; the second attempt fails and clears the pointer it
    // was given.
    EXPECT_EQ(emu::glMapBufferObject(&again, 5), emu::ErrorMapBufferObjectFailed);
    EXPECT_EQ(again, nullptr);

    // Copies may target the mapped store, and only inside it.
    const unsigned char bytes[64] = {1, 2, 3};
    EXPECT_EQ(emu::memcpy(address, bytes, 64, emu::MemcpyHostToDevice), emu::Success);
    // The copy shows up in the vector at once, since the mapped address is the store itself and no
    // separate device copy exists.
    EXPECT_EQ(storage.buffers[5][2], 3);
    EXPECT_EQ(emu::memcpy(address, bytes, 65, emu::MemcpyHostToDevice), emu::ErrorInvalidValue);

    ASSERT_EQ(emu::glUnmapBufferObject(5), emu::Success);
    EXPECT_EQ(storage.unmaps, 1);
    EXPECT_EQ(emu::glUnmapBufferObject(5), emu::ErrorUnmapBufferObjectFailed);
    // The vector's memory is still there, but once unmapped it no longer counts as a device
    // allocation, so the old address is refused.
    EXPECT_EQ(emu::memcpy(address, bytes, 4, emu::MemcpyHostToDevice), emu::ErrorInvalidValue);
}

TEST_F(EmulatedBuffers, StorageFailuresReachTheCaller) {
    ASSERT_EQ(emu::glRegisterBufferObject(5), emu::Success);
    void* address = nullptr;
    ASSERT_EQ(emu::glMapBufferObject(&address, 5), emu::Success);
    storage.unmapStatus = emu::ErrorUnmapBufferObjectFailed;
    EXPECT_EQ(emu::glUnmapBufferObject(5), emu::ErrorUnmapBufferObjectFailed);
    // The registration is unmapped all the same and can be mapped again.
    storage.unmapStatus = emu::Success;
    EXPECT_EQ(emu::glMapBufferObject(&address, 5), emu::Success);
    EXPECT_EQ(emu::glUnregisterBufferObject(5), emu::Success);
    // One unmap is the failed call above, the other comes from unregistering the buffer while it
    // was mapped.
    EXPECT_EQ(storage.unmaps, 2);
}

TEST_F(EmulatedBuffers, EmptyStoreMapsToNullWithoutTouchingStorageOnUnmap) {
    ASSERT_EQ(emu::glRegisterBufferObject(6), emu::Success);
    void* address = &address;
    // Success with a null address is a valid outcome, so callers must judge by the status and not
    // by the pointer.
    ASSERT_EQ(emu::glMapBufferObject(&address, 6), emu::Success);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(emu::glUnmapBufferObject(6), emu::Success);
    EXPECT_EQ(storage.unmaps, 0);
}

TEST_F(EmulatedDevice, LastLaunchRecordsGridAndArguments) {
    const unsigned count = 64;
    std::vector<unsigned> out(128), visits(128, 0u);
    // 64 / 64 + 1 = 2 blocks, the second of them idle, and the record below must show the grid as
    // configured, not as used.
    ASSERT_EQ(emu::configureCall(emu::Dim3{count / 64 + 1, 1, 1}, emu::Dim3{64, 1, 1}), emu::Success);
    setArgument(out.data(), 0);
    setArgument(visits.data(), 8);
    setArgument(count, 16);
    ASSERT_EQ(emu::launch(reinterpret_cast<const void*>(&writeGlobalIndex)), emu::Success);
    const emu::LaunchRecord launch = emu::lastLaunch();
    EXPECT_EQ(launch.entry, reinterpret_cast<const void*>(&writeGlobalIndex));
    EXPECT_EQ(launch.grid.x, 2u);
    EXPECT_EQ(launch.block.x, 64u);
    unsigned recordedCount = 0;
    // The argument block is kept as raw bytes under the offsets used for staging, so the count is
    // copied out from 16, after the two pointers.
    std::memcpy(&recordedCount, launch.arguments + 16, sizeof(recordedCount));
    EXPECT_EQ(recordedCount, count);
}

}  // namespace

#endif  // MCFLOW_REAL_DEVICE
