/*
 * Passes report lines to the standard streams when they are wanted, and queues warnings under a
 * mutex until issueWarnings hands them to Python.
 */
#include "python/PythonSink.h"

#include <pybind11/pybind11.h>

namespace mcflow_python {

namespace {

// "[Warning] text\n" reads "UserWarning: text" in Python's own form.
std::string warningText(std::string text)
{
    const std::string prefix = "[Warning] ";
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

void PythonSink::output(const std::string& text)
{
    if (reportLines_) streams_.output(text);
}

void PythonSink::warning(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    warnings_.push_back(warningText(text));
}

void PythonSink::issueWarnings()
{
    // The queue is swapped out under the lock and issued after its release, since PyErr_WarnEx can
    // run Python code; a throw drops the rest of the batch.
    std::vector<std::string> issued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        issued.swap(warnings_);
    }
    for (const std::string& text : issued)
        if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw pybind11::error_already_set();
}

}  // namespace mcflow_python
