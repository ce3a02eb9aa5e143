#pragma once
// Where the program's library calls report: the standard streams, byte for
// byte as the library hands the texts over (report lines on standard output,
// warnings and errors on standard error), but for one thing: a line that ends
// in a carriage return, so that the next one overwrites it on a terminal (a
// step's timing line), ends in a newline when standard output is no terminal,
// where carriage returns would run a log file's lines together.


#include <string>

#include "app/ProgramProcesses.h"
#include "base/MessageSink.h"

class ProgramSink : public mcflow::StandardStreamsSink
{
public:
    explicit ProgramSink(bool toTerminal) : toTerminal_(toTerminal) {}

    void output(const std::string& text) override
    {
        StandardStreamsSink::output(toTerminal_ ? text : lineForLog(text));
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

private:
    bool toTerminal_;
};

inline mcflow::MessageSink& programSink()
{
    static ProgramSink sink(consoleIsTerminal());
    return sink;
}
