#pragma once
// A test's own folders: a fresh one under the system's temporary folder, removed with everything
// in it when the object goes; and the current folder changed for the life of an object.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace intro::test_support {

class TempFolder {
  public:
    // Named after the running test (and `tag`, when given), made unique by mkdtemp.
    explicit TempFolder(const std::string& tag = "") {
        std::string name = "intro";
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
            name += std::string("-") + info->test_suite_name() + "-" + info->name();
        }
        if (!tag.empty())
            name += "-" + tag;
        std::replace(name.begin(), name.end(), '/', '-');  // parameterised tests: Suite/Name/0
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder like " + pattern);
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the files in it, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path path_;
};

// Makes a folder the current one for the life of the object (the intro opens its module there).
class CurrentFolder {
  public:
    explicit CurrentFolder(const std::filesystem::path& path) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~CurrentFolder() { std::filesystem::current_path(saved_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

  private:
    std::filesystem::path saved_;
};

}  // namespace intro::test_support
