#pragma once

#include <cstddef>

// Bytes a caller provides for one formatted option value: the set-up logs
// every set option through a buffer of this size.
constexpr size_t optionValueBytes = 1024;

// A command-line option named "--<optionName>". The plain class is a flag (an
// option without a value); the derived classes read one or more value tokens.
class cmdLineReadable
{
public:
    explicit cmdLineReadable(const char* name);
    virtual ~cmdLineReadable();
    cmdLineReadable(const cmdLineReadable&) = delete;
    cmdLineReadable& operator=(const cmdLineReadable&) = delete;

    // Takes what the option needs from the `count` tokens that follow its name,
    // sets isSet when they are accepted, and returns how many it consumed.
    // Value tokens are taken without inspection; a flag takes none.
    virtual int readArguments(char** args, int count);

    // Writes the value as text into `out`: at most size - 1 characters and the
    // terminator, so a long value is cut, never written past the buffer. A flag
    // writes the empty string.
    virtual void formatValue(char* out, size_t size = optionValueBytes) const;

    bool isSet = false;
    char* optionName;
};

// An int option; its value is read with atoi semantics ("12ab" is 12, "ab" is
// 0), clamped to the int range instead of wrapping.
class cmdLineInt : public cmdLineReadable
{
public:
    cmdLineInt(const char* name, int defaultValue);

    int readArguments(char** args, int count) override;
    // "%d".
    void formatValue(char* out, size_t size = optionValueBytes) const override;

    int value;
};

// A single-precision option; its value is read with atof semantics.
class cmdLineFloat : public cmdLineReadable
{
public:
    cmdLineFloat(const char* name, float defaultValue);

    int readArguments(char** args, int count) override;
    // "%f" of the value widened to double.
    void formatValue(char* out, size_t size = optionValueBytes) const override;

    float value;
};

// A text option; `value` is null until the option is read, and a repeated
// option replaces the earlier copy.
class cmdLineString : public cmdLineReadable
{
public:
    explicit cmdLineString(const char* name);
    ~cmdLineString() override;

    int readArguments(char** args, int count) override;
    // "%s" of the value; the empty string while there is none.
    void formatValue(char* out, size_t size = optionValueBytes) const override;

    char* value = nullptr;
};

// An option of exactly `Count` text values. With fewer than `Count` tokens
// after its name it takes none and stays unset.
template <int Count>
class cmdLineStringArray : public cmdLineReadable
{
public:
    explicit cmdLineStringArray(const char* name);
    ~cmdLineStringArray() override;

    int readArguments(char** args, int count) override;
    // Every value followed by one blank ("a b c "); a missing value counts as
    // empty.
    void formatValue(char* out, size_t size = optionValueBytes) const override;

    char* values[Count] = {};
};

// Walks the `count` tokens: a token "--name" lets the first option of `table`
// (in table order) whose optionName equals name read the tokens after it, and
// skips what that option consumed; every other token (an unknown name, a
// single-dash word, a stray value) is skipped alone. Never fails, prints
// nothing.
void parseCommandLine(int count, char** tokens, cmdLineReadable* const* table, int tableSize);

// The heap copy of `text` that the options own (freed with std::free).
char* copyOptionText(const char* text);

#include "app/CommandLine.inl"
