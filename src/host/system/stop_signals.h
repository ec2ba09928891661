#pragma once
// The signals that end a run (Ctrl+C, a termination request, a hang-up), held back while the
// offline host runs so that it can stop at a safe point: whole CSV lines, unfinished captures
// removed, a message that says what is left. Any thread may ask whether one has come, so a wait
// on a pipe or a worker can give up without waiting for the thread that watches the run.
//
// A signal the parent set to be ignored (nohup, `trap '' INT`) stays ignored: it is neither
// held nor looked for.
#include <memory>

namespace intro::host {

class HeldStopSignals {
  public:
    HeldStopSignals();
    // Takes any that came and lets the rest through again.
    ~HeldStopSignals();
    HeldStopSignals(const HeldStopSignals&) = delete;
    HeldStopSignals& operator=(const HeldStopSignals&) = delete;

  private:
    struct Masks;
    std::unique_ptr<Masks> masks_;
};

// The held stop signal that has arrived (SIGINT, SIGTERM or SIGHUP), or 0. From any thread.
int PendingStopSignal();

// The exit status of a run ended by signal s: 128 + s, as a shell reports a process it ended.
constexpr int StatusForSignal(int s) {
    return 128 + s;
}

// "SIGINT (Ctrl+C)", "SIGTERM", "SIGHUP", for messages.
const char* StopSignalName(int s);

// A write to a pipe whose reader has gone, or past the file-size limit (ulimit -f), fails
// (std::errc::broken_pipe, std::errc::file_too_large) instead of ending the program, so it is said
// and what was being written is removed. Programs the process starts get the defaults back.
void IgnoreWriteSignals();

}  // namespace intro::host
