#pragma once
// The kernels of a selectable routine that this build and processor run, for a test to try each on
// the same inputs; the others are named once on the test's output.
#include <cstdio>
#include <iterator>
#include <type_traits>
#include <vector>

namespace intro::test_support {

// all: every kernel there is; runs(kernel): whether it runs here; name(kernel): what to call it.
template <class Kernels, class Runs, class NameOf>
auto KernelsThatRun(const Kernels& all, Runs runs, NameOf name, const char* what) {
    std::vector<std::decay_t<decltype(*std::begin(all))>> run;
    for (const auto k : all) {
        if (runs(k)) {
            run.push_back(k);
        } else {
            std::printf("%s kernel %s does not run here and is not tested\n", what, name(k));
        }
    }
    return run;
}

}  // namespace intro::test_support
