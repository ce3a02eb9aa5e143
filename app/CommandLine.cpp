/*
 * Turns command-line words into typed option values and explains the words it could not use.
 * parseCommandLine finds the option a word names, lets that object read the words after it through
 * readArguments, and moves on by the number consumed. valueCount and readsWholeToken then tell it
 * whether the read was complete, and formatValue supplies the text for messages. Problems are
 * collected as sentences with token positions and nothing is printed, so the caller decides what
 * to do with them.
 */
#include "app/CommandLine.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

// atoi reads a numeric prefix and gives 0 for none, but has no defined result
// outside the int range: there the value saturates.
int integerPrefixOf(const char* text, bool& beyondRange)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise count against this number.
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    // For "3000000000" the flag is set and INT_MAX returned. Text too long even for long long
    // saturates there first, so the same clamps catch it.
    beyondRange = errno == ERANGE || value > INT_MAX || value < INT_MIN;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

// A double as float: infinite beyond float's range, where the plain
// conversion is undefined.
float floatOf(double value)
{
    // 1e39 becomes infinity. NaN fails both comparisons and is converted as NaN.
    if (value > double(FLT_MAX)) return HUGE_VALF;
    if (value < -double(FLT_MAX)) return -HUGE_VALF;
    return float(value);
}

bool beginsWithTwoDashes(const char* token)
{
    // The second character is read only after a first dash, so an empty token is not read past its
    // terminator.
    return token && token[0] == '-' && token[1] == '-';
}

cmdLineReadable* optionNamed(const char* name, cmdLineReadable* const* table, int tableSize)
{
    for (int i = 0; i < tableSize; i++) {
        cmdLineReadable* option = table[i];
        if (option && option->optionName && std::strcmp(option->optionName, name) == 0) return option;
    }
    return nullptr;
}

bool sameIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // The loop ends with the shorter name, so equal means both ended: "out" against "output"
    // compares the terminator with 'p' and fails.
    return *a == *b;
}

cmdLineReadable* optionNamedIgnoringCase(const std::string& name, cmdLineReadable* const* table, int tableSize)
{
    for (int i = 0; i < tableSize; i++) {
        cmdLineReadable* option = table[i];
        if (option && option->optionName && sameIgnoringCase(option->optionName, name.c_str())) return option;
    }
    return nullptr;
}

std::string quotedToken(const char* token)
{
    return std::string("\"") + token + "\"";
}

// Why a token that is not an option's value and does not name an option
// exactly is of no use, with the option it most likely meant.
std::string strayTokenMessage(const char* token, cmdLineReadable* const* table, int tableSize)
{
    const std::string ignored = "Ignored argument " + quotedToken(token) + ": ";
    if (token[0] != '-') return ignored + "it is not the value of any option";
    const bool twoDashes = token[1] == '-';
    // For "--depth=3" the word is "depth=3" and the name before the sign "depth"; if that option
    // exists, the message suggests "--depth 3". An unknown name falls through to the checks below.
    const std::string word = token + (twoDashes ? 2 : 1);
    const size_t equals = word.find('=');
    if (equals != std::string::npos && equals > 0) {
        const std::string name = word.substr(0, equals);
        if (optionNamed(name.c_str(), table, tableSize))
            return ignored + "an option's value is the next word (--" + name + " " + word.substr(equals + 1) + ")";
    }
    if (!twoDashes && !word.empty() && optionNamed(word.c_str(), table, tableSize))
        return ignored + "options begin with two dashes (--" + word + ")";
    // Exact matches are ruled out by now, by the parse for two dashes and just above for one, so a
    // match here differs in case.
    if (const cmdLineReadable* similar = optionNamedIgnoringCase(word, table, tableSize))
        return ignored + "there is no such option; names are case sensitive (--" + similar->optionName + ")";
    return ignored + "there is no such option";
}

std::string missingValuesMessage(const cmdLineReadable& option, int remaining)
{
    const int needed = option.valueCount();
    return "Ignored argument \"--" + std::string(option.optionName) + "\": it takes " + std::to_string(needed) +
           (needed == 1 ? " value" : " values") + " and " + std::to_string(remaining) +
           (remaining == 1 ? " follows" : " follow");
}

std::string beyondRangeMessage(const cmdLineReadable& option, const char* token)
{
    return "The value " + quotedToken(token) + " of --" + option.optionName +
           " is beyond the range of its whole numbers (" + std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) +
           ")";
}

// The value as the option formats it, without the blank after the last of several.
std::string formattedValue(const cmdLineReadable& option)
{
    char value[optionValueBytes];
    option.formatValue(value, sizeof value);
    std::string text = value;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Called after the new value was read: `before` holds the old text, while the option already
// formats as the new one. A flag has no values to compare.
std::string repeatedMessage(const cmdLineReadable& option, const std::string& before)
{
    const std::string named = std::string("--") + option.optionName;
    if (option.valueCount() == 0) return named + " is given more than once";
    return named + " is given more than once: the last one is used (" + named + " " + formattedValue(option) +
           ", not " + before + ")";
}

std::string partlyReadMessage(const cmdLineReadable& option, const char* token)
{
    char value[optionValueBytes];
    option.formatValue(value, sizeof value);
    return "The value " + quotedToken(token) + " of --" + option.optionName + " is not a number as a whole; read as " +
           value;
}

}  // namespace

bool isWholeInteger(const char* text)
{
    // strtoll would skip leading blanks, so they are refused here. Text without digits, such as
    // "ab", leaves `end` at its start and fails the terminator test below.
    if (!text || !*text || std::isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && number >= INT_MIN && number <= INT_MAX;
}

char* copyOptionText(const char* text)
{
    // Null comes back for null text and also when the allocation fails, so callers must allow for
    // both.
    if (!text) return nullptr;
    const size_t bytes = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(bytes));
    if (copy) std::memcpy(copy, text, bytes);
    return copy;
}

// The option owns a copy of its name, so the caller's string need not outlive it.
cmdLineReadable::cmdLineReadable(const char* name) : optionName(copyOptionText(name))
{
}

cmdLineReadable::~cmdLineReadable()
{
    std::free(optionName);
}

int cmdLineReadable::readArguments(char** args, int count)
{
    // Consuming 0 matches a valueCount of 0, so the parse does not take a flag for an option
    // lacking values.
    isSet = true;
    return 0;
}

void cmdLineReadable::formatValue(char* out, size_t size) const
{
    if (size > 0) out[0] = '\0';
}

int cmdLineReadable::valueCount() const
{
    return 0;
}

bool cmdLineReadable::readsWholeToken(const char*) const
{
    // Text options inherit this answer, so their values are not reported as partly read.
    return true;
}

cmdLineInt::cmdLineInt(const char* name, int defaultValue) : cmdLineReadable(name), value(defaultValue)
{
}

int cmdLineInt::readArguments(char** args, int count)
{
    // With no token left, the value and isSet stay as they were, and the 0 returned tells the
    // parse that the value is missing.
    if (count <= 0) return 0;
    // beyondRange is rewritten by each read, so a later value within range clears an earlier mark.
    value = integerPrefixOf(args[0], beyondRange);
    isSet = true;
    return 1;
}

void cmdLineInt::formatValue(char* out, size_t size) const
{
    if (size > 0) std::snprintf(out, size, "%d", value);
}

int cmdLineInt::valueCount() const
{
    return 1;
}

bool cmdLineInt::readsWholeToken(const char* token) const
{
    return isWholeInteger(token);
}

cmdLineFloat::cmdLineFloat(const char* name, float defaultValue)
    : cmdLineReadable(name), value(defaultValue), given(double(defaultValue))
{
}

int cmdLineFloat::readArguments(char** args, int count)
{
    if (count <= 0) return 0;
    // `given` keeps the double that was read; only `value` is rounded to float.
    given = std::atof(args[0]);
    value = floatOf(given);
    isSet = true;
    return 1;
}

void cmdLineFloat::formatValue(char* out, size_t size) const
{
    if (size == 0) return;
    // The fewest significant digits that read back as this float: a fixed
    // number of decimals would record a small step such as 1e-7 as 0. Nine
    // digits always do.
    char text[64];
    // 0.25 fails at one digit and stops at two. NaN never equals itself, so the second test ends
    // its loop at once.
    for (int digits = 1; digits <= 9; digits++) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(value));
        if (std::strtof(text, nullptr) == value || value != value) break;
    }
    std::snprintf(out, size, "%s", text);
}

int cmdLineFloat::valueCount() const
{
    return 1;
}

bool cmdLineFloat::readsWholeToken(const char* token) const
{
    // An empty token would pass the terminator test below, and strtod would skip leading blanks,
    // so both are refused first.
    if (!token || !*token || std::isspace(static_cast<unsigned char>(*token))) return false;
    char* end = nullptr;
    std::strtod(token, &end);
    return *end == '\0';
}

cmdLineString::cmdLineString(const char* name) : cmdLineReadable(name)
{
}

cmdLineString::~cmdLineString()
{
    std::free(value);
}

int cmdLineString::readArguments(char** args, int count)
{
    if (count <= 0) return 0;
    // Freeing null does nothing, so the first read needs no special case.
    std::free(value);
    value = copyOptionText(args[0]);
    // Without its text the option is not usable: it stays unset.
    isSet = value != nullptr;
    // The token counts as consumed even when the copy failed, so it is not parsed again as a stray
    // word.
    return 1;
}

void cmdLineString::formatValue(char* out, size_t size) const
{
    if (size > 0) std::snprintf(out, size, "%s", value ? value : "");
}

int cmdLineString::valueCount() const
{
    return 1;
}

std::vector<IgnoredArgument> parseCommandLine(int count, char** tokens, cmdLineReadable* const* table,
                                              int tableSize)
{
    std::vector<IgnoredArgument> ignored;
    int next = 0;
    while (next < count) {
        // Index of the option's own name, kept because `next` moves on; reports about a value use
        // `next` instead.
        const int position = next;
        const char* token = tokens[next++];
        if (!token) continue;
        cmdLineReadable* option = beginsWithTwoDashes(token) ? optionNamed(token + 2, table, tableSize) : nullptr;
        if (!option) {
            ignored.push_back({position, strayTokenMessage(token, table, tableSize)});
            continue;
        }
        const int remaining = count - next;
        const bool wasSet = option->isSet;
        // Taken before the read, which overwrites the old value.
        const std::string before = wasSet ? formattedValue(*option) : "";
        // The words go to the option unexamined, so a text value may itself begin with dashes and
        // is not looked up as an option.
        const int consumed = option->readArguments(tokens + next, remaining);
        if (consumed < option->valueCount()) {
            // Its words are left to the parse, which reports the strays among them.
            ignored.push_back({position, missingValuesMessage(*option, remaining)});
            // `next` still points just after the name, so the words that follow are parsed in
            // their own right and may name other options.
            continue;
        }
        if (wasSet) ignored.push_back({position, repeatedMessage(*option, before)});
        // Null for other kinds of option, which skips the range test. That test comes first
        // because an out-of-range number also fails readsWholeToken, and only the range report is
        // marked refused. For "--depth 12ab", `next` is 1, so the partial read is reported at
        // position 1.
        const cmdLineInt* integer = dynamic_cast<const cmdLineInt*>(option);
        if (consumed == 1 && remaining > 0 && integer && integer->beyondRange)
            ignored.push_back({next, beyondRangeMessage(*option, tokens[next]), true});
        // A one-value option whose value is read in part: the value is used, but not as written.
        else if (consumed == 1 && remaining > 0 && !option->readsWholeToken(tokens[next]))
            ignored.push_back({next, partlyReadMessage(*option, tokens[next])});
        // An option never takes more than is there, whatever it reports.
        if (consumed > 0) next += consumed < remaining ? consumed : remaining;
    }
    return ignored;
}
