#pragma once
// Where a flow's words go from Python. The report lines reach the standard
// output only when the settings ask for them (verbose or progress): a quiet
// call is the default in a script. Warnings become Python warnings, but only
// once the call that reported them holds the interpreter again: the flow
// reports them from its own threads, with the interpreter released; a step
// that cannot be trusted becomes a mcflow.ConvergenceWarning, the others
// UserWarnings. Errors arrive as the flow's exceptions and are not kept here.

#include <pybind11/pybind11.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/MessageSink.h"

namespace mcflow_python {

// Adds mcflow.ConvergenceWarning (a UserWarning) to the module.
void defineWarnings(pybind11::module_& module);

class PythonSink : public mcflow::MessageSink
{
public:
    explicit PythonSink(bool reportLines) : reportLines_(reportLines) {}

    void output(const std::string& text) override;
    void warning(const std::string& text) override;
    void unsoundStep(const std::string& text) override;
    void error(const std::string&) override {}

    // Issues the warnings kept so far, once each and in order; the caller
    // holds the interpreter. Throws when a warning filter turns one into an
    // error.
    void issueWarnings();

private:
    bool reportLines_;
    mcflow::StandardStreamsSink streams_;
    std::mutex mutex_;
    // Each text, and whether it is about a step that cannot be trusted.
    std::vector<std::pair<std::string, bool>> warnings_;
};

}  // namespace mcflow_python
