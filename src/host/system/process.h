#pragma once
// Child processes: started with an argument vector (never through a shell) and the descriptors
// they are given, waited for, ended.
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace intro::host::system {

// How a child ended, as the system reports it.
struct ExitStatus {
    int Raw = 0;
    bool Succeeded() const;  // exited with status 0
    // "exit status 1", "killed by signal 9".
    std::string Describe() const;
};

// The child's descriptor Number is the parent's descriptor From; the child has no others beyond
// those its program opens (every descriptor of this program closes on exec).
struct ChildDescriptor {
    int Number = 0;
    int From = -1;
};

class Process {
  public:
    Process() = default;
    ~Process();  // a child still running is killed and waited for
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts args[0], looked for on PATH, with args. It starts with the signals as a fresh
    // program has them, whatever this one blocks or handles, except that one ignored by whoever
    // started this program stays ignored. std::errc::no_such_file_or_directory: no such program.
    std::error_code Start(const std::vector<std::string>& args, std::span<const ChildDescriptor> descriptors);
    bool Running() const { return id_ > 0; }
    // Whether the child has ended, without waiting; status tells how. A child that cannot be
    // waited for counts as ended, status left as it was.
    bool Ended(ExitStatus& status);
    // Asks the child to end, waits up to graceMs, then kills it; returns once it is gone.
    void Stop(int graceMs);

  private:
    int id_ = -1;
};

}  // namespace intro::host::system
