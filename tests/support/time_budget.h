#pragma once
// A window test's budget of virtual time, for the life of an object: every machine made meanwhile,
// in this process and in the intro processes it starts, may run only as long as the test plays
// (and a little more). A window's virtual time follows the wall clock, so a wait that never ends
// (a retrace that never comes) fails such a test in that many seconds, naming the wait, instead
// of the suite's budget for runs that go flat out.
#include <string>

#include "support/environment.h"
#include "vpc/machine.h"

namespace intro::test_support {

class VirtualTimeBudget {
  public:
    explicit VirtualTimeBudget(int seconds)
        : variable_(vpc::Machine::TimeBudgetVariable, std::to_string(seconds).c_str()) {}

  private:
    EnvironmentVariable variable_;
};

}  // namespace intro::test_support
