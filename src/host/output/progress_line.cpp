/*
 * Builds the text of a capture's progress report and redraws it over itself on a terminal.
 * FormatProgress does the arithmetic from plain numbers, without a clock or stream, while
 * ProgressLine supplies the time since its construction and writes the result. Update is throttled
 * and Finish is not, so the last state is shown however recently a draw happened.
 */
#include "host/output/progress_line.h"

#include <algorithm>

#include "host/system/descriptor.h"
#include "vpc/vga.h"

namespace intro::host {

namespace {

std::string Clock(std::int64_t seconds) {
    const std::int64_t m = seconds / 60;
    const std::int64_t s = seconds % 60;
    std::string text = std::to_string(m);
    text += s < 10 ? ":0" : ":";
    text += std::to_string(s);
    return text;
}

}  // namespace

std::string FormatProgress(std::int64_t framesDone, std::int64_t totalFrames, std::int64_t elapsedMs) {
    std::string line("capture: ");
    line += std::to_string(framesDone);
    line += '/';
    line += std::to_string(totalFrames);
    line += " frames";
    // Both are divisors below, so before the first frame or the first millisecond the line ends at
    // the frame count.
    if (framesDone <= 0 || elapsedMs <= 0)
        return line;
    // Virtual time done, in ms.
    const std::int64_t virtualMs = framesDone * vpc::FrameTime / (vpc::UnitsPerSecond / 1000);
    // Tenths in whole numbers: 25000 virtual ms in 10000 ms give 25, printed as 2.5.
    const std::int64_t speedTenths = virtualMs * 10 / elapsedMs;
    line += "  ";
    line += std::to_string(speedTenths / 10);
    line += '.';
    line += std::to_string(speedTenths % 10);
    line += "x real time  ";
    const std::int64_t left = std::max<std::int64_t>(0, totalFrames - framesDone);
    const std::int64_t leftMs = left * elapsedMs / framesDone;
    // Rounded up to whole seconds, so 1 ms left still reads 0:01 and 0:00 means nothing remains.
    line += Clock((leftMs + 999) / 1000);
    line += " left";
    return line;
}

ProgressLine::ProgressLine(int fd, std::int64_t totalFrames)
    : fd_(fd),
      enabled_(system::IsTerminal(fd)),
      total_(totalFrames),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

void ProgressLine::Update(std::int64_t framesDone) {
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    Draw(framesDone);
}

void ProgressLine::Finish(std::int64_t framesDone) {
    if (!enabled_)
        return;
    Draw(framesDone);
    system::Write(fd_, "\n", 1);
}

void ProgressLine::Draw(std::int64_t framesDone) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    const std::string text = FormatProgress(framesDone, total_, elapsed);
    std::string line("\r");
    line += text;
    // The carriage return erases nothing, so a shorter text needs blanks up to the previous width.
    if (text.size() < lastWidth_)
        line.append(lastWidth_ - text.size(), ' ');  // wipe a longer line's end
    lastWidth_ = text.size();
    system::Write(fd_, line.data(), line.size());
}

}  // namespace intro::host
