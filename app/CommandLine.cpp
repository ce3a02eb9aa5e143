#include "app/CommandLine.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// atoi reads a numeric prefix and gives 0 for none, but has no defined result
// outside the int range: there the value saturates.
int integerPrefixOf(const char* text)
{
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

bool beginsWithTwoDashes(const char* token)
{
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

}  // namespace

char* copyOptionText(const char* text)
{
    if (!text) return nullptr;
    const size_t bytes = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(bytes));
    if (copy) std::memcpy(copy, text, bytes);
    return copy;
}

cmdLineReadable::cmdLineReadable(const char* name) : optionName(copyOptionText(name))
{
}

cmdLineReadable::~cmdLineReadable()
{
    std::free(optionName);
}

int cmdLineReadable::readArguments(char** args, int count)
{
    isSet = true;
    return 0;
}

void cmdLineReadable::formatValue(char* out, size_t size) const
{
    if (size > 0) out[0] = '\0';
}

cmdLineInt::cmdLineInt(const char* name, int defaultValue) : cmdLineReadable(name), value(defaultValue)
{
}

int cmdLineInt::readArguments(char** args, int count)
{
    if (count <= 0) return 0;
    value = integerPrefixOf(args[0]);
    isSet = true;
    return 1;
}

void cmdLineInt::formatValue(char* out, size_t size) const
{
    if (size > 0) std::snprintf(out, size, "%d", value);
}

cmdLineFloat::cmdLineFloat(const char* name, float defaultValue) : cmdLineReadable(name), value(defaultValue)
{
}

int cmdLineFloat::readArguments(char** args, int count)
{
    if (count <= 0) return 0;
    value = float(std::atof(args[0]));
    isSet = true;
    return 1;
}

void cmdLineFloat::formatValue(char* out, size_t size) const
{
    if (size > 0) std::snprintf(out, size, "%f", double(value));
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
    std::free(value);
    value = copyOptionText(args[0]);
    // Without its text the option is not usable: it stays unset.
    isSet = value != nullptr;
    return 1;
}

void cmdLineString::formatValue(char* out, size_t size) const
{
    if (size > 0) std::snprintf(out, size, "%s", value ? value : "");
}

void parseCommandLine(int count, char** tokens, cmdLineReadable* const* table, int tableSize)
{
    int next = 0;
    while (next < count) {
        const char* token = tokens[next++];
        if (!beginsWithTwoDashes(token)) continue;
        cmdLineReadable* option = optionNamed(token + 2, table, tableSize);
        if (!option) continue;
        const int remaining = count - next;
        const int consumed = option->readArguments(tokens + next, remaining);
        // An option never takes more than is there, whatever it reports.
        if (consumed > 0) next += consumed < remaining ? consumed : remaining;
    }
}
