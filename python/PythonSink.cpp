/*
 * Collects a flow's messages from its threads and turns the warnings among them into Python
 * warnings later, on the calling thread. Reporting a warning only appends to a list under the
 * mutex; issueWarnings, called with the interpreter held, empties the list and issues its entries
 * in order. defineWarnings has to run first for unsound steps to get their own category; until
 * then they go out as UserWarnings.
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

// mcflow.ConvergenceWarning, made once with the module and kept as long as the process.
PyObject* convergenceWarning = nullptr;

}  // namespace

void defineWarnings(pybind11::module_& module)
{
    convergenceWarning = PyErr_NewExceptionWithDoc(
        "mcflow.ConvergenceWarning",
        "A step was taken whose result cannot be trusted: its solve did not converge (the relative residual is "
        "in the stats) or it grew an area the flow only shrinks. A smaller step_size or more cycles help.",
        PyExc_UserWarning, nullptr);
    if (!convergenceWarning) throw pybind11::error_already_set();
    // add_object takes a reference of its own, so the one created above stays with the static
    // pointer even if the name is deleted from the module.
    module.add_object("ConvergenceWarning", pybind11::handle(convergenceWarning));
}

void PythonSink::output(const std::string& text)
{
    if (reportLines_) streams_.output(text);
}

void PythonSink::warning(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    warnings_.push_back({warningText(text), false});
}

void PythonSink::unsoundStep(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    warnings_.push_back({warningText(text), true});
}

void PythonSink::issueWarnings()
{
    std::vector<std::pair<std::string, bool>> issued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out so that the mutex is free while the warnings are issued: PyErr_WarnEx can
        // run Python code, and a flow's thread may be waiting to report.
        issued.swap(warnings_);
    }
    for (const auto& [text, unsound] : issued) {
        PyObject* category = unsound && convergenceWarning ? convergenceWarning : PyExc_UserWarning;
        if (PyErr_WarnEx(category, text.c_str(), 1) != 0) throw pybind11::error_already_set();
    }
}

}  // namespace mcflow_python
