#include "flow/StepSize.h"

#include <cmath>
#include <cstdio>

bool usableStepSize(float stepSize)
{
    return std::isfinite(stepSize) && stepSize != 0.0f;
}

bool stepSizeOptionAccepted(float stepSize, mcflow::MessageSink& sink)
{
    if (usableStepSize(stepSize)) return true;
    reportError(sink, "[Error] The step size must be a finite number other than 0 (--stepSize %g)\n",
                 double(stepSize));
    return false;
}

bool normalizedStepSizeAccepted(float given, float normalized, double scale, const char* fileName, mcflow::MessageSink& sink)
{
    if (usableStepSize(normalized)) return true;
    reportError(sink,
                 "[Error] The step size %g in the units of \"%s\" (largest extent %g) is %g in normalized units; "
                 "it must be a finite number other than 0\n",
                 double(given), fileName ? fileName : "", scale, double(normalized));
    return false;
}
