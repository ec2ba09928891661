// The program's entry on Windows. Two programs are built from it: tidewater.exe, a window
// program, which opens no console when it is started from Explorer or the Start menu, and
// tidewater.com, a console program, which a command prompt runs for `tidewater` (it looks for .com
// before .exe), so that messages, --help and Ctrl+C work there as they do on Linux.
//
// The arguments come as Windows keeps them (UTF-16) and go on as UTF-8, which is also what the
// console is set to show. The window program's messages have no console to go to: what a run
// says there (an error, --help, --version) is shown in a message box when it ends.
#include <windows.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/app/app.h"

namespace {

std::string Utf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the terminating zero
    return out;
}

std::wstring Wide(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

bool HasStream(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(Utf8(argv[i]));
    std::vector<const char*> pointers;
    for (const std::string& a : args) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);

    if (::GetConsoleWindow() != nullptr)
        ::SetConsoleOutputCP(CP_UTF8);
    if (HasStream(STD_ERROR_HANDLE) && HasStream(STD_OUTPUT_HANDLE))
        return intro::host::Main(argc, pointers.data());

    // Started without a console (or with its output nowhere): what it says is kept for a box.
    std::ostringstream said;
    std::streambuf* const out = std::cout.rdbuf(said.rdbuf());
    std::streambuf* const err = std::cerr.rdbuf(said.rdbuf());
    const int status = intro::host::Main(argc, pointers.data());
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    if (!said.str().empty()) {
        const UINT icon = status == 0 ? MB_ICONINFORMATION : MB_ICONERROR;
        ::MessageBoxW(nullptr, Wide(said.str()).c_str(), L"Tidewater", MB_OK | icon);
    }
    return status;
}
