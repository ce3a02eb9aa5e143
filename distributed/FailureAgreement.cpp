/*
 * Finds the lowest failing rank first, because the broadcast needs it as its root; without a
 * failure every process skips the broadcast alike.
 */
#include "distributed/FailureAgreement.h"

FailureAgreement agreeOnFailure(const Communicator& processes, bool failed, const std::string& message)
{
    FailureAgreement agreement;
    agreement.failingRank = processes.lowestFailingRank(failed);
    if (!agreement.anyFailed()) return agreement;
    if (processes.rank() == agreement.failingRank) agreement.message = message;
    processes.broadcast(agreement.message, agreement.failingRank);
    return agreement;
}
