#pragma once
// How messages about the settings name them: a program names its options
// ("--depth 9"), a binding its keywords ("depth=9"); without a table of its
// own a caller reads the settings' field names ("depth=9", "lockBoundary=true").

#include <string>

namespace mcflow {

struct SettingNames {
    const char* stepSize = "stepSize";
    const char* depth = "depth";
    const char* dual = "dual";
    const char* lockBoundary = "lockBoundary";
    const char* lockedVertices = "lockedVertices";
    const char* threads = "threads";
    const char* iterations = "iterations";
    const char* cycles = "cycles";
    const char* cutOff = "cutOff";
    const char* subdivisions = "subdivisions";
    const char* parallelDepth = "parallelDepth";
    const char* blockSize = "blockSize";
    const char* rescaling = "rescaling";
    const char* scheme = "scheme";
    const char* availableMemoryMB = "availableMemoryMB";
    // Between a name and its value: " " ("--depth 9") or "=" ("depth=9").
    const char* assignment = "=";
    // After a flag's name when it is on: "" ("--dual"), "=True" ("dual=True").
    const char* flagOn = "=true";
    // Around a word value: "" ("--rescale area"), "'" ("rescale='area'").
    const char* wordQuote = "";
};

// The field names: the library's default.
const SettingNames& fieldSettingNames();

// "name<assignment>value".
std::string givenSetting(const SettingNames& names, const char* name, const std::string& value);
std::string givenSetting(const SettingNames& names, const char* name, int value);
// The value with %g.
std::string givenRealSetting(const SettingNames& names, const char* name, double value);
// "name<assignment><quote>word<quote>".
std::string givenWordSetting(const SettingNames& names, const char* name, const std::string& word);
// "name<flagOn>".
std::string flagSetting(const SettingNames& names, const char* name);

}  // namespace mcflow
