/*
 * Turns a step given in double into the float the flow uses and decides whether that float can be
 * used. Both checks narrow first and judge the result, then go back to the double only to choose
 * the message's ending.
 */
#include "flow/StepSize.h"

#include <cmath>
#include <cfloat>
#include <cstdio>

bool usableStepSize(float stepSize)
{
    return std::isfinite(stepSize) && stepSize != 0.0f;
}

namespace {

// A step whose float is not usable but whose double is: too large or too
// small for single precision.
bool lostInSinglePrecision(double stepSize)
{
    // 1e-50 is a sound double but narrows to 0, so it gets the precision reason; NaN, infinity and
    // a plain 0 do not.
    return std::isfinite(stepSize) && stepSize != 0.0 && !usableStepSize(singlePrecisionStep(stepSize));
}

const char singlePrecisionReason[] =
    " in single precision, in which the flow takes its step (from 1.4e-45 to 3.4e+38 in size)";

}  // namespace

float singlePrecisionStep(double stepSize)
{
    // NaN fails both comparisons and stays NaN through the cast.
    if (stepSize > double(FLT_MAX)) return HUGE_VALF;
    if (stepSize < -double(FLT_MAX)) return -HUGE_VALF;
    return float(stepSize);
}

bool stepSizeOptionAccepted(double stepSize, const std::string& setting, mcflow::MessageSink& sink)
{
    if (usableStepSize(singlePrecisionStep(stepSize))) return true;
    reportError(sink, "[Error] The step size must be a finite number other than 0%s (%s)\n",
                lostInSinglePrecision(stepSize) ? singlePrecisionReason : "", setting.c_str());
    return false;
}

bool normalizedStepSizeAccepted(float given, double normalized, double scale, const char* fileName, mcflow::MessageSink& sink)
{
    // A given -1e-30 at scale 1e10 becomes 1e-50, which narrows to 0 and is refused.
    if (usableStepSize(singlePrecisionStep(normalized))) return true;
    reportError(sink,
                "[Error] The step size %g in the units of \"%s\" (largest extent %g) is %g in normalized units; "
                "it must be a finite number other than 0%s\n",
                double(given), fileName ? fileName : "", scale, normalized,
                lostInSinglePrecision(normalized) ? singlePrecisionReason : "");
    return false;
}
