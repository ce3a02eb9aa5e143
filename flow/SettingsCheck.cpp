#include "flow/SettingsCheck.h"

#include "flow/StepSize.h"

namespace {

// A count of the solver that needs at least one.
bool positiveCountAccepted(int value, const char* optionName, const char* whatItCounts, mcflow::MessageSink& sink)
{
    if (value >= 1) return true;
    reportError(sink, "[Error] --%s %d: the solver would run no %s and nothing would move; give at least 1\n",
                optionName, value, whatItCounts);
    return false;
}

bool cutOffAccepted(float value, mcflow::MessageSink& sink)
{
    using mcflow::largestCutOff;
    if (value >= 0.0f && value <= largestCutOff) return true;
    if (!(value >= 0.0f)) {
        reportError(sink, "[Error] --cutOff %g: the cut-off is an area and must lie from 0 to %g\n", double(value),
                    double(largestCutOff));
        return false;
    }
    reportError(sink,
                "[Error] --cutOff %g: cells with less mesh area than the cut-off carry no element, and above %g "
                "the vertices in them are evaluated partly from functions that do not exist, which moves them off "
                "the surface; give a cut-off from 0 to %g\n",
                double(value), double(largestCutOff), double(largestCutOff));
    return false;
}

// The held boundary stays where it is while the rest would be scaled about
// the centroid: the two pull the shape apart.
bool rescalingAccepted(const mcflow::FlowSettings& settings, mcflow::MessageSink& sink)
{
    if (settings.rescaling == mcflow::Rescaling::None || !settings.lockBoundary) return true;
    reportError(sink,
                "[Error] --rescale with --lockBoundary: rescaling would move the held boundary; give one of them\n");
    return false;
}

}  // namespace

bool settingsAccepted(const mcflow::FlowSettings& settings, mcflow::MessageSink& sink)
{
    return stepSizeOptionAccepted(float(settings.stepSize), sink) &&
           positiveCountAccepted(settings.iterations, "iters", "relaxation sweep", sink) &&
           positiveCountAccepted(settings.cycles, "vCycles", "cycle", sink) &&
           cutOffAccepted(float(settings.cutOff), sink) && rescalingAccepted(settings, sink);
}
