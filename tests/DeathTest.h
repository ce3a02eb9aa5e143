#pragma once
// EXPECT_EXIT for tests whose child process ends inside the statement.
//
// The child ends with exit() in the middle of the test, usually on a fatal
// path that leaves behind whatever it and the test body had allocated. At its
// exit the leak checker of the sanitizer build finds those blocks reachable
// only where the compiler happened to leave stale pointers to them in
// registers or stack slots; where it left none, the leak report and the
// checker's own status replace the status and message under test. So the
// child checks for leaks once, just before the statement, which ends leak
// checking in the child: what the test did up to there is still checked,
// what the statement leaves behind is not. The parent process, and with it
// every test that does not die, keeps the check at its exit.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define MCFLOW_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define MCFLOW_TEST_LEAK_CHECK 1
#endif
#endif

#ifdef MCFLOW_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace death_test {

// In the child, before the statement: the leak check that would otherwise
// run at its exit (it runs at most once per process).
inline void checkLeaksNowInsteadOfAtExit()
{
#ifdef MCFLOW_TEST_LEAK_CHECK
    __lsan_do_leak_check();
#endif
}

}  // namespace death_test

#define MCFLOW_EXPECT_EXIT(statement, predicate, regex) \
    EXPECT_EXIT(                                        \
        {                                               \
            death_test::checkLeaksNowInsteadOfAtExit(); \
            statement;                                  \
        },                                              \
        predicate, regex)
