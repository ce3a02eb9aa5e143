#include "flow/FlowStep.h"

#include <cmath>

#include "base/MessageSink.h"

namespace {

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = formattedText(format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace

std::string residualLine(const ResidualNorms& before, double residualAfter)
{
    const double X = before.solution, B = before.rightHandSide, R0 = before.residual, R1 = residualAfter;
    return formatted("Error: (%g )\t%g -> %g -> %g ( %g = %g * %g )\n", std::sqrt(X), std::sqrt(B), std::sqrt(R0),
                     std::sqrt(R1), std::sqrt(R1 / B), std::sqrt(R0 / B), std::sqrt(R1 / R0));
}
