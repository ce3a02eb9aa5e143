#include "app/BatchProgress.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "app/ProgramSink.h"
#include "base/StepProgress.h"
#include "base/Timing.h"

namespace {

// Adds the bar to a step's timing line on a terminal (a line that ends in a
// carriage return and is not a progress bar's redrawing); everything else
// reaches the program's sink as it is.
class BatchProgressSink : public mcflow::MessageSink
{
public:
    BatchProgressSink(long long steps, bool onTerminal) : progress_(steps, onTerminal) {}

    void output(const std::string& text) override
    {
        if (!progress_.onTerminal() || !overwritable(text)) return programSink().output(text);
        size_t end = text.size() - 1;
        while (end > 0 && text[end - 1] == ' ') end--;
        const std::string bar = StepProgress::text(done_ + 1, progress_.total(), currentTime() - progress_.startTime());
        // The blanks clear what a longer line before it left.
        programSink().output(text.substr(0, end) + "  " + bar + "        \r");
        barInLine_ = true;
    }
    void warning(const std::string& text) override { programSink().warning(text); }
    void error(const std::string& text) override { programSink().error(text); }
    void unsoundStep(const std::string& text) override { programSink().unsoundStep(text); }

    void afterStep()
    {
        done_++;
        const std::string shown = progress_.afterStep(done_);
        // On a terminal the bar is drawn by itself only when the step's
        // line did not carry it (with --showError the lines are kept).
        if (!shown.empty() && (!progress_.onTerminal() || !barInLine_)) programSink().output(shown);
        barInLine_ = false;
    }

private:
    static bool overwritable(const std::string& text)
    {
        return !text.empty() && text.back() == '\r' && text.front() != '\r';
    }

    StepProgress progress_;
    long long done_ = 0;
    bool barInLine_ = false;
};

std::unique_ptr<BatchProgressSink>& batchProgress()
{
    static std::unique_ptr<BatchProgressSink> sink;
    return sink;
}

}  // namespace

void startBatchProgress(long long steps)
{
    batchProgress() = std::make_unique<BatchProgressSink>(steps, consoleIsTerminal());
}

mcflow::MessageSink& stepSink()
{
    if (batchProgress()) return *batchProgress();
    return programSink();
}

void afterBatchStep()
{
    if (batchProgress()) batchProgress()->afterStep();
}
