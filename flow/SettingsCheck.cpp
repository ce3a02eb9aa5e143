/*
 * Decides whether a run's settings can be used and tells the sink why not. settingsAccepted needs
 * the settings alone and chains the small checks of the unnamed namespace; lockedVerticesAccepted
 * also needs the mesh's vertex count, so it can run only once that is known. The checks defined
 * here share one contract: return true silently, or write one error and return false. They change
 * no setting, so special values such as 0 threads pass through for later code to resolve.
 */
#include "flow/SettingsCheck.h"

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "flow/FlowSystem.h"
#include "flow/StepSize.h"

namespace {

using mcflow::SettingNames;

// A count of the solver that needs at least one.
bool positiveCountAccepted(int value, const SettingNames& names, const char* name, const char* whatItCounts,
                           mcflow::MessageSink& sink)
{
    if (value >= 1) return true;
    // whatItCounts completes the sentence: 0 iterations reads "iterations=0: the solver would run
    // no relaxation sweep" with the default names. The temporary string behind c_str() lives until
    // the whole call has ended, so the pointer is valid while the message is written.
    reportError(sink, "[Error] %s: the solver would run no %s and nothing would move; give at least 1\n",
                givenSetting(names, name, value).c_str(), whatItCounts);
    return false;
}

bool threadsAccepted(int value, const SettingNames& names, mcflow::MessageSink& sink)
{
    // The limit depends on the machine, so a count accepted on one computer can be refused on
    // another.
    const int processors = omp_get_num_procs(), limit = mcflow::threadLimit(processors);
    // Zero passes on purpose: it asks for a count chosen from the processors that are free.
    if (value >= 0 && value <= limit) return true;
    if (value < 0) {
        reportError(sink,
                    "[Error] %s: a thread count cannot be negative; give 1 to %d, or 0 for one per processor that "
                    "other work leaves free\n",
                    givenSetting(names, names.threads, value).c_str(), limit);
        return false;
    }
    reportError(sink,
                "[Error] %s: at most %d threads are accepted (four per processor, at least 64; this machine has %d "
                "processors): more threads than processors run no faster, and every thread reserves its own stack "
                "of memory, which thousands of them exhaust\n",
                givenSetting(names, names.threads, value).c_str(), limit, processors);
    return false;
}

bool depthAccepted(int value, bool dual, const SettingNames& names, mcflow::MessageSink& sink)
{
    // The bound belongs to the octree type the run will use, so the same depth has to be judged
    // together with the dual flag.
    const int largest = largestDepth(dual);
    if (value >= 1 && value <= largest) return true;
    reportError(sink, "[Error] %s: the octree depth must lie from 1 to %d in the %s configuration\n",
                givenSetting(names, names.depth, value).c_str(), largest, dual ? "dual" : "primal");
    return false;
}

bool subdivisionsAccepted(int value, const SettingNames& names, mcflow::MessageSink& sink)
{
    if (value >= 0) return true;
    reportError(sink, "[Error] %s: a count of subdivision passes cannot be negative; give 0 or more\n",
                givenSetting(names, names.subdivisions, value).c_str());
    return false;
}

// Deeper than the run's depth the partition is clamped to it (and the
// relaxation runs on one thread); deeper than any octree it is a mistake.
bool parallelDepthAccepted(int value, bool dual, const SettingNames& names, mcflow::MessageSink& sink)
{
    const int largest = largestDepth(dual);
    // Zero is allowed here, unlike for the depth. The run's own depth is not compared: with depth
    // 5 a value of 7 passes, and clampedThreading turns it into 5 with one thread.
    if (value >= 0 && value <= largest) return true;
    reportError(sink,
                "[Error] %s: the depth from which the relaxation is split among the threads must lie from 0 to %d "
                "in the %s configuration\n",
                givenSetting(names, names.parallelDepth, value).c_str(), largest, dual ? "dual" : "primal");
    return false;
}

bool availableMemoryAccepted(double value, const SettingNames& names, mcflow::MessageSink& sink)
{
    // NaN differs from 0 and would pass the first test, hence the second. Negative values pass
    // because they ask for the system's figure.
    if (value != 0 && !std::isnan(value)) return true;
    reportError(sink,
                "[Error] %s: the memory a run may take must be a number of MB above 0, or negative for the "
                "system's figure\n",
                givenRealSetting(names, names.availableMemoryMB, value).c_str());
    return false;
}

bool cutOffAccepted(double value, const SettingNames& names, mcflow::MessageSink& sink)
{
    using mcflow::largestCutOff;
    // Both ends are included. NaN fails every comparison and so falls through to the errors.
    if (value >= 0.0 && value <= double(largestCutOff)) return true;
    const std::string given = givenRealSetting(names, names.cutOff, value);
    // Written as a negation so that NaN gets this message too; value < 0.0 would be false for it
    // and lead to the one about cells without elements, which fits only values that are too large.
    if (!(value >= 0.0)) {
        reportError(sink, "[Error] %s: the cut-off is an area and must lie from 0 to %g\n", given.c_str(),
                    double(largestCutOff));
        return false;
    }
    reportError(sink,
                "[Error] %s: cells with less mesh area than the cut-off carry no element, and above %g "
                "the vertices in them are evaluated partly from functions that do not exist, which moves them off "
                "the surface; give a cut-off from 0 to %g\n",
                given.c_str(), double(largestCutOff), double(largestCutOff));
    return false;
}

// What is held stays where it is while the rest would be scaled about the
// centroid: the two pull the shape apart.
bool rescalingAccepted(const mcflow::FlowSettings& settings, const SettingNames& names, mcflow::MessageSink& sink)
{
    if (settings.rescaling == mcflow::Rescaling::None) return true;
    // None has already returned, so whatever is not Area is named as volume.
    const std::string rescaling =
        givenWordSetting(names, names.rescaling, settings.rescaling == mcflow::Rescaling::Area ? "area" : "volume");
    // With both a locked boundary and locked vertices, only the boundary is reported; the vertices
    // come up once that is resolved.
    if (settings.lockBoundary) {
        reportError(sink, "[Error] %s with %s: rescaling would move the held boundary; give one of them\n",
                    rescaling.c_str(), flagSetting(names, names.lockBoundary).c_str());
        return false;
    }
    if (!settings.lockedVertices.empty()) {
        // The locked vertices are a list, not a flag, so the bare name is printed without the
        // flagOn text.
        reportError(sink, "[Error] %s with %s: rescaling would move the held vertices; give one of them\n",
                    rescaling.c_str(), names.lockedVertices);
        return false;
    }
    return true;
}

// A value the enumeration does not name (cast from a number) would step
// with neither scheme.
bool schemeAccepted(mcflow::TimeScheme scheme, const SettingNames& names, mcflow::MessageSink& sink)
{
    if (scheme == mcflow::TimeScheme::Euler || scheme == mcflow::TimeScheme::Bdf2) return true;
    // The refused value has no word, so its number is shown, while the two valid words carry the
    // caller's quotes: with "=" and "'" a value of 7 reads "scheme=7: the time scheme is 'euler'
    // or 'bdf2'".
    reportError(sink, "[Error] %s: the time scheme is %seuler%s or %sbdf2%s\n",
                givenSetting(names, names.scheme, int(scheme)).c_str(), names.wordQuote, names.wordQuote,
                names.wordQuote, names.wordQuote);
    return false;
}

}  // namespace

// Stops at the first index outside the mesh, so one message is written however many are wrong. An
// empty list passes, and duplicates are not looked for.
bool lockedVerticesAccepted(const mcflow::FlowSettings& settings, size_t vertexCount, const std::string& meshName,
                            mcflow::MessageSink& sink)
{
    for (const int64_t index : settings.lockedVertices) {
        // The sign is tested before the cast, since a negative index would turn into a huge
        // unsigned one. With 100 vertices, 99 passes while 100 and -1 are refused.
        if (index >= 0 && uint64_t(index) < uint64_t(vertexCount)) continue;
        reportError(sink, "[Error] %s: vertex %lld is not one of the %zu vertices of the mesh in \"%s\" (0 to %lld)\n",
                    mcflow::namesOf(settings).lockedVertices, (long long)index, vertexCount, meshName.c_str(),
                    (long long)vertexCount - 1);
        return false;
    }
    return true;
}

// Both depth checks take their bound and the figure in their message from here, so the two cannot
// disagree.
int largestDepth(bool dual)
{
    return dual ? DualOctree::maxDepthOption : PrimalOctree::maxDepthOption;
}

bool settingsAccepted(const mcflow::FlowSettings& settings, mcflow::MessageSink& sink)
{
    const SettingNames& names = mcflow::namesOf(settings);
    // && stops at the first refusal, so the order of the calls decides which error is seen when
    // several settings are wrong, and a later mistake appears only after the earlier one is
    // corrected. A new check has to join this chain to take effect.
    return stepSizeOptionAccepted(settings.stepSize, givenRealSetting(names, names.stepSize, settings.stepSize),
                                  sink) &&
           threadsAccepted(settings.threads, names, sink) && depthAccepted(settings.depth, settings.dual, names, sink) &&
           positiveCountAccepted(settings.iterations, names, names.iterations, "relaxation sweep", sink) &&
           positiveCountAccepted(settings.cycles, names, names.cycles, "cycle", sink) &&
           positiveCountAccepted(settings.blockSize, names, names.blockSize, "Gauss-Seidel sweep", sink) &&
           subdivisionsAccepted(settings.subdivisions, names, sink) &&
           parallelDepthAccepted(settings.parallelDepth, settings.dual, names, sink) &&
           cutOffAccepted(settings.cutOff, names, sink) &&
           availableMemoryAccepted(settings.availableMemoryMB, names, sink) && rescalingAccepted(settings, names, sink) &&
           schemeAccepted(settings.scheme, names, sink);
}
