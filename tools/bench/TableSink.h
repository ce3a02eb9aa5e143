#pragma once
// The sink of a benchmark that prints a table: the library's report lines
// (the chopping line, the set-up figures) would break up the table's rows and
// are dropped; warnings and errors still reach standard error.

#include "base/MessageSink.h"

class TableSink : public mcflow::StandardStreamsSink
{
public:
    void output(const std::string&) override {}
};
