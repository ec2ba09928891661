#pragma once
// Setting and removing the tests' environment variables, in the C library and the process
// environment alike (SDL reads its drivers from the latter on Windows).
#include <cstdlib>
#include <string>

namespace test_env {

inline void SetEnvironment(const char* name, const std::string& value, bool overwrite = true) {
    if (!overwrite && std::getenv(name) != nullptr)
        return;
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnvironment(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");  // an empty value removes the variable
#else
    ::unsetenv(name);
#endif
}

}  // namespace test_env
