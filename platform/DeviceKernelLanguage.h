#pragma once
// What device sources need from the language when the host compiler builds
// them for the emulated device: the kernel qualifiers (which mean nothing on the
// host), the four-float vector and the thread coordinates of the running
// emulated thread. A translation unit includes this header and then the device
// source; nvcc builds the same source with its own definitions instead.

#if !defined(__CUDACC__)

#include "platform/DeviceEmulator.h"
#include "platform/DeviceVectorTypes.h"

#ifndef __global__
#define __global__
#endif
#ifndef __device__
#define __device__
#endif

using emu::blockDim;
using emu::blockIdx;
using emu::gridDim;
using emu::threadIdx;

#endif
