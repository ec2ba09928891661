// Writes the intro's soundtrack, "zevivova.s3m", to the given path.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "song/zevivova.h"

int main(int argc, char** argv) {
    CLI::App app{"Composes the intro's soundtrack and writes it as an S3M module"};
    // Options begin with dashes on Windows too: a path such as /tmp/x is a value, not an option.
    app.allow_windows_style_options(false);
    std::string output = "zevivova.s3m";
    app.add_option("-o,--output", output, "module file to write")->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    try {
        intro::s3m::SaveModule(intro::soundtrack::Compose(), output);
    } catch (const std::exception& e) {
        std::cerr << "make_soundtrack: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
