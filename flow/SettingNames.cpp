/*
 * Builds the text by which messages refer to a setting, from the name a caller passes and the
 * punctuation in its table.
 */
#include "flow/SettingNames.h"

#include <cstdio>

namespace mcflow {

const SettingNames& fieldSettingNames()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const SettingNames names;
    return names;
}

std::string givenSetting(const SettingNames& names, const char* name, const std::string& value)
{
    return std::string(name) + names.assignment + value;
}

std::string givenSetting(const SettingNames& names, const char* name, int value)
{
    return givenSetting(names, name, std::to_string(value));
}

std::string givenRealSetting(const SettingNames& names, const char* name, double value)
{
    // The longest finite result of %g, such as -1.79769e+308, has 13 characters.
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return givenSetting(names, name, text);
}

std::string givenWordSetting(const SettingNames& names, const char* name, const std::string& word)
{
    return givenSetting(names, name, names.wordQuote + word + names.wordQuote);
}

std::string flagSetting(const SettingNames& names, const char* name)
{
    return std::string(name) + names.flagOn;
}

}  // namespace mcflow
