/*
 * Turns a sequence of frames into flash counts. Add averages a frame's pixels into cells, takes a
 * median of cells for each patch, and passes it to Step, which follows that patch's swings in one
 * tracker for luminance and another for red. The trackers carry over from frame to frame and time
 * is counted in calls to Add, so frames must come in display order with none left out. Step and
 * the check for seconds over the limit both read frame_, which therefore advances last.
 */
#include "flash_meter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace intro::flash {

namespace {

// An 8-bit sRGB component as linear light, 0..1.
const std::array<double, 256>& Linear() {
    // Built on the first call and then kept, so the power function runs 256 times in all and not
    // for every pixel.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double c = static_cast<double>(i) / 255.0;
            t[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

}  // namespace

// The initialisers build on each other in the order the header declares the members: cells, then
// patch sizes, then the vectors. Adding 3 before dividing by 6 rounds to the nearest cell: 160
// cells give a patch of 27.
FlashMeter::FlashMeter(int width, int height, double rate)
    : width_(width),
      height_(height),
      rate_(rate),
      cellsAcross_(std::max(1, width / CellSide)),
      cellsDown_(std::max(1, height / CellSide)),
      patchWidth_(std::max(1, (cellsAcross_ + 3) / 6)),
      patchHeight_(std::max(1, (cellsDown_ + 3) / 6)),
      cellLuminance_(static_cast<std::size_t>(cellsAcross_ * cellsDown_)),
      cellRed_(cellLuminance_.size()),
      cellArea_(cellLuminance_.size()),
      general_(PatchesAcross * PatchesAcross),
      redTrackers_(general_.size()) {
    // The last cells of a row and of a column take the pixels left over.
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            // At a width of 642 there are 160 cells, and columns 640 and 641 are clamped into cell
            // 159. Add must map pixels the same way, or its sums would not match these areas.
            const int cx = std::min(x / CellSide, cellsAcross_ - 1);
            const int cy = std::min(y / CellSide, cellsDown_ - 1);
            cellArea_[static_cast<std::size_t>(cy * cellsAcross_ + cx)] += 1;
        }
    }
}

void FlashMeter::Add(const std::uint8_t* rgb) {
    const auto& linear = Linear();
    // The cells' averages.
    std::fill(cellLuminance_.begin(), cellLuminance_.end(), 0.0);
    std::fill(cellRed_.begin(), cellRed_.end(), 0.0);
    const std::uint8_t* p = rgb;
    for (int y = 0; y < height_; ++y) {
        const auto row = static_cast<std::size_t>(std::min(y / CellSide, cellsDown_ - 1)) *
                         static_cast<std::size_t>(cellsAcross_);
        for (int x = 0; x < width_; ++x, p += 3) {
            const double r = linear[p[0]];
            const double g = linear[p[1]];
            const double b = linear[p[2]];
            const std::size_t c = row + static_cast<std::size_t>(std::min(x / CellSide, cellsAcross_ - 1));
            cellLuminance_[c] += 0.2126 * r + 0.7152 * g + 0.0722 * b;
            const double sum = r + g + b;
            // Black has a sum of 0 and would pass the ratio test, hence the first condition.
            // Pixels that fail still count in the cell's area, so they dilute its red average.
            if (sum > 0 && r >= 0.8 * sum)
                cellRed_[c] += std::max(0.0, (r - g - b) * 320.0);
        }
    }
    for (std::size_t c = 0; c < cellLuminance_.size(); ++c) {
        cellLuminance_[c] /= cellArea_[c];
        cellRed_[c] /= cellArea_[c];
    }
    // Each patch's median cell.
    const auto median = [&](const std::vector<double>& cells, int x0, int y0) {
        scratch_.clear();
        for (int y = y0; y < y0 + patchHeight_; ++y) {
            for (int x = x0; x < x0 + patchWidth_; ++x)
                scratch_.push_back(cells[static_cast<std::size_t>(y * cellsAcross_ + x)]);
        }
        const auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 2);
        // Reorders scratch_ only, which is a copy, so the cells stay in place for the overlapping
        // patches. With an even number of cells this picks the upper of the two middle ones.
        std::nth_element(scratch_.begin(), middle, scratch_.end());
        return *middle;
    };
    // Without red every median would be 0, so the sorting is skipped, but the trackers still get
    // that 0 and see red disappear.
    const bool anyRed = std::any_of(cellRed_.begin(), cellRed_.end(), [](double v) { return v > 0; });
    for (int j = 0; j < PatchesAcross; ++j) {
        // Spreads the patches so that the last ends exactly at the edge: with 160 cells and a
        // patch of 27, steps 0, 1 and 20 start at cells 0, 6 and 133.
        const int y = (cellsDown_ - patchHeight_) * j / (PatchesAcross - 1);
        for (int i = 0; i < PatchesAcross; ++i) {
            const int x = (cellsAcross_ - patchWidth_) * i / (PatchesAcross - 1);
            const std::size_t k = static_cast<std::size_t>(j * PatchesAcross + i);
            const int px = (2 * x + patchWidth_) * 50 / cellsAcross_;
            const int py = (2 * y + patchHeight_) * 50 / cellsDown_;
            Step(general_[k], median(cellLuminance_, x, y), LuminanceStep, true, report_.General, px, py);
            Step(redTrackers_[k], anyRed ? median(cellRed_, x, y) : 0.0, RedStep, false, report_.Red, px, py);
        }
    }
    // Frames whose last second held more than three flashes in some patch.
    const auto over = [&](std::vector<Tracker>& trackers) {
        bool any = false;
        for (Tracker& t : trackers) {
            // Step drops old entries only when it records a new one, so patches that have gone
            // quiet must be aged here.
            while (!t.Recent.empty() && static_cast<double>(frame_ - t.Recent.front()) >= rate_)
                t.Recent.pop_front();
            // Six transitions make three flashes, so the seventh is the first over. The loop
            // doesn't stop at a hit, because the remaining trackers need ageing too.
            any = any || t.Recent.size() > 6;
        }
        return any;
    };
    for (auto [trackers, count] : {std::pair{&general_, &report_.General}, {&redTrackers_, &report_.Red}}) {
        if (!over(*trackers))
            continue;
        ++count->FramesOver;
        // A span's end is exclusive, so one ending at this frame is its direct predecessor: frames
        // 10 and 11 become [10, 12).
        if (!count->OverSpans.empty() && count->OverSpans.back().second == frame_)
            ++count->OverSpans.back().second;
        else
            count->OverSpans.emplace_back(frame_, frame_ + 1);
    }
    ++frame_;
    report_.Frames = frame_;
}

void FlashMeter::Step(Tracker& t, double value, double step, bool general, FlashCount& count, int px,
                      int py) {
    // A luminance transition takes a change of `step` or more, a red one of more than `step`.
    const auto enough = [&](double change) { return general ? change >= step : change > step; };
    bool transition = false;
    bool counts = false;
    // The first value only sets the starting point; appearing from nothing is no transition.
    if (!t.Started) {
        t.Started = true;
        t.Low = t.High = value;
        return;
    }
    if (t.Direction == 0) {
        t.Low = std::min(t.Low, value);
        t.High = std::max(t.High, value);
        if (enough(t.High - t.Low)) {
            transition = true;
            counts = !general || t.Low < DarkerBelow;
            // High already includes this value, so equality means the change was a rise.
            t.Direction = value >= t.High ? 1 : -1;
            t.Extreme = value;
        }
    } else if (t.Direction > 0) {
        if (value > t.Extreme) {
            t.Extreme = value;
        } else if (enough(t.Extreme - value)) {
            transition = true;
            // On a fall the new value is the darker end, on a rise the old extreme is.
            counts = !general || value < DarkerBelow;
            t.Direction = -1;
            t.Extreme = value;
        }
    } else {
        if (value < t.Extreme) {
            t.Extreme = value;
        } else if (enough(value - t.Extreme)) {
            transition = true;
            counts = !general || t.Extreme < DarkerBelow;
            t.Direction = 1;
            t.Extreme = value;
        }
    }
    // A swing between bright values, such as 0.95 to 0.82, has already turned the tracker but
    // isn't recorded.
    if (!transition || !counts)
        return;
    t.Recent.push_back(frame_);
    while (static_cast<double>(frame_ - t.Recent.front()) >= rate_) t.Recent.pop_front();
    const double flashes = static_cast<double>(t.Recent.size()) / 2.0;
    // Strictly greater, so a tie keeps the earliest frame and patch.
    if (flashes > count.MostFlashes) {
        count.MostFlashes = flashes;
        count.WorstFrame = frame_;
        count.WorstPatchX = px;
        count.WorstPatchY = py;
    }
}

}  // namespace intro::flash
