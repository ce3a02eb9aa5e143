/*
 * Holds the process-wide options, the table through which the parser fills them, and the functions
 * that turn their words into settings. Parsing comes first, then the implied options, since
 * reading `verbose` earlier would miss what `fullVerbose` turns on. Functions that resolve a word
 * write a default to their output argument before looking at it, and report an unknown word on
 * standard error with a false result, leaving it to the caller to stop. One helper resolves the
 * output format for both its check and the file extension, so the two cannot disagree.
 */
#include "app/Options.h"

#include <omp.h>

#include <cstdio>
#include <string>

// The quoted text is the name looked for on the command line and printed in the usage text; a
// second argument is the value the option starts with.
cmdLineString in("in");
cmdLineString logs("logs");
cmdLineStringArray<3> out("out");
cmdLineReadable verbose("verbose");
cmdLineReadable fullVerbose("fullVerbose");
cmdLineReadable showError("showError");
cmdLineReadable progress("progress");
cmdLineReadable dual("dual");
cmdLineReadable vCycle("vCycle");
cmdLineReadable clear("clear");
cmdLineInt depth("depth", 8);
cmdLineInt iters("iters", 2);
cmdLineInt subdivide("subdivide", 0);
cmdLineInt vCycles("vCycles", 1);
cmdLineInt parallelDepth("parallelDepth", 5);
// Asks OpenMP during static initialisation, so the default depends on the machine.
cmdLineInt threads("threads", omp_get_num_procs());
cmdLineInt gsBlockSize("gsBlockSize", 2);
cmdLineFloat cutOff("cutOff", 1e-8f);
cmdLineFloat stepSize("stepSize", 1e-4f);
cmdLineReadable cpuEvaluation("cpuEvaluation");
cmdLineReadable lockBoundary("lockBoundary");
cmdLineReadable conformal("conformal");
cmdLineReadable authalic("authalic");
cmdLineString stats("stats");
cmdLineString rescale("rescale");
cmdLineString outFormat("outFormat");
cmdLineReadable curvature("curvature");
cmdLineString scheme("scheme");
cmdLineString lock("lock");

// A new option needs its object, an entry here and a higher optionCount. Too many entries fail to
// compile, but too few leave null pointers at the end, and an option without an entry is not seen
// by the parser.
cmdLineReadable* const optionTable[optionCount] = {
    &in, &logs, &out,
    &verbose, &fullVerbose, &showError, &progress, &dual, &vCycle, &clear,
    &depth, &iters, &subdivide, &vCycles, &parallelDepth, &threads, &gsBlockSize,
    &cutOff, &stepSize,
    &cpuEvaluation, &lockBoundary, &conformal, &authalic,
    &stats, &rescale, &outFormat, &scheme, &lock, &curvature,
};

// Forwards to the general parser with this program's table; the results are stored in the option
// objects themselves.
std::vector<IgnoredArgument> parseCommandLine(int count, char** tokens)
{
    return parseCommandLine(count, tokens, optionTable, optionCount);
}

void applyImpliedOptions()
{
    // Keeps a `verbose` that was given on its own, and repeating the call changes nothing.
    verbose.isSet = verbose.isSet || fullVerbose.isSet;
}

void printUsage(const char* programName)
{
    // Names and numbers come from the option objects, so a renamed option or a changed default
    // shows up here by itself. Called after parsing, it prints the values given by the user in
    // place of the defaults.
    std::printf("Usage: %s\n", programName);
    std::printf("\t--%s <input triangle mesh>\n", in.optionName);
    std::printf("\t\t The triangle mesh to be evolved under mean-curvature flow\n");
    std::printf("\t\t (.ply, .obj, .off or .stl).\n");
    std::printf("\t[--%s <output base> <steps> <output interval>]\n", out.optionName);
    std::printf("\t\t Runs the steps and writes <base>.<i>.<extension> every interval.\n");
    std::printf("\t[--%s <ply|obj|off|stl>]\n", outFormat.optionName);
    std::printf("\t\t The format of the --%s meshes (the input's by default).\n", out.optionName);
    // The default depth of 8 means 2^8 = 256 voxels along each axis; one level more doubles that
    // and multiplies the voxels of the full grid by 8.
    std::printf("\t[--%s <maximum reconstruction depth>=%d]\n", depth.optionName, depth.value);
    std::printf("\t\t Running at depth d corresponds to solving on a 2^d x 2^d x 2^d\n");
    std::printf("\t\t voxel grid.\n");
    std::printf("\t[--%s <solver iterations>=%d]\n", iters.optionName, iters.value);
    std::printf("\t\t The number of solver iterations within each resolution\n");
    // Six decimals are printed, so the default appears as 0.000100 and a step below 0.0000005
    // would show as zero.
    std::printf("\t[--%s <smoothing step size>=%f]\n", stepSize.optionName, double(stepSize.value));
    std::printf("\t\t The time-step used for integrating the flow.\n");
    std::printf("\t[--%s <subdivision iterations>=%d]\n", subdivide.optionName, subdivide.value);
    // Each pass multiplies the triangle count by 4: two passes turn 1000 triangles into 16000.
    std::printf("\t\t The number of 1-to-4 triangle subdivision passes.\n");
    std::printf("\t[--%s <number of threads>=%d]\n", threads.optionName, threads.value);
    std::printf("\t\t The number of threads to be used for parallelizing the solver.\n");
    std::printf("\t[--%s]\n", verbose.optionName);
    std::printf("\t[--%s]\n", progress.optionName);
    std::printf("\t[--%s]\n", dual.optionName);
    std::printf("\t[--%s]\n", lockBoundary.optionName);
    std::printf("\t[--%s <file of vertex indices>]\n", lock.optionName);
    std::printf("\t\t Holds the input vertices the file lists where they are.\n");
    std::printf("\t[--%s]\n", curvature.optionName);
    std::printf("\t\t Writes each vertex's mean curvature (in the input's units) as the\n");
    std::printf("\t\t vertex property mean_curvature of every --%s mesh (PLY only).\n", out.optionName);
    std::printf("\t[--%s euler|bdf2]=euler\n", scheme.optionName);
    std::printf("\t\t The time scheme: backward Euler (first order) or the second-order\n");
    std::printf("\t\t backward differentiation formula.\n");
}

bool rescalingOption(mcflow::Rescaling& rescaling)
{
    // Set first, so the caller holds a defined value on every path, the refusal included.
    rescaling = mcflow::Rescaling::None;
    if (!rescale.isSet) return true;
    // A null value becomes an empty word, which matches neither choice and ends in the error. The
    // comparison is case-sensitive.
    const std::string word = rescale.value ? rescale.value : "";
    if (word == "area") {
        rescaling = mcflow::Rescaling::Area;
        return true;
    }
    if (word == "volume") {
        rescaling = mcflow::Rescaling::Volume;
        return true;
    }
    std::fprintf(stderr, "[Error] --rescale takes area or volume, not \"%s\"\n", word.c_str());
    return false;
}

namespace {

// Resolves the format without printing. The input's format is written first and stays when
// `outFormat` is not set; otherwise the result is whether its word names a format.
bool chosenOutputFormat(mcflow::MeshFormat& format)
{
    format = mcflow::meshFormatForReading(in.value ? in.value : "");
    return !outFormat.isSet || mcflow::meshFormatOfName(outFormat.value, format);
}

}  // namespace

bool outputFormatOption(mcflow::MeshFormat& format)
{
    if (chosenOutputFormat(format)) return true;
    std::fprintf(stderr, "[Error] --outFormat takes ply, obj, off or stl, not \"%s\"\n",
                 outFormat.value ? outFormat.value : "");
    return false;
}

// Needs the format already resolved by outputFormatOption. The message says whether that format
// came from the option or from the input's extension, so the user knows what to change.
bool curvatureOptionAccepted(mcflow::MeshFormat format)
{
    if (!curvature.isSet || format == mcflow::MeshFormat::Ply) return true;
    std::fprintf(stderr,
                 "[Error] --curvature writes the vertex property mean_curvature, which only PLY outputs hold; the "
                 "outputs here would be %s (%s): add --outFormat ply\n",
                 mcflow::meshFormatTitle(format), outFormat.isSet ? "--outFormat" : "the input's extension");
    return false;
}

// Stays silent on an unknown word, since outputFormatOption is the one that reports it.
const char* batchOutputExtension()
{
    mcflow::MeshFormat format = mcflow::MeshFormat::Ply;
    return chosenOutputFormat(format) ? mcflow::meshFormatExtension(format) : ".ply";
}

// Same pattern as the rescaling: unset means the default, and an unknown or empty word is refused
// while the output stays at Euler.
bool timeSchemeOption(mcflow::TimeScheme& timeScheme)
{
    timeScheme = mcflow::TimeScheme::Euler;
    if (!scheme.isSet) return true;
    const std::string word = scheme.value ? scheme.value : "";
    if (word == "euler") return true;
    if (word == "bdf2") {
        timeScheme = mcflow::TimeScheme::Bdf2;
        return true;
    }
    std::fprintf(stderr, "[Error] --scheme takes euler or bdf2, not \"%s\"\n", word.c_str());
    return false;
}

void noteOverlappingOptions()
{
    // A warning without a result: the run continues, and neither flag is cleared here.
    if (conformal.isSet && authalic.isSet)
        std::fprintf(stderr, "[Warning] --conformal and --authalic are both set: the conformal flow runs\n");
}

bool warnIgnoredArguments(const std::vector<IgnoredArgument>& ignored)
{
    bool accepted = true;
    // Runs through the whole list even after a refusal, so the user sees every problem at once.
    for (const IgnoredArgument& argument : ignored) {
        std::fprintf(stderr, "%s %s\n", argument.refused ? "[Error]" : "[Warning]", argument.message.c_str());
        accepted = accepted && !argument.refused;
    }
    return accepted;
}

const mcflow::SettingNames& programSettingNames()
{
    // Built once, on the first call, and shared by reference afterwards.
    static const mcflow::SettingNames names = [] {
        mcflow::SettingNames options;
        options.stepSize = "--stepSize";
        options.depth = "--depth";
        options.dual = "--dual";
        options.lockBoundary = "--lockBoundary";
        options.lockedVertices = "--lock";
        options.threads = "--threads";
        options.iterations = "--iters";
        options.cycles = "--vCycles";
        options.cutOff = "--cutOff";
        options.subdivisions = "--subdivide";
        options.parallelDepth = "--parallelDepth";
        options.blockSize = "--gsBlockSize";
        options.rescaling = "--rescale";
        options.scheme = "--scheme";
        options.availableMemoryMB = "MCFLOW_AVAILABLE_MEMORY_MB";
        // The separator between a name and its value: `iterations` with value 0 reads "--iters 0".
        // A flag has nothing after its name, and words are not quoted.
        options.assignment = " ";
        options.flagOn = "";
        options.wordQuote = "";
        return options;
    }();
    return names;
}
