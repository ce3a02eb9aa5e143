#pragma once
// The processor targets the numeric kernels are built for beside the default
// one, on compilers and targets that can pick between them at run time:
// MCFLOW_ELEMENT_KERNEL_CLONES builds a function for AVX2 and the default
// target, MCFLOW_WIDE_ELEMENT_KERNEL for AVX-512, chosen where
// wideElementKernelAvailable() says the processor has it. Everything such a
// function calls is inlined into each build. Products and sums are never
// fused (the build turns contraction off), so a loop gives the same bits in
// every build as long as each lane does the operations of the scalar loop.

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(MCFLOW_NO_TARGET_CLONES)
#define MCFLOW_ELEMENT_KERNEL_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#elif defined(__GNUC__)
#define MCFLOW_ELEMENT_KERNEL_CLONES __attribute__((flatten))
#else
#define MCFLOW_ELEMENT_KERNEL_CLONES
#endif

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(MCFLOW_NO_TARGET_CLONES)
#define MCFLOW_WIDE_ELEMENT_KERNEL __attribute__((target("avx512f"), flatten))
#define MCFLOW_HAVE_WIDE_ELEMENT_KERNEL 1
#else
#define MCFLOW_HAVE_WIDE_ELEMENT_KERNEL 0
#endif

namespace flowassembly {

inline bool wideElementKernelAvailable() {
#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
    static const bool available = __builtin_cpu_supports("avx512f");
    return available;
#else
    return false;
#endif
}

}  // namespace flowassembly
