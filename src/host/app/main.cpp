#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/system/program.h"

int main(int argc, char** argv) {
    namespace system = intro::host::system;
    const std::vector<std::string> args = system::ProgramArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& a : args) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    const int count = static_cast<int>(args.size());
    if (system::HasStandardStreams())
        return intro::host::Main(count, pointers.data());

    // Started with nowhere to print (the Windows window program, from Explorer or the Start
    // menu): a run that fails shows what it said in a box when it ends. (What a run that went
    // well says, such as where F12 saved a picture, is not worth a box after the window closes.)
    std::ostringstream said;
    std::streambuf* const out = std::cout.rdbuf(said.rdbuf());
    std::streambuf* const err = std::cerr.rdbuf(said.rdbuf());
    const int status = intro::host::Main(count, pointers.data());
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    if (status != 0 && !said.str().empty())
        system::ShowMessageBox("Tidewater", said.str(), true);
    return status;
}
