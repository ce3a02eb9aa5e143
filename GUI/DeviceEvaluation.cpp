/*
 * Ranks the compute devices by an estimated speed, registers GL buffers and frees the arrays of an
 * evaluation. The ranking takes two passes over the device properties, because the highest major
 * capability has to be known before a device can be ruled out.
 */
#include "GUI/DeviceEvaluation.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

int coresPerMultiprocessor(int major, int minor) {
    // 9999.9999 is how a runtime reports a device it only emulates.
    if (major == 9999 && minor == 9999) return 1;
    if (major == 1) return 8;
    // Major 9999 would match here too, so the emulated pair has to be settled above.
    if (major >= 2) return 32;
    return 1;
}

int pickDevice() {
    int count = 0;
    if (emu::getDeviceCount(&count) != emu::Success || count <= 0) return 0;
    std::vector<emu::DeviceProperties> devices(static_cast<size_t>(count));
    for (int d = 0; d < count; ++d)
        if (emu::getDeviceProperties(&devices[d], d) != emu::Success) devices[d] = emu::DeviceProperties();

    int bestMajor = 0;
    for (const emu::DeviceProperties& device : devices)
        if (device.major > 0 && device.major < 9999) bestMajor = std::max(bestMajor, device.major);

    int chosen = 0;
    unsigned long long bestPerformance = 0;
    for (int d = 0; d < count; ++d) {
        const emu::DeviceProperties& device = devices[d];
        // With a best major of 3, a major 2 device is skipped however fast it is. With a best
        // major of 2, majors 1 and 2 compete on the product alone: at equal clocks 8 x 30 = 240
        // beats 32 x 7 = 224.
        if (bestMajor > 2 && device.major != bestMajor) continue;
        // The product is formed in 64 bits, since 32 x 1500000 x 100 already exceeds 32. Negative
        // figures become 0 first, as their conversion to unsigned would give a huge rating.
        const unsigned long long performance = (unsigned long long)coresPerMultiprocessor(device.major, device.minor) *
                                               (unsigned long long)std::max(device.clockRate, 0) *
                                               (unsigned long long)std::max(device.multiProcessorCount, 0);
        // Strictly greater, so a tie keeps the lower index and ratings of 0 leave device 0 chosen.
        if (performance > bestPerformance) {
            bestPerformance = performance;
            chosen = d;
        }
    }
    return chosen;
}

void registerBufferWithDevice(unsigned buffer, DeviceFailureLine failureLine) {
    device_evaluation_detail::safeCall(emu::glRegisterBufferObject(buffer), failureLine);
}

void releaseEvaluationArrays(DeviceEvaluation& device) {
    emu::deviceFree(device.deviceWeights);
    emu::deviceFree(device.deviceIndices);
    emu::deviceFree(device.deviceCoefficients);
    if (device.pinnedIsPageLocked)
        emu::freeHost(device.pinnedCoefficients);
    else
        std::free(device.pinnedCoefficients);
    device = DeviceEvaluation();
}
