#pragma once
// What the browser host asks of the page around it (page/host/browser_library.js): its clock, the
// keys pressed on it, the audio worklet's progress, and a canvas to show refreshes on. Plain
// integers cross the border so that nothing the host decides depends on floating point.
#include <cstdint>

extern "C" {

// The page's monotonic clock in whole microseconds, modulo 2^32.
std::uint32_t intro_page_clock_us();
// The next key event as a set-1 scancode (make code, or make code + 0x80 on release), a viewer's
// control as 0x100 + its number (ViewerControl), or -1.
std::int32_t intro_page_next_key();
// 1 once the page wants the intro to end (the page is being left).
std::int32_t intro_page_stop_requested();

// The audio worklet's last report: how many stream samples it has taken for output, -1 before
// its first report, or -2 when there is no output (it could not be opened, or it stopped for
// good); and when that report arrived (page clock, microseconds modulo 2^32).
std::int32_t intro_page_audio_taken();
std::uint32_t intro_page_audio_report_us();
// How many samples lie between the worklet's output and the ear (the audio system's latency).
std::int32_t intro_page_audio_latency();
// How many samples the worklet takes between two reports.
std::int32_t intro_page_audio_report_period();
// Stereo frames (interleaved int16) for the worklet; `first` is the index in the stream of the
// first frame.
void intro_page_audio_write(const std::int16_t* samples, std::int32_t frames, std::int32_t first);
// Tells the worklet what to do with the stream: 0 drop what it has queued and play on from sample
// `from`, 1 stand where it is (keeping what is queued), 2 play on from sample `from`. Its reports
// from before this are not counted.
void intro_page_audio_control(std::int32_t kind, std::int32_t from);

// 1 when the display has drawn the last refresh given to it (or has not asked for a while).
std::int32_t intro_page_may_present();
// A refresh's monitor picture, RGBA, width x height (the page knows from the height whether it is
// in the short form, one line a row): the whole picture is at rgba, and only its lines [first, end)
// differ from the picture given before (none: it looks the same); the number of the refresh.
void intro_page_present(const std::uint8_t* rgba, std::int32_t width, std::int32_t height, std::int32_t first,
                        std::int32_t end, std::int32_t refresh);

// Running counts for the page's instruments: refreshes shown and dropped, and the milliseconds the
// machine has kept the page's thread busy.
void intro_page_stats(std::int32_t shown, std::int32_t dropped, std::int32_t busyMs);

// The viewer's display: the intro's time shown (ms), the song's order (-1 while seeking) and row,
// the scene's number (-1 while not known) and name, and flags: 1 paused, 2 seeking, 4 the display
// is up, 8 the help card is up.
void intro_page_status(std::int32_t atMs, std::int32_t order, std::int32_t row, std::int32_t scene,
                       std::int32_t flags, const char* sceneName);

// The scenes the page measured (intro_page_measure, in a worker of its own): how many begin, -1
// while not known; the virtual time of start i (i == size: the run's end) in two 32-bit halves;
// the scene that begins there.
std::int32_t intro_page_timeline_size();
std::int32_t intro_page_timeline_hi(std::int32_t i);
std::int32_t intro_page_timeline_lo(std::int32_t i);
std::int32_t intro_page_timeline_scene(std::int32_t i);
// While measuring: a scene begins at the virtual time hi:lo (scene -1: the run ends there).
void intro_page_scene(std::int32_t hi, std::int32_t lo, std::int32_t scene, const char* name);

// While measuring the captions: a cue, up on the refreshes [from, to), its line's top page row and
// the columns its glyphs cover, [left, right), and its text.
void intro_page_caption(std::int32_t from, std::int32_t to, std::int32_t row, std::int32_t left,
                        std::int32_t right, const char* text);

// The outcome of the run: its exit status and, for a failure, the message the program prints.
void intro_page_finished(std::int32_t status, const char* message);
// A line for the page's status area (a note, not an error).
void intro_page_note(const char* text);
}
