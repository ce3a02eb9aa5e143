#pragma once

#include <cstdio>
#include <cstdlib>

template <int Count>
cmdLineStringArray<Count>::cmdLineStringArray(const char* name) : cmdLineReadable(name)
{
}

template <int Count>
cmdLineStringArray<Count>::~cmdLineStringArray()
{
    for (char* value : values) std::free(value);
}

template <int Count>
int cmdLineStringArray<Count>::readArguments(char** args, int count)
{
    if (count < Count) return 0;
    bool copied = true;
    for (int i = 0; i < Count; i++) {
        std::free(values[i]);
        values[i] = copyOptionText(args[i]);
        copied = copied && values[i];
    }
    isSet = copied;
    return Count;
}

template <int Count>
void cmdLineStringArray<Count>::formatValue(char* out, size_t size) const
{
    if (size == 0) return;
    out[0] = '\0';
    size_t used = 0;
    for (const char* value : values) {
        const int written = std::snprintf(out + used, size - used, "%s ", value ? value : "");
        if (written < 0) return;
        // Once the text is cut the buffer is full; the terminator is in place.
        if (size_t(written) >= size - used) return;
        used += size_t(written);
    }
}
