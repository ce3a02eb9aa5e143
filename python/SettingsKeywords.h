#pragma once
// The flow's settings as Python keywords: step_size=1e-3, mode="conformal",
// rescale="area", ... Each keyword is one field of mcflow::FlowSettings, with
// its default.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "flow/FlowSettings.h"

namespace mcflow_python {

// The settings with the keywords given changed, for a mesh of `vertexCount`
// vertices (the length a `locked` mask must have). Throws TypeError naming
// every keyword that is not a setting, TypeError for a value of the wrong
// type (a bool or a string for a number, a float for a count, a float array
// for `locked`) and ValueError for a mode or rescaling that does not exist,
// a count beyond int or a `locked` mask of another length. Whether the values
// can run is the flow's to say (an index of `locked` outside the vertices
// among them); its messages name the settings by these keywords.
mcflow::FlowSettings settingsFromKeywords(const pybind11::kwargs& keywords, size_t vertexCount);

// Every setting by its keyword: settingsFromKeywords(keywordsOf(s)) == s.
pybind11::dict keywordsOf(const mcflow::FlowSettings& settings);

// "step_size=0.0001, depth=8, ...": the keywords and their defaults, for
// the documentation.
std::string keywordDefaults();

// An integer argument such as a step count (a bool or a float is refused).
int integerArgument(pybind11::handle value, const char* name);

// A step count: an integer of 0 or more (ValueError below 0).
int stepCountArgument(pybind11::handle value, const char* name);

// True or False, Python's or NumPy's; TypeError for anything else (1 among them).
bool boolArgument(pybind11::handle value, const char* name);

// Whether the value is False, Python's or NumPy's (a callback's "stop").
bool isFalse(pybind11::handle value);

}  // namespace mcflow_python
