#include "host/run/guarded.h"

#include <exception>
#include <new>

#include "platform/error.h"

namespace intro::host {

int Guarded(const std::function<int()>& run,
            const std::function<void(int status, const std::string& line)>& say) {
    try {
        return run();
    } catch (const Error& e) {
        say(RunFailed, std::string("tidewater: ") + e.what());
        return RunFailed;
    } catch (const std::bad_alloc&) {
        // Not a fault of the program: the system (or a memory limit) gave no more.
        say(RunFailed, std::string("tidewater: ") + OutOfMemoryMessage);
        return RunFailed;
    } catch (const std::exception& e) {
        say(InternalError, std::string("tidewater: internal error: ") + e.what());
        return InternalError;
    }
}

}  // namespace intro::host
