#pragma once
// A variable of the process's environment set (or unset) for the life of an object, and put back
// as it was afterwards.
#include <stdlib.h>

#include <optional>
#include <string>

namespace intro::test_support {

// Sets or removes a variable in the C library's environment and the process's alike (SDL reads its
// drivers from the latter on Windows).
inline void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value != nullptr ? value : "");  // an empty value removes the variable
#else
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

class EnvironmentVariable {
  public:
    // value null: the variable is unset.
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            saved_ = old;
        SetEnvironment(name, value);
    }
    ~EnvironmentVariable() { SetEnvironment(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace intro::test_support
