#pragma once
// The settings a flow can run with. The messages name the program's options,
// which carry the same names as the settings.

#include "base/MessageSink.h"
#include "flow/FlowSettings.h"

// Whether the settings can give a flow: a usable step size, at least one
// relaxation sweep and one cycle per solve (with none the solver does
// nothing and nothing moves), a cut-off from 0 to largestCutOff, and no
// rescaling of a held boundary. Returns false after a message to the sink's
// errors naming the first value refused.
bool settingsAccepted(const mcflow::FlowSettings& settings, mcflow::MessageSink& sink);
