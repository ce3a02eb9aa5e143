/*
 * Converts between Python keyword arguments and the flow's settings. One table holds, for each
 * keyword, a function that checks a Python value and stores it and one that turns the stored value
 * back into Python; parsing, the settings dict, the defaults text and the list of names in errors
 * all walk it. Values are checked by type before they are converted, so a bool is no number and a
 * string has to spell a choice exactly. The argument checks at the end serve the module's other
 * calls too.
 */
#include "python/SettingsKeywords.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

namespace py = pybind11;

namespace mcflow_python {

namespace {

std::string described(py::handle value)
{
    return py::repr(value).cast<std::string>() + " (" + Py_TYPE(value.ptr())->tp_name + ")";
}

// numpy.bool_ does not derive from Python's bool, so a value taken from a NumPy array or
// comparison needs the second test.
bool isBool(py::handle value)
{
    if (PyBool_Check(value.ptr())) return true;
    return py::isinstance(value, py::module_::import("numpy").attr("bool_"));
}

// Python's bool is an int: True where a count belongs is a mistake, not 1.
bool isInteger(py::handle value) { return !isBool(value) && PyIndex_Check(value.ptr()); }

// Accepts floats, integers and objects with __float__, such as numpy.float32 or a Decimal. Strings
// and bytes are turned away first, so step_size='0.1' is a type error and is not parsed; bools
// too, since they would pass as integers.
bool isReal(py::handle value)
{
    if (isBool(value) || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) return false;
    const PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
    return PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) || (number && number->nb_float);
}

template <class T>
struct Choice {
    const char* name;
    T value;
};

const std::vector<Choice<mcflow::FlowMode>> modeChoices = {
    {"plain", mcflow::FlowMode::Plain}, {"conformal", mcflow::FlowMode::Conformal}, {"authalic", mcflow::FlowMode::Authalic}};
const std::vector<Choice<mcflow::Rescaling>> rescalingChoices = {
    {"none", mcflow::Rescaling::None}, {"area", mcflow::Rescaling::Area}, {"volume", mcflow::Rescaling::Volume}};
const std::vector<Choice<mcflow::TimeScheme>> schemeChoices = {{"euler", mcflow::TimeScheme::Euler},
                                                                 {"bdf2", mcflow::TimeScheme::Bdf2}};

// Looks the text up exactly, case included: 'Area' is a ValueError, a value that is no string a
// TypeError, and both list the choices. alsoAccepted only extends the message; the caller handles
// what it names before calling.
template <class T>
T chosen(py::handle value, const char* name, const std::vector<Choice<T>>& choices, const char* alsoAccepted)
{
    std::string names;
    for (const Choice<T>& choice : choices) names += std::string(names.empty() ? "" : ", ") + "'" + choice.name + "'";
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be one of " + names + alsoAccepted + ", got " + described(value));
    const std::string text = value.cast<std::string>();
    for (const Choice<T>& choice : choices)
        if (text == choice.name) return choice.value;
    throw py::value_error(std::string(name) + " must be one of " + names + alsoAccepted + ", got '" + text + "'");
}

template <class T>
const char* choiceName(T value, const std::vector<Choice<T>>& choices)
{
    for (const Choice<T>& choice : choices)
        if (choice.value == value) return choice.name;
    return "unknown";
}

// Has no general definition: a setting whose type has no specialization below fails the build
// rather than being converted loosely.
template <class T>
T keywordValue(py::handle value, const char* name);

template <>
bool keywordValue<bool>(py::handle value, const char* name)
{
    return boolArgument(value, name);
}

template <>
int keywordValue<int>(py::handle value, const char* name)
{
    return integerArgument(value, name);
}

template <>
double keywordValue<double>(py::handle value, const char* name)
{
    if (!isReal(value)) throw py::type_error(std::string(name) + " must be a number, got " + described(value));
    const double real = PyFloat_AsDouble(value.ptr());
    // -1.0 is both PyFloat_AsDouble's error value and a step size a caller may give, so only the
    // pending exception tells them apart.
    if (real == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return real;
}

template <>
mcflow::FlowMode keywordValue<mcflow::FlowMode>(py::handle value, const char* name)
{
    return chosen(value, name, modeChoices, "");
}

template <>
mcflow::Rescaling keywordValue<mcflow::Rescaling>(py::handle value, const char* name)
{
    // None and 'none' give the same setting; keywordsOf writes it back as 'none'.
    if (value.is_none()) return mcflow::Rescaling::None;
    return chosen(value, name, rescalingChoices, " or None");
}

template <>
mcflow::TimeScheme keywordValue<mcflow::TimeScheme>(py::handle value, const char* name)
{
    return chosen(value, name, schemeChoices, "");
}

// These overloads undo keywordValue for each type, so what they return is accepted as a keyword
// again. A new field type needs both.
py::object keywordObject(bool value) { return py::bool_(value); }
py::object keywordObject(int value) { return py::int_(value); }
py::object keywordObject(double value) { return py::float_(value); }
py::object keywordObject(mcflow::FlowMode value) { return py::str(choiceName(value, modeChoices)); }
py::object keywordObject(mcflow::Rescaling value) { return py::str(choiceName(value, rescalingChoices)); }
py::object keywordObject(mcflow::TimeScheme value) { return py::str(choiceName(value, schemeChoices)); }

// What a keyword's value is read against: the mesh the flow is built of.
struct KeywordContext {
    size_t vertexCount = 0;
};

struct Keyword {
    const char* name;
    std::function<void(py::handle, const KeywordContext&, mcflow::FlowSettings&)> read;
    std::function<py::object(const mcflow::FlowSettings&)> write;
};

// Builds the table entry of a plain field: the member pointer fixes T, and T picks the
// keywordValue that checks and the keywordObject that writes back. name is kept as a pointer, so
// pass a literal.
template <class T>
Keyword keyword(const char* name, T mcflow::FlowSettings::*field)
{
    return {name, [name, field](py::handle value, const KeywordContext&, mcflow::FlowSettings& settings) {
                settings.*field = keywordValue<T>(value, name);
            },
            [field](const mcflow::FlowSettings& settings) { return keywordObject(settings.*field); }};
}

const char lockedExpected[] = "locked must be None, a boolean mask of the vertices or an array of vertex indices";

// The indices of a mask's True entries; the mask has one entry per vertex.
std::vector<int64_t> maskedIndices(const py::array& array, const KeywordContext& context)
{
    if (size_t(array.shape(0)) != context.vertexCount)
        throw py::value_error("locked: a boolean mask needs one entry per vertex (" +
                              std::to_string(context.vertexCount) + "), got " + std::to_string(array.shape(0)) +
                              " entries");
    const auto mask = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!mask) throw py::error_already_set();
    const bool* entries = mask.data();
    std::vector<int64_t> indices;
    // For the mask [True, False, True] this gives 0 and 2, in rising order.
    for (py::ssize_t v = 0; v < mask.shape(0); v++)
        if (entries[v]) indices.push_back(int64_t(v));
    return indices;
}

// Indices of any integer dtype, as given; those beyond the vertices are the
// flow's to refuse, naming them. An unsigned one beyond int64 names no
// vertex a flow can have.
std::vector<int64_t> givenIndices(const py::array& array)
{
    std::vector<int64_t> indices(size_t(array.shape(0)));
    // Read as uint64 first because a cast straight to int64 would wrap: 18446744073709551615 would
    // become -1, and the message could no longer name the index given. Smaller unsigned types
    // widen without loss.
    if (array.dtype().kind() == 'u') {
        const auto given = py::array_t<uint64_t, py::array::c_style | py::array::forcecast>::ensure(array);
        if (!given) throw py::error_already_set();
        for (size_t k = 0; k < indices.size(); k++) {
            if (given.data()[k] > uint64_t(INT64_MAX))
                throw py::value_error("locked: vertex " + std::to_string(given.data()[k]) +
                                      " is beyond any vertex index");
            indices[k] = int64_t(given.data()[k]);
        }
        return indices;
    }
    const auto given = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!given) throw py::error_already_set();
    for (size_t k = 0; k < indices.size(); k++) indices[k] = given.data()[k];
    return indices;
}

// None holds nothing; a boolean mask of the n vertices holds its True ones;
// integers are indices. Anything NumPy takes as a one-dimensional array of
// those (a list among them) is taken; an empty one holds nothing.
std::vector<int64_t> lockedVerticesOf(py::handle value, const KeywordContext& context)
{
    if (value.is_none()) return {};
    const py::array array = py::array::ensure(value);
    if (!array) throw py::type_error(std::string(lockedExpected) + ", got " + described(value));
    const char kind = array.dtype().kind();
    // NumPy makes an empty list a float64 array, so emptiness is found before the dtype is judged;
    // locked=[] then holds nothing instead of being refused. An empty mask passes the same way,
    // whatever the vertex count.
    const bool empty = array.ndim() == 1 && array.shape(0) == 0;
    if (kind != 'b' && kind != 'i' && kind != 'u' && !empty)
        throw py::type_error(std::string(lockedExpected) + ", got dtype " + py::str(array.dtype()).cast<std::string>());
    // A bare integer arrives here as a zero-dimensional array: locked=5 is refused, locked=[5] is
    // taken.
    if (array.ndim() != 1)
        throw py::value_error(std::string(lockedExpected) + " (one-dimensional), got shape " +
                              py::str(array.attr("shape")).cast<std::string>());
    if (empty) return {};
    return kind == 'b' ? maskedIndices(array, context) : givenIndices(array);
}

// locked has its own entry since it needs the vertex count and takes several forms. Whatever form
// was given, indices are stored: a mask [False, True] comes back from the settings as array([1]),
// and an empty list as None.
Keyword lockedVerticesKeyword()
{
    return {"locked",
            [](py::handle value, const KeywordContext& context, mcflow::FlowSettings& settings) {
                settings.lockedVertices = lockedVerticesOf(value, context);
            },
            [](const mcflow::FlowSettings& settings) -> py::object {
                const std::vector<int64_t>& held = settings.lockedVertices;
                if (held.empty()) return py::none();
                py::array_t<int64_t> indices(py::ssize_t(held.size()));
                std::copy(held.begin(), held.end(), indices.mutable_data());
                return std::move(indices);
            }};
}

// Built on the first call and not changed after, so pointers to its entries stay valid. Its order
// is the order of the settings dict and of the documentation. A setting becomes a keyword by its
// line here.
const std::vector<Keyword>& keywords()
{
    using S = mcflow::FlowSettings;
    static const std::vector<Keyword> table = {
        keyword("step_size", &S::stepSize),
        keyword("depth", &S::depth),
        keyword("dual", &S::dual),
        keyword("mode", &S::mode),
        keyword("lock_boundary", &S::lockBoundary),
        lockedVerticesKeyword(),
        keyword("threads", &S::threads),
        keyword("iterations", &S::iterations),
        keyword("cycles", &S::cycles),
        keyword("v_cycles", &S::vCycles),
        keyword("clear_solution", &S::clearSolution),
        keyword("cut_off", &S::cutOff),
        keyword("subdivisions", &S::subdivisions),
        keyword("parallel_depth", &S::parallelDepth),
        keyword("block_size", &S::blockSize),
        keyword("rescale", &S::rescaling),
        keyword("scheme", &S::scheme),
        keyword("statistics", &S::statistics),
        keyword("residuals", &S::residuals),
        keyword("verbose", &S::verbose),
        keyword("progress", &S::progress),
        keyword("available_memory_mb", &S::availableMemoryMB),
    };
    return table;
}

const Keyword* keywordNamed(const std::string& name)
{
    for (const Keyword& keyword : keywords())
        if (name == keyword.name) return &keyword;
    return nullptr;
}

// The flow's messages name the settings by these keywords.
const mcflow::SettingNames& keywordSettingNames()
{
    // Static since settings.names keeps a pointer to it past the call. The strings repeat the
    // table's and nothing checks that they agree: renaming a keyword means changing both.
    static const mcflow::SettingNames names = [] {
        mcflow::SettingNames keywords;
        keywords.stepSize = "step_size";
        keywords.depth = "depth";
        keywords.dual = "dual";
        keywords.lockBoundary = "lock_boundary";
        keywords.lockedVertices = "locked";
        keywords.threads = "threads";
        keywords.iterations = "iterations";
        keywords.cycles = "cycles";
        keywords.cutOff = "cut_off";
        keywords.subdivisions = "subdivisions";
        keywords.parallelDepth = "parallel_depth";
        keywords.blockSize = "block_size";
        keywords.rescaling = "rescale";
        keywords.scheme = "scheme";
        keywords.availableMemoryMB = "available_memory_mb";
        keywords.assignment = "=";
        keywords.flagOn = "=True";
        keywords.wordQuote = "'";
        return keywords;
    }();
    return names;
}

std::string keywordNames()
{
    std::string names;
    for (const Keyword& keyword : keywords()) names += std::string(names.empty() ? "" : ", ") + keyword.name;
    return names;
}

}  // namespace

// Goes over the keywords twice. The first pass only collects unknown names, so that one error
// lists them all, as in "unknown settings 'foo', 'bar'; the settings are ...", and no value is
// read before it is done. Settings not given keep the defaults of FlowSettings.
mcflow::FlowSettings settingsFromKeywords(const py::kwargs& given, size_t vertexCount)
{
    std::vector<std::string> unknown;
    for (const auto item : given)
        if (!keywordNamed(item.first.cast<std::string>())) unknown.push_back(item.first.cast<std::string>());
    if (!unknown.empty()) {
        std::string names;
        for (const std::string& name : unknown) names += (names.empty() ? "'" : ", '") + name + "'";
        throw py::type_error(std::string(unknown.size() == 1 ? "unknown setting " : "unknown settings ") + names +
                             "; the settings are " + keywordNames());
    }
    mcflow::FlowSettings settings;
    settings.names = &keywordSettingNames();
    KeywordContext context;
    context.vertexCount = vertexCount;
    // The names were all found above, so keywordNamed gives no null here. Values are read in the
    // order the caller wrote them, and the first wrong one is reported.
    for (const auto item : given)
        keywordNamed(item.first.cast<std::string>())->read(item.second, context, settings);
    return settings;
}

py::dict keywordsOf(const mcflow::FlowSettings& settings)
{
    py::dict dictionary;
    for (const Keyword& keyword : keywords()) dictionary[keyword.name] = keyword.write(settings);
    return dictionary;
}

// Takes the values from a default FlowSettings and writes them as name=repr pairs, so the text
// follows a changed default by itself.
std::string keywordDefaults()
{
    const py::dict defaults = keywordsOf(mcflow::FlowSettings());
    std::string text;
    for (const Keyword& keyword : keywords())
        text += std::string(text.empty() ? "" : ", ") + keyword.name + "=" +
                py::repr(defaults[keyword.name]).cast<std::string>();
    return text;
}

// Accepts what Python can use as an index, NumPy integers included, but neither bools nor floats:
// 3.0 is a TypeError.
int integerArgument(py::handle value, const char* name)
{
    if (!isInteger(value)) throw py::type_error(std::string(name) + " must be an integer, got " + described(value));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long integer = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // A value beyond long long sets overflow, and one between int and long long fails the range
    // test: 2147483648 is refused instead of wrapping to a negative int.
    if (overflow != 0 || integer < INT_MIN || integer > INT_MAX)
        throw py::value_error(std::string(name) + " " + py::repr(index).cast<std::string>() + " is beyond the range of int");
    return int(integer);
}

// Zero is a valid count and means no step.
int stepCountArgument(py::handle value, const char* name)
{
    const int count = integerArgument(value, name);
    if (count < 0) throw py::value_error(std::string(name) + " must be 0 or more, got " + std::to_string(count));
    return count;
}

bool boolArgument(py::handle value, const char* name)
{
    if (!isBool(value)) throw py::type_error(std::string(name) + " must be True or False, got " + described(value));
    return PyObject_IsTrue(value.ptr()) == 1;
}

// Only a real bool counts: a callback that returns nothing gives None, one that returns 0 gives an
// int, and neither ends the steps.
bool isFalse(py::handle value) { return isBool(value) && PyObject_IsTrue(value.ptr()) == 0; }

}  // namespace mcflow_python
