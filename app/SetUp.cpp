#include "app/SetUp.h"

ThreadingOptions clampedThreading(int threads, int parallelDepth, int depth)
{
    ThreadingOptions clamped{threads < 1 ? 1 : threads, parallelDepth};
    // A partition below the finest depth has no level to split: one thread.
    if (depth < parallelDepth) {
        clamped.parallelDepth = depth;
        clamped.threads = 1;
    }
    return clamped;
}
