/*
 * Formats a solve's squared residual norms as one line of plain norms.
 */
#include "flow/FlowStep.h"

#include <cmath>

#include "base/MessageSink.h"

std::string residualLine(const ResidualNorms& before, double residualAfter)
{
    const double X = before.solution, B = before.rightHandSide, R0 = before.residual, R1 = residualAfter;
    // Roots come last, since inputs are squared: B=4, R0=1, R1=0.25 ends in 0.25 = 0.5 * 0.5.
    return mcflow::formattedText("Error: (%g )\t%g -> %g -> %g ( %g = %g * %g )\n", std::sqrt(X), std::sqrt(B), std::sqrt(R0),
                     std::sqrt(R1), std::sqrt(R1 / B), std::sqrt(R0 / B), std::sqrt(R1 / R0));
}
