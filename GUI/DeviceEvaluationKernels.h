#pragma once
// The device kernels of vertex evaluation, as host code sees them: their entry
// points (what a launch is given), their device symbol names and the functions
// per vertex of each configuration. The bodies are in the device source
// cuKernel.Aniso, built once for each configuration.

#include "platform/DeviceVectorTypes.h"

// First form, launched every frame: pos[i] = sum over k of
// eValues[N i + k] * cValues[eIndices[N i + k]] for the threads i < num.
void _kernelPrimal(float4* pos, unsigned* eIndices, float* eValues, float4* cValues, unsigned num, unsigned eNum);
void _kernelDual(float4* pos, unsigned* eIndices, float* eValues, float4* cValues, unsigned num, unsigned eNum);

// Second form (registered, not launched): the same sum over pValues, then
// pos[i].w = cValues[nIndices[i]].
void _kernelPrimal2(float4* pos, unsigned* eIndices, unsigned* nIndices, float* eValues, float4* pValues,
                    float* cValues, unsigned num, unsigned eNum, unsigned nNum);
void _kernelDual2(float4* pos, unsigned* eIndices, unsigned* nIndices, float* eValues, float4* pValues, float* cValues,
                  unsigned num, unsigned eNum, unsigned nNum);

// The kernels of a configuration, chosen by its real type: float is the
// primal configuration, double the dual one.
template <class Real>
struct EvaluationKernels;

template <>
struct EvaluationKernels<float> {
    static constexpr int functionsPerVertex = 8;
    static constexpr const char* moduleName = "cuKernel.Primal.Aniso";
    static constexpr const char* firstFormName = "_Z13_kernelPrimalP6float4PjPfS0_jj";
    static constexpr const char* secondFormName = "_Z14_kernelPrimal2P6float4PjS1_PfS0_S2_jjj";
    static const void* firstForm() { return reinterpret_cast<const void*>(&_kernelPrimal); }
    static const void* secondForm() { return reinterpret_cast<const void*>(&_kernelPrimal2); }
};

template <>
struct EvaluationKernels<double> {
    static constexpr int functionsPerVertex = 27;
    static constexpr const char* moduleName = "cuKernel.Dual.Aniso";
    static constexpr const char* firstFormName = "_Z11_kernelDualP6float4PjPfS0_jj";
    static constexpr const char* secondFormName = "_Z12_kernelDual2P6float4PjS1_PfS0_S2_jjj";
    static const void* firstForm() { return reinterpret_cast<const void*>(&_kernelDual); }
    static const void* secondForm() { return reinterpret_cast<const void*>(&_kernelDual2); }
};
