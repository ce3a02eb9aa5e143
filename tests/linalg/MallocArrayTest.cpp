// A malloc'd array that cannot be had fails as new fails: through the
// installed new handler, else with std::bad_alloc; never by ending the process.

#include "linalg/MallocArray.h"

#include <gtest/gtest.h>

#include <new>

namespace {

// No block holds this many: the byte count does not fit a size_t.
constexpr size_t overflowingCount = size_t(-1) / sizeof(double) + 1;

struct HandlerRan {};

int handlerCalls = 0;

void throwingHandler()
{
    ++handlerCalls;
    throw HandlerRan();
}

// Installs a handler for one test and puts the previous one back.
class NewHandlerScope
{
public:
    explicit NewHandlerScope(std::new_handler handler) : previous_(std::set_new_handler(handler)) {}
    ~NewHandlerScope() { std::set_new_handler(previous_); }

private:
    std::new_handler previous_;
};

TEST(MallocArray, WithoutAHandlerAnArrayThatCannotBeHadThrowsBadAlloc)
{
    const NewHandlerScope none(nullptr);
    EXPECT_THROW(mallocArray<double>(overflowingCount), std::bad_alloc);
    EXPECT_THROW(mallocZeroedArray<double>(overflowingCount), std::bad_alloc);
}

TEST(MallocArray, TheInstalledHandlerDecidesWhatAFailureMeans)
{
    const NewHandlerScope scope(throwingHandler);
    handlerCalls = 0;
    EXPECT_THROW(mallocArray<double>(overflowingCount), HandlerRan);
    EXPECT_EQ(handlerCalls, 1);
}

}  // namespace
