#pragma once
// Where every host gives up on a run: the one place an error is said.
#include <functional>
#include <string>

namespace intro::host {

// The exit statuses a run ends with.
inline constexpr int RunFailed = 1;      // an Error: a file, a device, the music; the user can mend it
inline constexpr int InternalError = 3;  // any other exception: a fault of the program

// What is said when memory runs out (std::bad_alloc), here or on a thread of the run.
inline constexpr const char* OutOfMemoryMessage =
    "out of memory (the system, or a limit set with ulimit -v, gave no more)";

// Runs `run` and returns its exit status. Running out of memory is RunFailed. An exception that escapes it
// ends the run: its line
// ("tidewater: " and the message; "tidewater: internal error: ..." for a fault of the program) and the
// status go to `say`, and the status is returned.
int Guarded(const std::function<int()>& run,
            const std::function<void(int status, const std::string& line)>& say);

}  // namespace intro::host
