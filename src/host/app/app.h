#pragma once
// The program's entry: reads the command line and hands the run to a host.

namespace intro::host {

int Main(int argc, const char* const* argv);

}  // namespace intro::host
