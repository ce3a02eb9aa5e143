#pragma once
// Where the program's library calls report: the standard streams, byte for
// byte as the library hands the texts over (report lines on standard output,
// warnings and errors on standard error).

#include "base/MessageSink.h"

inline mcflow::MessageSink& programSink()
{
    static mcflow::StandardStreamsSink sink;
    return sink;
}
