#pragma once
// A measure of flashing, by the general flash and red flash thresholds of WCAG 2.x (success
// criterion 2.3.1): nothing may flash more than three times in any one second where the flashing
// area is large enough to matter.
//
// How it is measured here, on the pictures a monitor showed at a fixed rate:
// - Each pixel's colour becomes its relative luminance (sRGB linearised, 0.2126 R + 0.7152 G +
//   0.0722 B) and its red value: (R - G - B) x 320 of the linear components where the colour is a
//   saturated red (R / (R + G + B) >= 0.8), else 0.
// - The area that counts is a quarter of a 10 degree field of view. WCAG takes that field as a
//   341 x 256 rectangle of a 1024 x 768 screen, so with the picture filling such a screen the area
//   is a patch of 1/6 x 1/6 of the picture. Patches are laid every 1/24 of the picture across and
//   down (21 x 21 of them), so a flash that large lies three quarters or more inside one of them
//   wherever it is. A patch is made of cells of 4 x 4 pixels, each cell's values their average
//   (a fine pattern that moves evens out in them), and the patch's value is its median cell's: it
//   moves as far as half of the patch or more moves, so a flash over half a patch or more is seen
//   at its full strength and a smaller one, however strong, not at all.
// - In each patch a transition is a change of its value between two turning points of at least
//   0.1 (luminance; the darker of the two below 0.8) or of more than 20 (red value), found with
//   that much hysteresis, so a slow fade is one transition however long it takes. A flash is a
//   pair of opposing transitions.
// - The figure is the most transitions one patch makes within any one second, halved: a patch
//   passes with at most three flashes a second.
// What it does not do: add up separate small flashes that happen at once inside one field.
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace intro::flash {

struct FlashCount {
    double MostFlashes = 0;        // in any one second, in any patch (half the transitions)
    std::int64_t WorstFrame = -1;  // the frame at the end of that second
    int WorstPatchX = 0;           // the patch's centre, as a share of the picture in percent
    int WorstPatchY = 0;
    std::int64_t FramesOver = 0;  // frames whose last second held more than three flashes somewhere
    // Those frames as spans [first, end), in order.
    std::vector<std::pair<std::int64_t, std::int64_t>> OverSpans;
};

struct FlashReport {
    std::int64_t Frames = 0;
    FlashCount General;
    FlashCount Red;
};

class FlashMeter {
  public:
    static constexpr int PatchesAcross = 21;
    static constexpr int CellSide = 4;  // pixels: what a patch is made of
    static constexpr double LuminanceStep = 0.1;
    static constexpr double DarkerBelow = 0.8;
    static constexpr double RedStep = 20;

    // Pictures of width x height pixels at `rate` frames a second.
    FlashMeter(int width, int height, double rate);

    // One picture, 8-bit sRGB, 3 bytes a pixel, rows packed.
    void Add(const std::uint8_t* rgb);
    FlashReport Report() const { return report_; }

  private:
    // Turning points of one patch's average, with hysteresis.
    struct Tracker {
        bool Started = false;
        int Direction = 0;  // +1 rising, -1 falling since the last turning point, 0 none yet
        double Low = 0;     // before the first turn: the least and most seen
        double High = 0;
        double Extreme = 0;               // the furthest value in the current direction
        std::deque<std::int64_t> Recent;  // frames of the transitions in the last second
    };
    void Step(Tracker& t, double value, double step, bool general, FlashCount& count, int px, int py);

    int width_;
    int height_;
    double rate_;
    int cellsAcross_;
    int cellsDown_;
    int patchWidth_;  // in cells
    int patchHeight_;
    std::vector<double> cellLuminance_;  // each cell's average, this frame
    std::vector<double> cellRed_;
    std::vector<double> cellArea_;  // pixels in each cell
    std::vector<double> scratch_;
    std::vector<Tracker> general_;
    std::vector<Tracker> redTrackers_;
    std::vector<std::int64_t> lastOver_;  // the last frame counted in FramesOver, general and red
    std::int64_t frame_ = 0;
    FlashReport report_;
};

}  // namespace intro::flash
