// The dual configuration's device module built for the emulated device, and its
// registration before the entry point runs (nvcc's own start-up code does this
// for a real device).
#ifndef MCFLOW_REAL_DEVICE

#include "platform/DeviceKernelLanguage.h"

#include <cstddef>

#include "GUI/DeviceEvaluationKernels.h"

// The kernels sum as many functions per vertex as the host packs for them.
#define MCFLOW_KERNEL_CONFIGURATION Dual
#define MCFLOW_KERNEL_FUNCTIONS_PER_VERTEX EvaluationKernels<double>::functionsPerVertex
#include "GUI/cuKernel.Aniso"

namespace {

using Kernels = EvaluationKernels<double>;

const emu::ModuleRegistration dualModule(Kernels::moduleName, {
    {Kernels::firstForm(), Kernels::firstFormName, &emu::gridLauncher<&_kernelDual>},
    {Kernels::secondForm(), Kernels::secondFormName, &emu::gridLauncher<&_kernelDual2>},
});

}  // namespace

#endif  // MCFLOW_REAL_DEVICE
