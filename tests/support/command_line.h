#pragma once
// The program's command line from a list of words, as main receives it.
#include <string>
#include <vector>

#include "host/cli/options.h"

namespace intro::test_support {

// The words after the program's name, with the name first, as argc and argv; the words are kept.
class CommandLine {
  public:
    explicit CommandLine(std::vector<std::string> args) : words_(std::move(args)) {
        words_.insert(words_.begin(), "tidewater");
        for (const auto& w : words_) argv_.push_back(w.c_str());
    }
    int Count() const { return static_cast<int>(argv_.size()); }
    const char** Words() { return argv_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<const char*> argv_;
};

// The options of `tidewater args...`, or the exit status and message of a refused line.
inline host::ParsedCommandLine Parse(std::vector<std::string> args) {
    CommandLine line(std::move(args));
    return host::ParseCommandLine(line.Count(), line.Words());
}

}  // namespace intro::test_support
