#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

    // Value tokens the option takes after its name.
    virtual int valueCount() const;

    // Whether the option reads all of `token` as its value; a number option
    // reads only a numeric prefix ("12ab" is 12).
    virtual bool readsWholeToken(const char* token) const;

    bool isSet = false;
    char* optionName;
};

// An int option; its value is read with atoi semantics ("12ab" is 12, "ab" is
// 0), clamped to the int range instead of wrapping; a value beyond that range
// is marked, for the parse to refuse.
class cmdLineInt : public cmdLineReadable
{
public:
    cmdLineInt(const char* name, int defaultValue);

    int readArguments(char** args, int count) override;
    // "%d".
    void formatValue(char* out, size_t size = optionValueBytes) const override;
    int valueCount() const override;
    // A decimal integer within the int range, nothing before or after it.
    bool readsWholeToken(const char* token) const override;

    int value;
    // The last value read lay beyond the int range (and was clamped).
    bool beyondRange = false;
};

// A single-precision option; its value is read with atof semantics, and kept
// in double as given.
class cmdLineFloat : public cmdLineReadable
{
public:
    cmdLineFloat(const char* name, float defaultValue);

    int readArguments(char** args, int count) override;
    // "%g" with the fewest significant digits that read back as the value
    // (1e-07, 0.0001, 123456.79).
    void formatValue(char* out, size_t size = optionValueBytes) const override;
    int valueCount() const override;
    // A number strtod reads in full, nothing before or after it.
    bool readsWholeToken(const char* token) const override;

    float value;
    // The value as given, before it is rounded to float (infinite beyond
    // float's range).
    double given;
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
    int valueCount() const override;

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
    int valueCount() const override { return Count; }

    char* values[Count] = {};
};

// A token the parse did not take as it stands, and why, in words that name
// the token ("--depth=3", "-depth", "--stepsize", a stray value, an option
// without its values, a number option's value that is not a whole number).
// Also an option given more than once (the last one is used), and a
// number beyond its option's range, which is refused.
struct IgnoredArgument {
    int position;         // index into the parsed tokens
    std::string message;  // a sentence naming the token and what was made of it
    bool refused = false;  // the run cannot go on with it
};

// Walks the `count` tokens: a token "--name" lets the first option of `table`
// (in table order) whose optionName equals name read the tokens after it, and
// skips what that option consumed; every other token (an unknown name, a
// single-dash word, a stray value) is skipped alone. An option read again
// replaces its earlier value. Never fails, prints
// nothing; returns, in token order, every token that was skipped or read
// only in part, for the caller to report.
std::vector<IgnoredArgument> parseCommandLine(int count, char** tokens, cmdLineReadable* const* table,
                                              int tableSize);

// Whether `text` is a decimal integer within the int range with nothing
// before or after it.
bool isWholeInteger(const char* text);

// The heap copy of `text` that the options own (freed with std::free).
char* copyOptionText(const char* text);

#include "app/CommandLine.inl"
