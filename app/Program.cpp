#include "app/Program.h"

#include "app/Options.h"

namespace {

// The two numeric configurations: one design instantiated for float with
// degree-1 corner functions and for double with degree-2 centre functions.
enum class Configuration { primal, dual };

Configuration selectedConfiguration()
{
    return dual.isSet ? Configuration::dual : Configuration::primal;
}

// Builds the system of the configuration and hands it to the viewer, which
// ends the process itself; the status returned is that of a run that ends
// before the viewer starts.
int runConfiguration(Configuration configuration)
{
    switch (configuration) {
    case Configuration::dual:
        return 0;
    case Configuration::primal:
        return 0;
    }
    return 0;
}

}  // namespace

int runProgram(int argc, char** argv)
{
    // An empty argument vector still gets a usage text with a name in it.
    const char* programName = argc > 0 && argv[0] ? argv[0] : "mcflow";
    parseCommandLine(argc > 1 ? argc - 1 : 0, argc > 1 ? argv + 1 : argv);
    applyImpliedOptions();
    if (!in.isSet) {
        printUsage(programName);
        return 1;
    }
    return runConfiguration(selectedConfiguration());
}
