// The suite's budget of virtual time. Every machine of the test process, and of each intro process
// the tests start (they inherit the environment), may run this long: a wait that never ends fails
// its test within seconds, naming the wait, instead of hanging it. The longest run of the suite, a
// module played until Esc at 130 s, fits with room; a run paced by the wall clock reaches the
// budget in as many seconds. A value already in the environment is kept.
#include <cstdlib>

#include "support/environment.h"
#include "vpc/machine.h"

namespace {

constexpr const char* TestTimeBudgetSeconds = "180";

[[maybe_unused]] const bool BudgetSet = [] {
    if (std::getenv(intro::vpc::Machine::TimeBudgetVariable) == nullptr)
        intro::test_support::SetEnvironment(intro::vpc::Machine::TimeBudgetVariable, TestTimeBudgetSeconds);
    return true;
}();

}  // namespace
