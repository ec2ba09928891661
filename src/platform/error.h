#pragma once
// The one error this program reports: a sentence for the person running it ("cannot load
// zevivova.s3m: the file is too short"), thrown where the work cannot go on and said once, where
// the program or the page gives up on the run. It is for what the user can do something about (a
// file, a device, an option); a fault of the program itself stays a plain std::exception.
#include <stdexcept>
#include <string>

namespace intro {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace intro
