#pragma once
// The four-float vector the device kernels and their callers exchange.
//
// In the real-device build it is the CUDA runtime's own type, so that host code
// and device code agree on one definition. Otherwise it is ours, laid out like
// the device's (16 bytes, 16-byte aligned): the kernels' symbols are named after
// this type, so it must be called float4 and live in the global namespace.

#if defined(MCFLOW_REAL_DEVICE) || defined(__CUDACC__)
#include <vector_types.h>
#include <vector_functions.h>
#else
struct alignas(16) float4 {
    float x, y, z, w;
};

inline float4 make_float4(float x, float y, float z, float w) { return float4{x, y, z, w}; }
#endif
