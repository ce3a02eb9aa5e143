#pragma once
// Agreeing, after a phase of work that can fail on any process, whether the
// run goes on: every process tells whether its phase failed and what it said
// about it, and every process learns the lowest failing rank and that
// process's words. So every process takes the same branch afterwards (all go
// on, or all stop), and the run reports one failure, not one per process.

#include <string>

#include "distributed/Communicator.h"

struct FailureAgreement {
    // The lowest rank whose phase failed; -1 when every phase succeeded.
    int failingRank = -1;
    // What that process said (its `message`); empty when none failed.
    std::string message;

    bool anyFailed() const { return failingRank >= 0; }
};

// Collective over `processes`: see above. `message` is read only on a failing process.
FailureAgreement agreeOnFailure(const Communicator& processes, bool failed, const std::string& message);
