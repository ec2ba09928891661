#pragma once
// A test's own folders: a fresh one under the system's temporary folder, removed with everything
// in it when the object goes; and the current folder changed for the life of an object.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace intro::test_support {

class TempFolder {
  public:
    // Named after the running test (and `tag`, when given), made unique by six random characters
    // (a folder that create_directory finds there already is passed over, as mkdtemp would).
    explicit TempFolder(const std::string& tag = "") {
        std::string name = "intro";
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
            name += std::string("-") + info->test_suite_name() + "-" + info->name();
        }
        if (!tag.empty())
            name += "-" + tag;
        std::replace(name.begin(), name.end(), '/', '-');  // parameterised tests: Suite/Name/0
        static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        static thread_local std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<std::size_t> pick(0, sizeof Letters - 2);
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            std::string tail(6, 'x');
            for (char& c : tail) c = Letters[pick(random)];
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / (name + "-" + tail);
            std::error_code failed;
            if (std::filesystem::create_directory(candidate, failed))
                path_ = candidate;
            else if (failed)
                throw std::runtime_error("cannot make a temporary folder " + candidate.string() + ": " +
                                         failed.message());
        }
        if (path_.empty())
            throw std::runtime_error("cannot make a temporary folder for " + name);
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
