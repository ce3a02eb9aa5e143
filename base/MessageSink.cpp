/*
 * Turns printf-style arguments into one finished string and passes it to a sink in a single call.
 * The report functions share the va_list form of formattedText and differ only in the sink method
 * they call. The standard sink writes the bytes as they are; the collecting sink appends them to
 * one list per kind, all guarded by the same mutex.
 */
#include "base/MessageSink.h"

#include <cstdio>

namespace mcflow {

std::string formattedText(const char* format, va_list arguments)
{
    va_list counting;
    // Measuring uses up an argument list, so it runs on a copy and `arguments` stays intact for
    // the writing pass.
    va_copy(counting, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    // A formatting error (negative length) gives the same empty string as an empty result.
    if (length <= 0) return std::string();
    // Room for the terminator vsnprintf writes: "abc" has length 3, needs 4 bytes, and is cut back
    // to 3 below.
    std::string text(size_t(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, arguments);
    text.resize(size_t(length));
    return text;
}

std::string formattedText(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = formattedText(format, arguments);
    va_end(arguments);
    return text;
}

void reportOutput(MessageSink& sink, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::string text = formattedText(format, arguments);
    va_end(arguments);
    sink.output(text);
}

void reportWarning(MessageSink& sink, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::string text = formattedText(format, arguments);
    va_end(arguments);
    sink.warning(text);
}

void reportError(MessageSink& sink, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::string text = formattedText(format, arguments);
    va_end(arguments);
    sink.error(text);
}

void StandardStreamsSink::output(const std::string& text)
{
    // Written by size and not as a format, so a percent sign in the text prints literally.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void StandardStreamsSink::warning(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void StandardStreamsSink::error(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void CollectingSink::output(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.push_back(text);
}

void CollectingSink::warning(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    warnings_.push_back(text);
}

void CollectingSink::error(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(text);
}

std::vector<std::string> CollectingSink::outputs() const
{
    // The copy is made under the lock, so the caller's list stays unchanged while other threads
    // append.
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
}

std::vector<std::string> CollectingSink::warnings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return warnings_;
}

std::vector<std::string> CollectingSink::errors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

MessageSink& silentSink()
{
    static SilentSink sink;
    return sink;
}

}  // namespace mcflow
