// The real program on option values and requests it cannot carry out, or
// that say less than they seem to: each is refused with a message before the
// work starts, or run with a warning that names what was not used or which
// option is in force.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/PipelineRun.h"
#include "tests/ConsoleSink.h"

using namespace pipeline_test;

namespace {

const double centre[3] = {0.0, 0.0, 0.0};

// The base is taken by value, so the shared lists stay as they are. The extra words go at the end,
// where they override an option the base already gives, because the program uses the last one.
std::vector<std::string> withArguments(std::vector<std::string> base, const std::vector<std::string>& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// A small run that writes steps 0 and 1. A case that gives --depth or --threads again also gets
// the warning about repeated options, with the 4 or the 2 from here as the overridden value.
const std::vector<std::string> smallBatch = {"--in", "mesh.ply", "--depth", "4", "--threads", "2",
                                             "--out", "b", "1", "1"};

TEST(OptionRefusal, ValuesThatCannotRunAreRefusedBeforeTheMeshIsRead) {
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // The common ending for cut-offs above 0.001. Negative values and nan get a different, shorter
    // message.
    const std::string why =
        ": cells with less mesh area than the cut-off carry no element, and above 0.001 the vertices in them are "
        "evaluated partly from functions that do not exist, which moves them off the surface; give a cut-off from "
        "0 to 0.001\n";
    // 0.0011 lies just above the accepted limit; the limit itself and 0 are run successfully in a
    // later test. The message prints the parsed number and not the word given, so -1e-9 appears as
    // -1e-09. An infinite cut-off counts as too large, while nan, which is neither above nor below
    // a bound, gets the range message.
    const std::vector<Case> cases = {
        {{"--iters", "0"},
         "[Error] --iters 0: the solver would run no relaxation sweep and nothing would move; give at least 1\n"},
        {{"--iters", "-3"},
         "[Error] --iters -3: the solver would run no relaxation sweep and nothing would move; give at least 1\n"},
        {{"--vCycles", "0"}, "[Error] --vCycles 0: the solver would run no cycle and nothing would move; give at least 1\n"},
        {{"--cutOff", "1"}, "[Error] --cutOff 1" + why},
        {{"--cutOff", "0.5"}, "[Error] --cutOff 0.5" + why},
        {{"--cutOff", "0.0011"}, "[Error] --cutOff 0.0011" + why},
        {{"--cutOff", "inf"}, "[Error] --cutOff inf" + why},
        {{"--cutOff", "-1e-9"}, "[Error] --cutOff -1e-09: the cut-off is an area and must lie from 0 to 0.001\n"},
        {{"--cutOff", "nan"}, "[Error] --cutOff nan: the cut-off is an area and must lie from 0 to 0.001\n"},
        {{"--gsBlockSize", "0"},
         "[Error] --gsBlockSize 0: the solver would run no Gauss-Seidel sweep and nothing would move; give at least 1\n"},
        {{"--gsBlockSize", "-1"},
         "[Error] --gsBlockSize -1: the solver would run no Gauss-Seidel sweep and nothing would move; give at least "
         "1\n"},
        {{"--subdivide", "-1"}, "[Error] --subdivide -1: a count of subdivision passes cannot be negative; give 0 or more\n"},
        {{"--rescale", "area", "--lockBoundary"},
         "[Error] --rescale area with --lockBoundary: rescaling would move the held boundary; give one of them\n"},
    };
    // Each refusal must read the same in the primal and in the dual configuration.
    for (const std::string configuration : {"", "--dual"})
        for (const Case& c : cases) {
            // Uses the first two words, so a case in this table needs at least two.
            SCOPED_TRACE(c.options[0] + " " + c.options[1] + " " + configuration);
            ScratchFolder folder;
            // The mesh is valid and present, so the refusal can come only from the options.
            writeSphere(folder, "mesh.ply", 1.0, centre, 4);
            std::vector<std::string> arguments = withArguments(smallBatch, c.options);
            if (!configuration.empty()) arguments.push_back(configuration);
            const ProgramRun run = runMcflow(folder.path(), arguments);
            EXPECT_EQ(run.status, 1);
            // All of standard error is compared: one message and no warning beside it. A case here
            // must therefore not repeat an option of smallBatch.
            EXPECT_EQ(run.err, c.message);
            // The program prints these words once the octree is built, so their absence shows that
            // it stopped earlier.
            EXPECT_EQ(run.out.find("Chopped up"), std::string::npos) << run.out;
            EXPECT_FALSE(fileExists(folder / "b.0.ply"));
        }
}

// The time scheme is one of two words; any other is refused before the mesh
// is read, and each of the two runs.
TEST(OptionRefusal, ATimeSchemeOtherThanEulerAndBdf2IsRefused) {
    // One folder serves both loops, so the refused words have to come first: the accepted ones
    // write b.0.ply, which the refusals require to be absent.
    ScratchFolder folder;
    writeSphere(folder, "mesh.ply", 1.0, centre, 4);
    // The word is case sensitive, so "BDF2" is refused, and a word that only begins with a valid
    // one, such as "euler2", is refused too.
    for (const std::string word : {"bdf3", "BDF2", "euler2", ""}) {
        SCOPED_TRACE(word);
        const ProgramRun run = runMcflow(folder.path(), withArguments(smallBatch, {"--scheme", word}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "[Error] --scheme takes euler or bdf2, not \"" + word + "\"\n");
        EXPECT_FALSE(fileExists(folder / "b.0.ply"));
    }
    for (const std::string word : {"euler", "bdf2"}) {
        SCOPED_TRACE(word);
        const ProgramRun run = runMcflow(folder.path(), withArguments(smallBatch, {"--scheme", word}));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fileExists(folder / "b.1.ply"));
    }
}

// Values beyond what the program can run, or beyond their type's range, in
// either configuration: refused before the mesh is read (with the bound the
// configuration or the machine sets).
TEST(OptionRefusal, ValuesOutOfTheirRangeAreRefusedWithTheValueGiven) {
    // A case sets options, one environment variable, or both. The expected text is given per
    // configuration because the depth bounds differ.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> environment;  // name, value
        std::string primal, dual;              // the start of standard error
    };
    const std::string processors = std::to_string(omp_get_num_procs());
    // The thread limit depends on the machine, so it is computed here by the same rule: 8
    // processors give 64, since 4 * 8 = 32 is smaller, and 32 processors give 128.
    const std::string limit = std::to_string(std::max(64, 4 * omp_get_num_procs()));
    const std::string negativeThreads = "[Error] --threads -1: a thread count cannot be negative; give 1 to " + limit +
                                        ", or 0 for one per processor that other work leaves free\n";
    // Only the beginning of this message; the comparison below stops where the expected text ends.
    const std::string manyThreads = "[Error] --threads 100000: at most " + limit + " threads are accepted";
    const std::string memory = ": the memory a run may take must be a number of MB above 0 (leave the variable out for "
                               "the system's figure)\n";
    const std::string beyondInt = " is beyond the range of its whole numbers (-2147483648 to 2147483647)\n";
    // The depth cases lie just outside the range: 0 is below 1, and 14 is above both 13 and 12.
    // --parallelDepth may be 0, so its low case is negative. The two long numbers do not fit in a
    // 32-bit int and must be reported as typed, not as a wrapped or clamped value.
    const std::vector<Case> cases = {
        {{"--threads", "-1"}, {}, negativeThreads, negativeThreads},
        {{"--threads", "100000"}, {}, manyThreads, manyThreads},
        {{"--depth", "0"}, {}, "[Error] --depth 0: the octree depth must lie from 1 to 13 in the primal configuration\n",
         "[Error] --depth 0: the octree depth must lie from 1 to 12 in the dual configuration\n"},
        {{"--depth", "14"}, {}, "[Error] --depth 14: the octree depth must lie from 1 to 13 in the primal configuration\n",
         "[Error] --depth 14: the octree depth must lie from 1 to 12 in the dual configuration\n"},
        {{"--parallelDepth", "-5"}, {},
         "[Error] --parallelDepth -5: the depth from which the relaxation is split among the threads must lie from 0 "
         "to 13 in the primal configuration\n",
         "[Error] --parallelDepth -5: the depth from which the relaxation is split among the threads must lie from 0 "
         "to 12 in the dual configuration\n"},
        {{"--parallelDepth", "99"}, {},
         "[Error] --parallelDepth 99: the depth from which the relaxation is split among the threads must lie from 0 "
         "to 13 in the primal configuration\n",
         "[Error] --parallelDepth 99: the depth from which the relaxation is split among the threads must lie from 0 "
         "to 12 in the dual configuration\n"},
        {{"--iters", "99999999999"}, {}, "[Error] The value \"99999999999\" of --iters" + beyondInt,
         "[Error] The value \"99999999999\" of --iters" + beyondInt},
        {{"--vCycles", "-3000000000"}, {}, "[Error] The value \"-3000000000\" of --vCycles" + beyondInt,
         "[Error] The value \"-3000000000\" of --vCycles" + beyondInt},
        {{}, {"MCFLOW_AVAILABLE_MEMORY_MB", "-5"}, "[Error] MCFLOW_AVAILABLE_MEMORY_MB=-5" + memory,
         "[Error] MCFLOW_AVAILABLE_MEMORY_MB=-5" + memory},
        {{}, {"MCFLOW_AVAILABLE_MEMORY_MB", "abc"}, "[Error] MCFLOW_AVAILABLE_MEMORY_MB=abc" + memory,
         "[Error] MCFLOW_AVAILABLE_MEMORY_MB=abc" + memory},
        {{}, {"MCFLOW_AVAILABLE_MEMORY_MB", "0"}, "[Error] MCFLOW_AVAILABLE_MEMORY_MB=0" + memory,
         "[Error] MCFLOW_AVAILABLE_MEMORY_MB=0" + memory},
    };
    for (const std::string configuration : {"", "--dual"})
        for (const Case& c : cases) {
            std::string words;
            // Some cases have no options at all, so the trace text is built up in a loop and not
            // from fixed positions.
            for (const std::string& option : c.options) words += option + " ";
            if (!c.environment.empty()) words += c.environment[0] + "=" + c.environment[1];
            SCOPED_TRACE(words + " " + configuration);
            ScratchFolder folder;
            writeSphere(folder, "mesh.ply", 1.0, centre, 4);
            // --threads is left out here, so its cases are not repeats. --depth stays, and its
            // cases do give it twice.
            std::vector<std::string> arguments = {"--in", "mesh.ply", "--depth", "4", "--out", "b", "1", "1"};
            arguments = withArguments(arguments, c.options);
            if (!configuration.empty()) arguments.push_back(configuration);
            RunEnvironment environment;
            if (!c.environment.empty()) environment.variables = {{c.environment[0], c.environment[1]}};
            const ProgramRun run = runMcflow(folder.path(), arguments, environment);
            EXPECT_EQ(run.status, 1);
            // A reference to one of the two texts in the case, chosen by the configuration that
            // was run.
            const std::string& expected = configuration.empty() ? c.primal : c.dual;
            // The depth given twice is named first where the case gives it again.
            const size_t start = run.err.find("[Error]");
            // Must come before substr, which throws when its start lies beyond the end of the
            // string.
            ASSERT_NE(start, std::string::npos) << run.err;
            // Compares as many characters as the expected text has, so anything after it is left
            // open.
            EXPECT_EQ(run.err.substr(start, expected.size()), expected) << run.err;
            EXPECT_EQ(run.out.find("Chopped up"), std::string::npos) << run.out;
            EXPECT_FALSE(fileExists(folder / "b.0.ply"));
        }
}

// Runs that go on: the warning on standard error, the batch carried out.
TEST(OptionRefusal, WhatIsNotUsedOrOverriddenIsNamedAndTheRunGoesOn) {
    struct Case {
        const char* mesh;  // "sphere" (closed) or "patch" (open)
        std::vector<std::string> options;
        std::string warnings;  // all of standard error
    };
    // An ignored argument changes nothing: with "--depth=3" the run stays at depth 4. A lone dash
    // or a misspelt name leaves its value behind as a second stray word, hence two warnings. "2t"
    // is read as 2, the same as the value it overrides, which explains "--threads 2, not 2". An
    // empty text means that standard error must stay empty, as for both ends of the cut-off range
    // and for a patch that does have a boundary to hold.
    const std::vector<Case> cases = {
        {"sphere", {"--depth=3"}, "[Warning] Ignored argument \"--depth=3\": an option's value is the next word (--depth 3)\n"},
        {"sphere", {"--stepsize", "1e-3"},
         "[Warning] Ignored argument \"--stepsize\": there is no such option; names are case sensitive (--stepSize)\n"
         "[Warning] Ignored argument \"1e-3\": it is not the value of any option\n"},
        {"sphere", {"-depth", "5"},
         "[Warning] Ignored argument \"-depth\": options begin with two dashes (--depth)\n"
         "[Warning] Ignored argument \"5\": it is not the value of any option\n"},
        {"sphere", {"--threads", "2t"},
         "[Warning] --threads is given more than once: the last one is used (--threads 2, not 2)\n"
         "[Warning] The value \"2t\" of --threads is not a number as a whole; read as 2\n"},
        {"sphere", {"--depth", "3", "--verbose", "--verbose"},
         "[Warning] --depth is given more than once: the last one is used (--depth 3, not 4)\n"
         "[Warning] --verbose is given more than once\n"},
        // The library's thread count for 0: one per free processor.
        {"sphere", {"--threads", "0"}, "[Warning] --threads is given more than once: the last one is used (--threads 0, not 2)\n"},
        {"sphere", {"--conformal", "--authalic"},
         "[Warning] --conformal and --authalic are both set: the conformal flow runs\n"},
        {"sphere", {"--lockBoundary"},
         "[Warning] --lockBoundary: the mesh in \"mesh.ply\" has no boundary edges: there is no boundary to hold\n"},
        {"patch", {"--lockBoundary"}, ""},
        {"sphere", {"--logs", "/dev/full"},
         "[Warning] Could not write to log file: /dev/full (the run goes on without it)\n"},
        {"sphere", {"--cutOff", "0"}, ""},
        {"sphere", {"--cutOff", "0.001"}, ""},
        {"sphere", {"--iters", "1", "--vCycles", "1"}, ""},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& option : c.options) words += option + " ";
        SCOPED_TRACE(std::string(c.mesh) + ": " + words);
        ScratchFolder folder;
        // Converted to std::string because comparing two char pointers would compare addresses and
        // not the words.
        if (std::string(c.mesh) == "sphere") {
            writeSphere(folder, "mesh.ply", 1.0, centre, 4);
        } else {
            writeGeneratedMesh((folder / "mesh.ply").c_str(), makeBumpyPatch<double>(2.0, centre, 8, 0.1), 1, {},
                               consoleSink());
        }
        const ProgramRun run = runMcflow(folder.path(), withArguments(smallBatch, c.options));
        EXPECT_EQ(run.status, 0);
        // The full text is compared, so an extra warning, a missing one or a changed order fails.
        // For /dev/full this also means one warning for the whole run, however many lines are
        // lost.
        EXPECT_EQ(run.err, c.warnings);
        EXPECT_TRUE(fileExists(folder / "b.1.ply"));
    }
}

TEST(OptionRefusal, WithBothVariantsTheConformalFlowIsTheOneThatRuns) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, centre, 4);
    // Ends with --out so that each call can supply the name and the two step numbers. One thread
    // keeps the order of floating-point additions the same from run to run, which the exact
    // comparison below needs.
    const std::vector<std::string> base = {"--in", "sphere.ply", "--depth", "4", "--threads", "1", "--out"};
    ASSERT_EQ(runMcflow(folder.path(), withArguments(base, {"c", "2", "2", "--conformal"})).status, 0);
    ASSERT_EQ(runMcflow(folder.path(), withArguments(base, {"a", "2", "2", "--authalic"})).status, 0);
    ASSERT_EQ(runMcflow(folder.path(), withArguments(base, {"both", "2", "2", "--conformal", "--authalic"})).status, 0);
    const std::vector<MeshVertex<double>> both = readMesh(folder / "both.2.ply").vertices;
    const std::vector<MeshVertex<double>> conformal = readMesh(folder / "c.2.ply").vertices;
    const std::vector<MeshVertex<double>> authalic = readMesh(folder / "a.2.ply").vertices;
    // The loop indexes all three vectors by the size of the first.
    ASSERT_EQ(both.size(), conformal.size());
    ASSERT_EQ(both.size(), authalic.size());
    // The largest distance any vertex shows between the combined run and each single run.
    double fromConformal = 0, fromAuthalic = 0;
    for (size_t v = 0; v < both.size(); v++) {
        fromConformal = std::max(fromConformal, distance(both[v], conformal[v]));
        fromAuthalic = std::max(fromAuthalic, distance(both[v], authalic[v]));
    }
    // Exactly zero: with both options set, the run must repeat the conformal one and not merely
    // come close.
    EXPECT_EQ(fromConformal, 0.0);
    // The two flows must differ on this mesh, or the equality above would not tell which of them
    // ran.
    EXPECT_GT(fromAuthalic, 0.0);
}

// The memory a request needs is estimated before the subdivision and the
// octree, and compared with the memory available (set here through the
// variable that stands in for the system's figure).
TEST(MemoryRefusal, RequestsBeyondTheAvailableMemoryAreRefusedBeforeTheWork) {
    // The message is checked in parts because the estimate itself is a number that may change.
    struct Case {
        std::vector<std::string> options;
        const char* availableMB;
        std::vector<std::string> messageParts;
    };
    // The sphere has 320 triangles and each pass multiplies them by four: 320 * 4^12 = 5368709120.
    // That is more than 32 bits can hold, so the program has to count in a wider type. The advice
    // follows the request: lower the depth, lower the subdivision, or leave out --dual.
    const std::vector<Case> cases = {
        {{"--depth", "10"}, "4000", {"at depth 10 on 320 triangles", "but 4000 MB are available; lower --depth"}},
        {{"--depth", "5", "--subdivide", "12"}, "100000",
         {"at depth 5 on 5368709120 triangles", "but 100000 MB are available; lower --subdivide"}},
        {{"--depth", "9", "--dual"}, "3000", {"at depth 9", "but 3000 MB are available", "or leave out --dual"}},
        // Depth 7: depth 6 needs about as much as a sanitizer build holds before it starts.
        {{"--depth", "7"}, "1", {"at depth 7 on 320 triangles", "but 1 MB are available"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1] + " with " + c.availableMB + " MB");
        ScratchFolder folder;
        writeSphere(folder, "sphere.ply", 1.0, centre, 4);
        // Last step 0, so a run that was let through would write only b.0.ply.
        const std::vector<std::string> arguments =
            withArguments({"--in", "sphere.ply", "--threads", "2", "--out", "b", "0", "1"}, c.options);
        // The outer braces make the environment, the next its list of variables, and the inner
        // ones a name with its value. The address space is not capped here.
        const ProgramRun run = runMcflow(folder.path(), arguments, {{{"MCFLOW_AVAILABLE_MEMORY_MB", c.availableMB}}});
        EXPECT_EQ(run.status, 1);
        // rfind with position 0 returns 0 only when the text starts with these words, so no
        // warning may come before the error.
        EXPECT_EQ(run.err.rfind("[Error] Not enough memory: the run ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(" MB more, but "), std::string::npos) << run.err;
        for (const std::string& part : c.messageParts) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
        // Refused before the octree.
        EXPECT_EQ(run.out.find("Chopped up"), std::string::npos);
        EXPECT_FALSE(fileExists(folder / "b.0.ply"));
    }
}

// The counterpart of the refusals: an estimate that is far too high would turn away runs that fit.
TEST(MemoryRefusal, RequestsThatFitRun) {
    struct Case {
        std::vector<std::string> options;
        const char* availableMB;
    };
    // Their peaks are about 17, 47 and 67 MB.
    const std::vector<Case> cases = {
        {{"--depth", "5"}, "60"},
        {{"--depth", "6", "--subdivide", "2"}, "200"},
        {{"--depth", "5", "--dual"}, "300"},
    };
    // The limits are about 3.5 to 4.5 times the peaks given above (60 MB for 17, 200 for 47, 300
    // for 67), which is the room the estimate has to err on the high side.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1] + " with " + c.availableMB + " MB");
        ScratchFolder folder;
        writeSphere(folder, "sphere.ply", 1.0, centre, 4);
        const ProgramRun run = runMcflow(folder.path(),
                                         withArguments({"--in", "sphere.ply", "--threads", "2", "--out", "b", "0", "1"},
                                                       c.options),
                                         {{{"MCFLOW_AVAILABLE_MEMORY_MB", c.availableMB}}});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fileExists(folder / "b.0.ply"));
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro, and Clang through __has_feature. The inner
// test is nested because a preprocessor without __has_feature could not parse the call, even
// behind a defined() check.
#define MCFLOW_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MCFLOW_TEST_UNDER_ASAN 1
#endif
#endif

// An allocation that fails all the same (the estimate is told there is plenty,
// the address space is capped) ends the run with a message and status 1,
// wherever it fails: in the set-up's serial code or in a parallel loop.
TEST(MemoryRefusal, AnAllocationThatFailsEndsTheRunWithAMessageNotAnAbort) {
#ifdef MCFLOW_TEST_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than any cap here allows";
#endif
    // The address-space cap is in MB and is held in 64 bits, so the shift to bytes below cannot
    // overflow an int.
    struct Case {
        std::vector<std::string> options;
        unsigned long long capMB;
    };
    const std::vector<Case> cases = {
        // Caps well below each run's peak (about 570 and 250 MB resident), so
        // that every case fails wherever its allocations are placed.
        {{"--depth", "8"}, 150}, {{"--depth", "8"}, 250}, {{"--depth", "8"}, 350}, {{"--depth", "8"}, 450},
        {{"--depth", "6", "--dual"}, 150}, {{"--depth", "6", "--dual"}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1] + " capped at " + std::to_string(c.capMB) + " MB");
        ScratchFolder folder;
        writeSphere(folder, "sphere.ply", 1.0, centre, 8);
        RunEnvironment environment;
        // Overrides the system's figure, which would include the cap. Without it the run would be
        // refused by the estimate and never reach an allocation that fails.
        environment.variables = {{"MCFLOW_AVAILABLE_MEMORY_MB", "100000"}};
        // Shifting by 20 turns MB into bytes: 150 becomes 157286400.
        environment.addressSpaceBytes = c.capMB << 20;
        const ProgramRun run = runMcflow(
            folder.path(), withArguments({"--in", "sphere.ply", "--threads", "2", "--out", "b", "0", "1"}, c.options),
            environment);
        // A process ended by an uncaught exception would not exit with status 1, so this tells an
        // orderly end from an abort.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_FALSE(run.err.empty());
        // The C++ runtime's notice for an uncaught exception begins with this word.
        EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
    }
}

// Without the variable the figure is the system's, which an address-space
// cap lowers: a run beyond the cap is refused at once, naming what the cap
// leaves, instead of running until an allocation fails.
TEST(MemoryRefusal, TheAddressSpaceLimitIsPartOfTheAvailableFigure) {
#ifdef MCFLOW_TEST_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than any cap here allows";
#endif
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, centre, 4);
    RunEnvironment environment;
    // 2 GB, or 2147483648 bytes, one more than an int can hold, hence the ull. No memory variable
    // is set, so the program has to work out the figure itself.
    environment.addressSpaceBytes = 2048ull << 20;
    // Nine passes turn the 320 triangles into 320 * 4^9 = 83886080, a request well beyond the cap
    // even at depth 5.
    const ProgramRun run = runMcflow(
        folder.path(), {"--in", "sphere.ply", "--threads", "2", "--depth", "5", "--subdivide", "9", "--out", "b", "0", "1"},
        environment);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.err.rfind("[Error] Not enough memory: the run ", 0), 0u) << run.err;
    // The available figure follows this word in the message, as in "MB more, but 4000 MB are
    // available".
    const size_t but = run.err.find("but ");
    ASSERT_NE(but, std::string::npos) << run.err;
    // Skips the four characters of "but " and reads up to the end of the number. atof gives 0 when
    // no number stands there, which the next check catches.
    const double availableMB = std::atof(run.err.c_str() + but + 4);
    EXPECT_GT(availableMB, 0.0) << run.err;
    // The cap is the upper bound; what the process already occupies can only lower the figure.
    EXPECT_LE(availableMB, 2048.0) << run.err;
    EXPECT_FALSE(fileExists(folder / "b.0.ply"));
}

}  // namespace
