#pragma once
// The program's own start: its arguments, and where its messages can go.
#include <string>
#include <vector>

namespace intro::host::system {

// The program's arguments in UTF-8. On Windows they are read from the command line as Windows
// keeps it (UTF-16, which the C runtime's argv would narrow to the ANSI code page), and the
// console, if any, is set to show UTF-8.
std::vector<std::string> ProgramArguments(int argc, const char* const* argv);

// Whether standard output and standard error lead somewhere: a terminal, a file, a pipe. A
// Windows window program started from Explorer or the Start menu has neither.
bool HasStandardStreams();

// Shows text in a message box on the desktop, for a program without standard streams; false
// where the system has none.
bool ShowMessageBox(const std::string& title, const std::string& text, bool error);

// How a user of this system gets ffmpeg, which video captures run, for the message that says it is
// missing: "install Debian's ffmpeg package".
std::string FfmpegInstallAdvice();

}  // namespace intro::host::system
