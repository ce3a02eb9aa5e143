#pragma once
// Where the program's library calls report: the standard streams, byte for
// byte as the library hands the texts over (report lines on standard output,
// warnings and errors on standard error), but for one thing: a line that ends
// in a carriage return, so that the next one overwrites it on a terminal (a
// step's timing line), ends in a newline when standard output is no terminal,
// where carriage returns would run a log file's lines together. On a
// terminal, a line written over an overwritable one is padded with blanks to
// its width, so that no tail of the longer line stays beside it.

#include <string>

#include "app/ProgramProcesses.h"
#include "base/MessageSink.h"

class ProgramSink : public mcflow::StandardStreamsSink
{
public:
    explicit ProgramSink(bool toTerminal) : toTerminal_(toTerminal) {}

    void output(const std::string& text) override
    {
        StandardStreamsSink::output(toTerminal_ ? lineOverTerminal(text, overwritableWidth_) : lineForLog(text));
    }

    // The text as a log shows it: an overwritable line ends with a newline,
    // without the blanks that clear a longer line before it. A progress
    // bar's redrawing (which starts with a carriage return) is left as it is.
    static std::string lineForLog(const std::string& text)
    {
        if (text.empty() || text.back() != '\r' || text.front() == '\r') return text;
        size_t end = text.size() - 1;
        while (end > 0 && text[end - 1] == ' ') end--;
        return text.substr(0, end) + "\n";
    }

    // The text as a terminal shows it after a line `overwritableWidth`
    // characters wide that ended in a carriage return (0: none did): its
    // first line padded to that width. Updates the width for the next text.
    // A progress bar's redrawing is left as it is and changes nothing.
    static std::string lineOverTerminal(const std::string& text, size_t& overwritableWidth)
    {
        if (text.empty() || text.front() == '\r') return text;
        std::string shown = text;
        const size_t lineEnd = shown.find_first_of("\r\n");
        if (lineEnd != std::string::npos && lineEnd < overwritableWidth)
            shown.insert(lineEnd, overwritableWidth - lineEnd, ' ');
        if (shown.back() == '\r') overwritableWidth = shown.size() - 1 - (shown.rfind('\n', shown.size() - 1) + 1);
        else if (shown.find('\n') != std::string::npos) overwritableWidth = 0;
        return shown;
    }

private:
    bool toTerminal_;
    size_t overwritableWidth_ = 0;
};

inline mcflow::MessageSink& programSink()
{
    static ProgramSink sink(consoleIsTerminal());
    return sink;
}
