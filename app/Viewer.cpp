#include "app/Viewer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/FlowEvents.h"
#include "app/Options.h"
#include "app/StatisticsFile.h"

bool readConsoleLine(char* line, size_t capacity)
{
    if (capacity == 0 || !std::fgets(line, int(capacity), stdin)) return false;
    size_t length = std::strlen(line);
    const bool complete = length > 0 && line[length - 1] == '\n';
    if (!complete && !std::feof(stdin)) {
        int c;
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
        std::fprintf(stderr, "Input line too long (at most %zu characters): ignored\n", capacity - 2);
        return false;
    }
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    return true;
}

void stopFlowAfterFailedStep()
{
    paused = true;
    const size_t dropped = dropQueuedFlow(eventQueue);
    if (out.isSet) {
        flowStepFailed = true;
        std::fprintf(stderr, "[Error] The batch stops: the meshes written so far are kept, no later one is written\n");
    } else {
        std::fprintf(stderr, "The flow is paused (%zu queued steps dropped)\n", dropped);
    }
}

void endAfterBrokenSurface()
{
    std::exit(EXIT_FAILURE);
}

void exitAfterLastEvent()
{
    std::fflush(stdout);
    std::exit(meshOutputFailed || flowStepFailed || unsoundStepTaken || statisticsFile().failed() ? 1 : 0);
}
