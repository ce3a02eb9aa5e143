#pragma once
// Where a flow's words go from Python. The report lines reach the standard
// output only when the settings ask for them (verbose or progress): a quiet
// call is the default in a script. Warnings become Python warnings, but only
// once the call that reported them holds the interpreter again: the flow
// reports them from its own threads, with the interpreter released. Errors
// arrive as the flow's exceptions and are not kept here.

#include <mutex>
#include <string>
#include <vector>

#include "base/MessageSink.h"

namespace mcflow_python {

class PythonSink : public MessageSink
{
public:
    explicit PythonSink(bool reportLines) : reportLines_(reportLines) {}

    void output(const std::string& text) override;
    void warning(const std::string& text) override;
    void error(const std::string&) override {}

    // Issues the warnings kept so far as UserWarning, once each; the caller
    // holds the interpreter. Throws when a warning filter turns one into an
    // error.
    void issueWarnings();

private:
    bool reportLines_;
    StandardStreamsSink streams_;
    std::mutex mutex_;
    std::vector<std::string> warnings_;
};

}  // namespace mcflow_python
