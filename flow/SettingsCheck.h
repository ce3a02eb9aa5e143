#pragma once
// The settings a flow can run with. The messages name the settings as the
// settings' table of names says (the program's options, the Python module's
// keywords, else the field names) and show the values given.

#include "base/MessageSink.h"
#include "flow/FlowSettings.h"

#include <cstddef>
#include <string>

// Whether the settings can give a flow: a usable step size, a thread count
// from 0 to threadLimit of the processors, a depth the octree of the
// configuration can build (from 1), at least one relaxation sweep, one cycle
// and one Gauss-Seidel sweep per block (with none the solver does nothing
// and nothing moves), no negative subdivision count, a partition depth the
// octree can have, a cut-off from 0 to largestCutOff, an available memory
// figure that is a number other than 0, and no rescaling of a held boundary
// or of held vertices.
// Returns false after a message to the sink's errors naming the first value
// refused.
bool settingsAccepted(const mcflow::FlowSettings& settings, mcflow::MessageSink& sink);

// Whether every held vertex (settings.lockedVertices) is one of the
// `vertexCount` given vertices; false after a message to the sink's errors
// naming the first index outside them and the mesh (`meshName`).
bool lockedVerticesAccepted(const mcflow::FlowSettings& settings, size_t vertexCount, const std::string& meshName,
                            mcflow::MessageSink& sink);

// The deepest octree of the configuration.
int largestDepth(bool dual);
