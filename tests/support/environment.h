#pragma once
// A variable of the process's environment set (or unset) for the life of an object, and put back
// as it was afterwards.
#include <stdlib.h>

#include <optional>
#include <string>

namespace intro::test_support {

class EnvironmentVariable {
  public:
    // value null: the variable is unset.
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            saved_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentVariable() {
        if (saved_) {
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace intro::test_support
