/*
 * Checks the program's option table, the parse that fills it, and the settings derived from it.
 * The options are globals shared by the whole process, so the table test reads them untouched
 * while the other tests parse inside a death-test child. Such a child reports through its exit
 * status, which packs what it found into a small number that the parent compares. Each child
 * parses first and only then derives or inspects anything, since the derived settings come from
 * the parsed globals.
 */
#include "app/Options.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/DeathTest.h"

namespace {

enum class Kind { flag, integer, real, text, textTriple };

// Tells the option classes apart by dynamic type. Flag is the fallback, so an option of a class
// not tried here also counts as a flag.
Kind kindOf(const cmdLineReadable* option)
{
    if (dynamic_cast<const cmdLineInt*>(option)) return Kind::integer;
    if (dynamic_cast<const cmdLineFloat*>(option)) return Kind::real;
    if (dynamic_cast<const cmdLineString*>(option)) return Kind::text;
    if (dynamic_cast<const cmdLineStringArray<3>*>(option)) return Kind::textTriple;
    return Kind::flag;
}

// The tests of this file only read the process-wide options; a parse of them
// runs in a child process so that no test sees another's command line.
class ProcessOptions : public ::testing::Test
{
protected:
    // The threadsafe style runs the test binary anew for each child, so a child starts with fresh
    // globals instead of a forked copy of this process and its threads.
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
};

// Takes the words by value because the parser wants writable char pointers, and these point into
// the strings held here. No program name goes in front: the first word is already an option.
void parseWords(std::vector<std::string> words)
{
    std::vector<char*> tokens;
    for (std::string& word : words) tokens.push_back(word.data());
    parseCommandLine(int(tokens.size()), tokens.data());
}

TEST_F(ProcessOptions, TableHoldsTheOptionsInMatchingOrderWithKindsAndDefaults) {
    struct Entry {
        const char* name;
        Kind kind;
    };
    // Sized by optionCount: an option added to the table without a row here leaves a null name at
    // the end, which fails the name comparison.
    const Entry expected[optionCount] = {
        {"in", Kind::text},           {"logs", Kind::text},        {"out", Kind::textTriple},
        {"verbose", Kind::flag},      {"fullVerbose", Kind::flag}, {"showError", Kind::flag},
        {"progress", Kind::flag},     {"dual", Kind::flag},        {"vCycle", Kind::flag},
        {"clear", Kind::flag},        {"depth", Kind::integer},    {"iters", Kind::integer},
        {"subdivide", Kind::integer}, {"vCycles", Kind::integer},  {"parallelDepth", Kind::integer},
        {"threads", Kind::integer},   {"gsBlockSize", Kind::integer}, {"cutOff", Kind::real},
        {"stepSize", Kind::real},     {"cpuEvaluation", Kind::flag}, {"lockBoundary", Kind::flag},
        {"conformal", Kind::flag},    {"authalic", Kind::flag},    {"stats", Kind::text},
        {"rescale", Kind::text},      {"outFormat", Kind::text},   {"scheme", Kind::text},
        {"lock", Kind::text},
        {"curvature", Kind::flag},
    };
    for (int i = 0; i < optionCount; i++) {
        // An assertion rather than an expectation, as the next lines dereference the pointer.
        ASSERT_NE(optionTable[i], nullptr) << i;
        EXPECT_STREQ(optionTable[i]->optionName, expected[i].name) << i;
        EXPECT_EQ(kindOf(optionTable[i]), expected[i].kind) << expected[i].name;
        EXPECT_FALSE(optionTable[i]->isSet) << expected[i].name;
    }
    EXPECT_EQ(depth.value, 8);
    EXPECT_EQ(iters.value, 2);
    EXPECT_EQ(subdivide.value, 0);
    EXPECT_EQ(vCycles.value, 1);
    EXPECT_EQ(parallelDepth.value, 5);
    // The default depends on the machine, so it is compared with the processor count and not with
    // a constant.
    EXPECT_EQ(threads.value, omp_get_num_procs());
    EXPECT_EQ(gsBlockSize.value, 2);
    EXPECT_EQ(cutOff.value, 1e-8f);
    EXPECT_EQ(stepSize.value, 1e-4f);
    EXPECT_EQ(in.value, nullptr);
    EXPECT_EQ(logs.value, nullptr);
}

TEST_F(ProcessOptions, FullVerboseAloneTurnsOnVerbose) {
    MCFLOW_EXPECT_EXIT(
        {
            parseWords({"--fullVerbose"});
            applyImpliedOptions();
            std::exit(verbose.isSet && fullVerbose.isSet ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // The counterpart: an unrelated option must leave verbose unset.
    MCFLOW_EXPECT_EXIT(
        {
            parseWords({"--depth", "4"});
            applyImpliedOptions();
            std::exit(verbose.isSet ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Status bits of the child: 1 for `in` set, 2 for `out` set.
int setBitsOf(std::vector<std::string> words)
{
    parseWords(std::move(words));
    return (in.isSet ? 1 : 0) | (out.isSet ? 2 : 0);
}

TEST_F(ProcessOptions, OutWithTooFewValuesSwallowsTheInName) {
    // The three values b, 10 and 2 satisfy --out, so --in is still read as an option: 1 + 2 = 3.
    MCFLOW_EXPECT_EXIT(std::exit(setBitsOf({"--out", "b", "10", "2", "--in", "m.ply"})), ::testing::ExitedWithCode(3),
                       "");
    // One value short, --out takes b, 10 and the word --in itself; m.ply is then no option's value
    // and only bit 2 remains.
    MCFLOW_EXPECT_EXIT(std::exit(setBitsOf({"--out", "b", "10", "--in", "m.ply"})), ::testing::ExitedWithCode(2), "");
}

TEST_F(ProcessOptions, EveryOptionOfTheTableIsFoundByItsName) {
    MCFLOW_EXPECT_EXIT(
        {
            std::vector<std::string> words;
            for (cmdLineReadable* option : optionTable) {
                words.push_back(std::string("--") + option->optionName);
                // Three values suffice for the greediest option, --out. A flag leaves all three
                // over and a single-valued option two, so the parse also has to get past stray
                // words to reach the next name.
                for (int i = 0; i < 3; i++) words.push_back("7");
            }
            parseWords(words);
            int unset = 0;
            for (cmdLineReadable* option : optionTable) unset += option->isSet ? 0 : 1;
            std::exit(unset == 0 && depth.value == 7 && stepSize.value == 7.0f && std::string(in.value) == "7" ? 0
                                                                                                             : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Status of the child: the format's position in ply, obj, off, stl, or 9
// when the option is refused.
int outputFormatOf(std::vector<std::string> words)
{
    parseWords(std::move(words));
    mcflow::MeshFormat format = mcflow::MeshFormat::Ply;
    if (!outputFormatOption(format)) return 9;
    const std::string extension = batchOutputExtension();
    // Indexed by the format's numeric value, so the order must follow the enum. Status 8 means the
    // extension disagrees with the format reported.
    const char* extensions[] = {".ply", ".obj", ".off", ".stl"};
    return extension == extensions[int(format)] ? int(format) : 8;
}

TEST_F(ProcessOptions, TheOutputsTakeTheInputsFormatUnlessOutFormatNamesOne) {
    struct Case {
        std::vector<std::string> words;
        int status;
        const char* message;
    };
    // The messages are regular expressions matched against the child's error output, hence the
    // escaped brackets and dots. The rows also cover upper-case names and an unknown extension,
    // where m.0 yields ply.
    const std::vector<Case> cases = {
        {{"--in", "m.ply"}, 0, ""},
        {{"--in", "m.obj"}, 1, ""},
        {{"--in", "m.OFF"}, 2, ""},
        {{"--in", "m.stl"}, 3, ""},
        {{"--in", "m.0"}, 0, ""},
        {{"--in", "m.obj", "--outFormat", "ply"}, 0, ""},
        {{"--in", "m.ply", "--outFormat", "STL"}, 3, ""},
        {{"--in", "m.ply", "--outFormat", "vrml"}, 9, "\\[Error\\] --outFormat takes ply, obj, off or stl, not \"vrml\"\n"},
        {{"--in", "m.ply", "--outFormat", ".obj"}, 9, "not \"\\.obj\""},
    };
    for (const Case& c : cases)
        MCFLOW_EXPECT_EXIT(std::exit(outputFormatOf(c.words)), ::testing::ExitedWithCode(c.status), c.message)
            << c.words.back();
}

}  // namespace
