#pragma once
// Where a computation's words go: the caller chooses. Library code never
// prints; it hands each text to the sink it was given, exactly as the program
// shows it (prefixes such as "[Error] " and line ends included), and the
// program's sink writes it to the standard streams unchanged.

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

namespace mcflow {

class MessageSink
{
public:
    virtual ~MessageSink() = default;

    // A report line: set-up figures, step timings (the program: standard output).
    virtual void output(const std::string& text) = 0;
    // Something the caller should know while the work goes on (standard error).
    virtual void warning(const std::string& text) = 0;
    // Why the operation that reports it fails (standard error); the operation
    // then returns its failure.
    virtual void error(const std::string& text) = 0;
    // A warning that a step was taken whose result cannot be trusted (its
    // solve did not converge, or it grew an area the flow only shrinks); the
    // work goes on. A sink that does not tell these apart gets a warning.
    virtual void unsoundStep(const std::string& text) { warning(text); }
};

// printf-style forms of the three.
void reportOutput(MessageSink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void reportWarning(MessageSink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void reportError(MessageSink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The formatted text of a printf format and its arguments.
std::string formattedText(const char* format, va_list arguments);
std::string formattedText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Drops everything.
class SilentSink : public MessageSink
{
public:
    void output(const std::string&) override {}
    void warning(const std::string&) override {}
    void error(const std::string&) override {}
};

// Output to standard output (flushed, so that a line ending in a carriage
// return reaches a pipe at once), warnings and errors to standard error.
class StandardStreamsSink : public MessageSink
{
public:
    void output(const std::string& text) override;
    void warning(const std::string& text) override;
    void error(const std::string& text) override;
};

// Keeps every text, in order, per kind; safe to call from several threads.
class CollectingSink : public MessageSink
{
public:
    void output(const std::string& text) override;
    void warning(const std::string& text) override;
    void error(const std::string& text) override;

    std::vector<std::string> outputs() const;
    std::vector<std::string> warnings() const;
    std::vector<std::string> errors() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> outputs_, warnings_, errors_;
};

// The sink a default-constructed caller gets: one process-wide SilentSink,
// which holds no state.
MessageSink& silentSink();

}  // namespace mcflow
