/*
 * Checks the command line options in two ways: together in a parse, and one at a time. OptionSet
 * turns a list of words into the char pointer array that parseCommandLine takes; afterwards the
 * options hold the values, and the returned IgnoredArgument list holds the complaints. ParseTable
 * looks at the options after a parse, and the test after it looks at the complaints for similar
 * lines. The later tests call isWholeInteger, readArguments and formatValue directly, so a failure
 * there points to a reader or formatter rather than to the matching of names. Options keep what
 * they read, so the parse tests build a fresh OptionSet for each case.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A small table with one option of every kind, in the order a parse matches.
struct OptionSet {
    cmdLineString input{"in"};
    cmdLineStringArray<3> output{"out"};
    cmdLineReadable flag{"verbose"};
    cmdLineInt number{"depth", 8};
    cmdLineFloat real{"stepSize", 1e-4f};
    // Points at the sibling members above, so these must be declared first, and a copied OptionSet
    // would still point at the options of the original. The tests build each set in place. The
    // length 5 is repeated in parse and must change with the table.
    cmdLineReadable* table[5] = {&input, &output, &flag, &number, &real};

    // Takes the words by value because the tokens point into their buffers and must be writable.
    // The words are gone once this returns, so text values the tests look at later have to be the
    // options' own copies.
    std::vector<IgnoredArgument> parse(std::vector<std::string> words)
    {
        std::vector<char*> tokens;
        // The loop variable is a reference: a copy would die at the end of each round and leave
        // its token dangling. The words vector must not grow after this, since moving a short
        // string moves its characters too.
        for (std::string& word : words) tokens.push_back(word.data());
        // For an empty word list the count is 0 and the token pointer may be null, which the
        // "nothing" case exercises.
        return parseCommandLine(int(tokens.size()), tokens.data(), table, 5);
    }
};

// Building a std::string from a null pointer is undefined, so an option without a value is turned
// into a text that the case tables can spell.
std::string textOrNone(const char* text)
{
    return text ? text : "<none>";
}

struct ParseCase {
    // Also becomes the test's name, so descriptions must stay distinct after their punctuation and
    // blanks have turned into underscores.
    const char* what;
    std::vector<std::string> tokens;
    std::string input;   // "<none>" while `in` is unset
    std::string output;  // the three values of `out` joined by blanks, "<none>" while unset
    bool flag;
    int number;          // expected `depth` value, 8 when untouched
    // Kept apart from the value because the value alone does not tell whether the option was read:
    // a line that gives --depth 8 would leave the same number as one without it.
    bool numberSet;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Drops the list that parse returns; the reports have their own test below. Here the options a
// line does not name are checked too, so a value that lands in the wrong option shows up.
TEST_P(ParseTable, SetsExactlyTheOptionsTheTokensName) {
    const ParseCase& c = GetParam();
    OptionSet options;
    options.parse(c.tokens);

    EXPECT_EQ(options.input.isSet, c.input != "<none>");
    EXPECT_EQ(textOrNone(options.input.value), c.input);
    EXPECT_EQ(options.output.isSet, c.output != "<none>");
    // An unset array has no texts to join, so the values are touched only after the flag says they
    // are there.
    if (options.output.isSet) {
        // The join shows which words were taken, whatever they look like: --out b 10 --in m.ply
        // gives "b 10 --in", so --in is not matched as an option and m.ply is left as a stray
        // word.
        EXPECT_EQ(std::string(options.output.values[0]) + " " + options.output.values[1] + " " +
                      options.output.values[2],
                  c.output);
    }
    EXPECT_EQ(options.flag.isSet, c.flag);
    EXPECT_EQ(options.number.value, c.number);
    EXPECT_EQ(options.number.isSet, c.numberSet);
}

// The rows pin how far the parse moves on. An option with enough words after it consumes them
// unseen: in --depth --verbose the number reads 0 and the flag stays unset. One with too few
// consumes nothing but its own name: in --out --depth 4 only two words follow, so --depth is
// matched next and becomes 4.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseTable,
    ::testing::Values(
        ParseCase{"nothing", {}, "<none>", "<none>", false, 8, false},
        ParseCase{"every kind", {"--in", "a.ply", "--verbose", "--depth", "6", "--out", "b", "10", "2"},
                  "a.ply", "b 10 2", true, 6, true},
        ParseCase{"single dash is a stray word", {"-depth", "6"}, "<none>", "<none>", false, 8, false},
        ParseCase{"bare words are skipped", {"a.ply", "6", "verbose", "--"}, "<none>", "<none>", false, 8, false},
        ParseCase{"names are case sensitive", {"--Depth", "6", "--VERBOSE"}, "<none>", "<none>", false, 8, false},
        ParseCase{"prefix of a name is no match", {"--dep", "6", "--verbosely"}, "<none>", "<none>", false, 8, false},
        ParseCase{"unknown option's values are tokens of their own", {"--colour", "--verbose"},
                  "<none>", "<none>", true, 8, false},
        ParseCase{"value taken without inspection", {"--depth", "--verbose"}, "<none>", "<none>", false, 0, true},
        ParseCase{"missing value keeps the default", {"--verbose", "--depth"}, "<none>", "<none>", true, 8, false},
        ParseCase{"in as last token stays unset", {"--depth", "5", "--in"}, "<none>", "<none>", false, 5, true},
        ParseCase{"out then in", {"--out", "b", "10", "2", "--in", "m.ply"}, "m.ply", "b 10 2", false, 8, false},
        ParseCase{"out with too few values swallows in", {"--out", "b", "10", "--in", "m.ply"},
                  "<none>", "b 10 --in", false, 8, false},
        ParseCase{"out at the end with too few values", {"--depth", "3", "--out", "b", "10"},
                  "<none>", "<none>", false, 3, true},
        ParseCase{"too-short out leaves its words to the parse", {"--out", "--depth", "4"},
                  "<none>", "<none>", false, 4, true},
        ParseCase{"repeated option is read again", {"--in", "first", "--depth", "1", "--in", "second", "--depth", "2"},
                  "second", "<none>", false, 2, true},
        ParseCase{"repeated out replaces its values", {"--out", "a", "1", "1", "--out", "b", "2", "3"},
                  "<none>", "b 2 3", false, 8, false}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "every kind" becomes
        // "every_kind". The cast to unsigned char matters because isalnum is undefined for
        // negative char values.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Every token the parse does not use as written is reported, with its
// position and a message that names it and what it most likely meant.
TEST(CommandLine, EveryTokenNotUsedAsWrittenIsReported) {
    // The position counts from 0 over the tokens. It is that of the value when the value is at
    // fault (1 for --depth 6x) and that of the later option name when an option is repeated (3 for
    // --depth 4 --verbose --depth 5).
    struct Reported {
        int position;
        std::string message;
        bool refused = false;
    };
    struct Case {
        std::vector<std::string> tokens;
        std::vector<Reported> reported;
    };
    // Begins the messages about words that set nothing. Messages about a value or a repeated
    // option open differently, so their rows spell out the whole text.
    const std::string ignored = "Ignored argument ";
    const std::vector<Case> cases = {
        {{"--in", "a.ply", "--verbose", "--depth", "6", "--out", "b", "10", "2", "--stepSize", "-1e-3"}, {}},
        {{"--depth=3"}, {{0, ignored + "\"--depth=3\": an option's value is the next word (--depth 3)"}}},
        {{"--depth="}, {{0, ignored + "\"--depth=\": an option's value is the next word (--depth )"}}},
        {{"--colour=red"}, {{0, ignored + "\"--colour=red\": there is no such option"}}},
        {{"--stepsize", "1e-3"},
         {{0, ignored + "\"--stepsize\": there is no such option; names are case sensitive (--stepSize)"},
          {1, ignored + "\"1e-3\": it is not the value of any option"}}},
        {{"-depth", "5"},
         {{0, ignored + "\"-depth\": options begin with two dashes (--depth)"},
          {1, ignored + "\"5\": it is not the value of any option"}}},
        {{"-x"}, {{0, ignored + "\"-x\": there is no such option"}}},
        {{"--"}, {{0, ignored + "\"--\": there is no such option"}}},
        {{"-"}, {{0, ignored + "\"-\": there is no such option"}}},
        {{"a.ply", "--verbose"}, {{0, ignored + "\"a.ply\": it is not the value of any option"}}},
        {{"--verbose", "--depth"}, {{1, ignored + "\"--depth\": it takes 1 value and 0 follow"}}},
        {{"--out", "b", "10"},
         {{0, ignored + "\"--out\": it takes 3 values and 2 follow"},
          {1, ignored + "\"b\": it is not the value of any option"},
          {2, ignored + "\"10\": it is not the value of any option"}}},
        // A value read in part is used, and said to be.
        {{"--depth", "6x"}, {{1, "The value \"6x\" of --depth is not a number as a whole; read as 6"}}},
        {{"--depth", "--verbose"}, {{1, "The value \"--verbose\" of --depth is not a number as a whole; read as 0"}}},
        // A number beyond the int range is refused, not clamped.
        {{"--depth", "99999999999"},
         {{1, "The value \"99999999999\" of --depth is beyond the range of its whole numbers (-2147483648 to 2147483647)",
           true}}},
        {{"--depth", "-99999999999"},
         {{1, "The value \"-99999999999\" of --depth is beyond the range of its whole numbers (-2147483648 to 2147483647)",
           true}}},
        {{"--depth", "99999999999x"},
         {{1, "The value \"99999999999x\" of --depth is beyond the range of its whole numbers (-2147483648 to 2147483647)",
           true}}},
        {{"--depth", "2147483647", "--stepSize", "1", "--depth", "-2147483648"},
         {{4, "--depth is given more than once: the last one is used (--depth -2147483648, not 2147483647)"}}},
        // An option given again: the last one is used, and said to be.
        {{"--depth", "4", "--verbose", "--depth", "5"},
         {{3, "--depth is given more than once: the last one is used (--depth 5, not 4)"}}},
        {{"--verbose", "--verbose"}, {{1, "--verbose is given more than once"}}},
        {{"--out", "a", "1", "1", "--out", "b", "2", "3"},
         {{4, "--out is given more than once: the last one is used (--out b 2 3, not a 1 1)"}}},
        {{"--in", "a.ply", "--in", "b.ply", "--in", "c.ply"},
         {{2, "--in is given more than once: the last one is used (--in b.ply, not a.ply)"},
          {4, "--in is given more than once: the last one is used (--in c.ply, not b.ply)"}}},
        {{"--depth", " 7"}, {{1, "The value \" 7\" of --depth is not a number as a whole; read as 7"}}},
        {{"--stepSize", "0.5s"},
         {{1, "The value \"0.5s\" of --stepSize is not a number as a whole; read as 0.5"}}},
        {{"--stepSize", "1e-3", "--depth", "-4"}, {}},
        // The value of a text option is never questioned.
        {{"--in", "--verbose"}, {}},
    };
    for (const Case& c : cases) {
        // A set shared between cases would carry its values over and make the next --depth count
        // as a repeat.
        OptionSet options;
        const std::vector<IgnoredArgument> found = options.parse(c.tokens);
        std::string words;
        for (const std::string& token : c.tokens) words += token + " ";
        // Must stop the test on a mismatch, because the loop below uses the positions of one list
        // to index the other.
        ASSERT_EQ(found.size(), c.reported.size()) << words;
        for (size_t i = 0; i < found.size(); i++) {
            EXPECT_EQ(found[i].position, c.reported[i].position) << words;
            EXPECT_EQ(found[i].message, c.reported[i].message) << words;
            EXPECT_EQ(found[i].refused, c.reported[i].refused) << words;
        }
    }
}

// Stricter than the reader: " 1" and "12ab" are refused here though readArguments would take a
// number from them. The limits are tested on both sides, as 2147483647 passes and 2147483648 does
// not.
TEST(CommandLine, WholeIntegersHaveNothingBeforeOrAfterAndFitAnInt) {
    struct Case {
        const char* text;
        bool whole;
    };
    const Case cases[] = {
        {"0", true},      {"-1", true},          {"+12", true},        {"2147483647", true}, {"-2147483648", true},
        {"2147483648", false}, {"12ab", false}, {"1e3", false},       {"2.0", false},       {"", false},
        {" 1", false},    {"1 ", false},         {"--depth", false},   {"0x10", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isWholeInteger(c.text), c.whole) << '"' << c.text << '"';
    EXPECT_FALSE(isWholeInteger(nullptr));
}

// The longest numeric start of the token counts and the rest is dropped, so "1e-3" is 1 as an
// integer but 0.001 as a float. A token without such a start reads as 0 and still counts as read.
TEST(CommandLine, NumbersReadWithTheCLibrarysPrefixRules) {
    struct Case {
        const char* token;
        int integer;
        float real;
    };
    const Case cases[] = {
        {"7", 7, 7.0f},
        {"  12", 12, 12.0f},
        {"-3", -3, -3.0f},
        {"12abc", 12, 12.0f},
        {"abc", 0, 0.0f},
        {"", 0, 0.0f},
        {"2.75", 2, 2.75f},
        {"1e-3", 1, 1e-3f},
        {"+4", 4, 4.0f},
        {"0x10", 0, 16.0f},  // atof reads hexadecimal floats, atoi stops at the x
    };
    for (const Case& c : cases) {
        // No row expects 99, so a reader that left its default in place would fail in every one.
        cmdLineInt integer("n", 99);
        cmdLineFloat real("r", 99.0f);
        char* token = const_cast<char*>(c.token);
        EXPECT_EQ(integer.readArguments(&token, 1), 1) << c.token;
        EXPECT_EQ(real.readArguments(&token, 1), 1) << c.token;
        EXPECT_TRUE(integer.isSet && real.isSet) << c.token;
        EXPECT_EQ(integer.value, c.integer) << c.token;
        EXPECT_FLOAT_EQ(real.value, c.real) << c.token;
    }
}

TEST(CommandLine, IntegersOutsideTheIntRangeSaturate) {
    cmdLineInt number("n", 0);
    // Twenty digits exceed even a 64-bit integer, so the conversion itself overflows here.
    char big[] = "99999999999999999999";
    char* token = big;
    number.readArguments(&token, 1);
    EXPECT_EQ(number.value, INT_MAX);
    // This is -(2^32 + 1), which fits in 64 bits but not in 32. Merely dropping the upper bits
    // would give -1, so the range has to be checked before narrowing.
    char small[] = "-4294967297";
    token = small;
    number.readArguments(&token, 1);
    EXPECT_EQ(number.value, INT_MIN);
}

// The return value is the number of tokens consumed. A 0 is ambiguous: a flag returns it on
// success, a valued option when too few tokens are left. Only isSet tells these apart, so both are
// checked.
TEST(CommandLine, ReadersConsumeWhatTheyTakeAndNothingWhenShort) {
    // Arrays rather than string literals, because the test later writes into one of them.
    char a[] = "a", b[] = "b", c[] = "c";
    char* tokens[] = {a, b, c};
    cmdLineReadable flag("f");
    cmdLineInt number("n", 1);
    cmdLineFloat real("r", 1.0f);
    cmdLineString text("s");
    cmdLineStringArray<3> triple("t");

    EXPECT_EQ(number.readArguments(tokens, 0), 0);
    EXPECT_EQ(real.readArguments(tokens, 0), 0);
    EXPECT_EQ(text.readArguments(tokens, 0), 0);
    EXPECT_EQ(triple.readArguments(tokens, 2), 0);
    EXPECT_FALSE(number.isSet || real.isSet || text.isSet || triple.isSet);
    EXPECT_EQ(number.value, 1);
    EXPECT_EQ(text.value, nullptr);

    EXPECT_EQ(flag.readArguments(tokens, 3), 0);
    // The token array is not advanced between the calls, so the text and the triple both start at
    // "a".
    EXPECT_EQ(text.readArguments(tokens, 3), 1);
    EXPECT_EQ(triple.readArguments(tokens, 3), 3);
    EXPECT_TRUE(flag.isSet && text.isSet && triple.isSet);
    // The options own copies, not the caller's tokens.
    a[0] = 'z';
    EXPECT_STREQ(text.value, "a");
    EXPECT_STREQ(triple.values[0], "a");
}

TEST(CommandLine, FormattedValuesFollowTheLogFormats) {
    char arguments[][8] = {"base", "10", "2"};
    char* tokens[] = {arguments[0], arguments[1], arguments[2]};
    cmdLineReadable flag("f");
    cmdLineInt number("n", -42);
    cmdLineFloat step("r", 1e-4f);
    cmdLineString text("s");
    cmdLineStringArray<3> triple("t");
    text.readArguments(tokens, 1);
    triple.readArguments(tokens, 3);

    char buffer[optionValueBytes];
    flag.formatValue(buffer);
    EXPECT_STREQ(buffer, "");
    number.formatValue(buffer);
    EXPECT_STREQ(buffer, "-42");
    step.formatValue(buffer);
    EXPECT_STREQ(buffer, "0.0001");
    text.formatValue(buffer);
    EXPECT_STREQ(buffer, "base");
    // Each value is followed by a blank, including the last one. Three missing values therefore
    // still leave three blanks further down.
    triple.formatValue(buffer);
    EXPECT_STREQ(buffer, "base 10 2 ");

    // Options never read still format to text, not through a null pointer.
    cmdLineString unsetText("u");
    cmdLineStringArray<3> unsetTriple("v");
    unsetText.formatValue(buffer);
    EXPECT_STREQ(buffer, "");
    unsetTriple.formatValue(buffer);
    EXPECT_STREQ(buffer, "   ");
}

// A logged value is the option's float as the text of the option line reads
// back, bit for bit, small and large values alike.
TEST(CommandLine, FloatValuesAreRecordedSoThatTheyReadBackExactly) {
    // The recorded text has just enough digits to identify the float. 123456.789 is stored as
    // 123456.7890625, and "123456.79" already leads back to it, while "123456.8" would be nearer
    // to another float.
    struct Case {
        const char* given;
        const char* recorded;
    };
    const std::vector<Case> cases = {
        {"1e-7", "1e-07"},   {"-1e-7", "-1e-07"}, {"0.001", "0.001"},        {"5e-4", "0.0005"},
        {"123456.789", "123456.79"}, {"3e38", "3e+38"}, {"1.17549435e-38", "1.1754944e-38"},
        {"0.1", "0.1"},      {"-2", "-2"},        {"1e-45", "1e-45"},
    };
    for (const Case& c : cases) {
        char argument[32];
        std::snprintf(argument, sizeof argument, "%s", c.given);
        char* tokens[] = {argument};
        cmdLineFloat option("stepSize", 0.0f);
        ASSERT_EQ(option.readArguments(tokens, 1), 1);
        char buffer[optionValueBytes];
        option.formatValue(buffer);
        EXPECT_STREQ(buffer, c.recorded) << c.given;
        const float readBack = std::strtof(buffer, nullptr);
        // Compares the bytes because == would let a lost sign of zero pass.
        EXPECT_EQ(std::memcmp(&readBack, &option.value, sizeof readBack), 0) << c.given << " recorded as " << buffer;
    }
}

// Formats into the first `size` bytes of a larger buffer and checks that the
// rest is untouched and the text is the cut prefix of `whole`.
void expectCutWithoutOverrun(const cmdLineReadable& option, size_t size, const std::string& whole)
{
    // The 64 extra bytes are a guard zone: whatever is written past the given size replaces a '#'
    // and is found below.
    std::vector<char> buffer(size + 64, '#');
    option.formatValue(buffer.data(), size);
    const std::string written(buffer.data());
    // One byte of the size goes to the terminating NUL, so size 1 must give an empty text. The
    // size must be at least 1: with 0 the subtraction would wrap around and expect the whole text.
    EXPECT_EQ(written, whole.substr(0, size - 1)) << "size " << size;
    // A failed ASSERT leaves only this helper; the calling test goes on with its next size.
    for (size_t i = size; i < buffer.size(); i++) ASSERT_EQ(buffer[i], '#') << "overrun at " << i;
}

TEST(CommandLine, LongValuesAreCutToTheBufferNeverPastIt) {
    std::string path(3000, 'p');
    path[0] = '/';
    char* token = path.data();
    cmdLineString text("in");
    text.readArguments(&token, 1);

    // The first part has 700 characters, so size 701 cuts exactly behind it and size 702 behind
    // the blank that follows. These are the places where a formatter that joins piece by piece
    // could miscount.
    std::string parts[3] = {std::string(700, 'a'), std::string(700, 'b'), "c"};
    char* tokens[] = {parts[0].data(), parts[1].data(), parts[2].data()};
    cmdLineStringArray<3> triple("out");
    triple.readArguments(tokens, 3);
    const std::string joined = parts[0] + " " + parts[1] + " " + parts[2] + " ";

    for (size_t size : {size_t(1), size_t(2), size_t(701), size_t(702), size_t(optionValueBytes)}) {
        expectCutWithoutOverrun(text, size, path);
        expectCutWithoutOverrun(triple, size, joined);
    }
    cmdLineInt number("n", INT_MIN);
    // Numbers are cut like texts, with no regard for their meaning: size 4 leaves "-21".
    expectCutWithoutOverrun(number, 4, "-2147483648");
    cmdLineFloat real("r", -1.17549435e-38f);
    // Size 8 leaves the seven characters "-1.1754", so the exponent is lost. Only a buffer that
    // holds the whole text reads back to the same float.
    expectCutWithoutOverrun(real, 8, "-1.1754944e-38");
}

}  // namespace
