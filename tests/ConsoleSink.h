#pragma once
// The sink of tests that look at the standard streams, or at nothing said:
// the library's texts reach the streams as they reach the program's.

#include "base/MessageSink.h"

inline mcflow::MessageSink& consoleSink()
{
    static mcflow::StandardStreamsSink sink;
    return sink;
}
