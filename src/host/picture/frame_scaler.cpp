#include "host/picture/frame_scaler.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include "vpc/clock.h"

namespace intro::host {

namespace {

// Adds the linear-stage sample of output i (of target) to weights, each source sample weighted with
// its share of `unit`.
void AddSharpSample(int source, int target, int i, int unit, std::map<int, int>& weights) {
    const std::int64_t k = PrescaleFactor(source, target);
    const std::int64_t prescaled = k * source;
    // Centre of output i in prescaled pixels, less half a pixel, in 1/unit steps:
    // ((i + 1/2) * prescaled / target - 1/2) * unit.
    const std::int64_t pos = vpc::FloorDiv(
        (2 * std::int64_t{i} + 1) * prescaled * unit - std::int64_t{target} * unit, 2 * std::int64_t{target});
    std::int64_t p0 = vpc::FloorDiv(pos, unit);
    std::int64_t frac = pos - p0 * unit;
    if (p0 < 0) {
        p0 = 0;
        frac = 0;
    }
    if (p0 >= prescaled - 1) {
        p0 = prescaled - 1;
        frac = 0;
    }
    weights[static_cast<int>(p0 / k)] += static_cast<int>(unit - frac);
    if (frac != 0)
        weights[static_cast<int>((p0 + 1) / k)] += static_cast<int>(frac);
}

AxisFilter BuildAxis(int source, int target, bool halved) {
    if (source < AxisTap::MaxTaps || target < 1) {
        throw std::invalid_argument("picture sizes too small to scale: " + std::to_string(source) + " to " +
                                    std::to_string(target));
    }
    std::vector<std::map<int, int>> samples(static_cast<std::size_t>(target));
    for (int i = 0; i < target; ++i) {
        if (halved) {
            AddSharpSample(source, 2 * target, 2 * i, AxisTap::WeightSum / 2,
                           samples[static_cast<std::size_t>(i)]);
            AddSharpSample(source, 2 * target, 2 * i + 1, AxisTap::WeightSum / 2,
                           samples[static_cast<std::size_t>(i)]);
        } else {
            AddSharpSample(source, target, i, AxisTap::WeightSum, samples[static_cast<std::size_t>(i)]);
        }
    }
    AxisFilter filter;
    filter.Source = source;
    filter.Target = target;
    filter.Taps = 1;
    for (const auto& w : samples)
        filter.Taps = std::max(filter.Taps, w.rbegin()->first - w.begin()->first + 1);
    if (filter.Taps > AxisTap::MaxTaps) {
        throw std::invalid_argument("target of " + std::to_string(target) + " too small for a source of " +
                                    std::to_string(source));
    }
    filter.Taps = std::max(filter.Taps, 2);
    filter.Out.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        AxisTap& tap = filter.Out[i];
        tap.First = std::min(samples[i].begin()->first, source - filter.Taps);
        for (const auto& [at, weight] : samples[i]) {
            tap.Weights[static_cast<std::size_t>(at - tap.First)] = static_cast<std::uint16_t>(weight);
        }
    }
    return filter;
}

template <std::size_t Taps, std::size_t ch>
void FilterColumns(const AxisFilter& columns, const std::uint8_t* row, std::uint16_t* out) {
    for (const AxisTap& tap : columns.Out) {
        const std::uint8_t* in = row + static_cast<std::size_t>(tap.First) * ch;
        for (std::size_t c = 0; c < ch; ++c) {
            unsigned sum = 0;
            for (std::size_t t = 0; t < Taps; ++t) sum += unsigned{in[t * ch + c]} * tap.Weights[t];
            // Kept with 8 bits below the value's own: (255 * 4096) >> 4 fits 16 bits.
            *out++ = static_cast<std::uint16_t>((sum + (1u << 3)) >> 4);
        }
    }
}

// Rows of the intermediate picture that are alike form runs (a VGA picture scans each row twice
// and its border is all one colour). An output row whose weights fall on one run is that run's
// row, whatever the weights: they add up to WeightSum, so the sum is WeightSum times the row,
// rounded the same way. Such a row is copied from the output row before it when that fell on the
// same run.
template <std::size_t Taps>
void FilterRows(const AxisFilter& rows, std::size_t width, const std::uint16_t* inter, const int* runOf,
                std::uint8_t* target) {
    int previousRun = -1;
    for (const AxisTap& tap : rows.Out) {
        int run = -1;
        for (std::size_t t = 0; t < Taps; ++t) {
            if (tap.Weights[t] == 0)
                continue;
            const int r = runOf[static_cast<std::size_t>(tap.First) + t];
            run = run == -1 || run == r ? r : -2;
        }
        if (run >= 0 && run == previousRun) {
            std::copy_n(target - width, width, target);
            target += width;
            continue;
        }
        previousRun = run;
        std::array<const std::uint16_t*, Taps> in{};
        std::array<std::uint32_t, Taps> w{};
        for (std::size_t t = 0; t < Taps; ++t) {
            in[static_cast<std::size_t>(t)] = inter + (static_cast<std::size_t>(tap.First) + t) * width;
            w[static_cast<std::size_t>(t)] = tap.Weights[t];
        }
        for (std::size_t x = 0; x < width; ++x) {
            std::uint32_t sum = 1u << 19;
            for (std::size_t t = 0; t < Taps; ++t) sum += in[t][x] * w[t];
            target[x] = static_cast<std::uint8_t>(sum >> 20);
        }
        target += width;
    }
}

template <std::size_t ch>
void FilterColumnsWith(const AxisFilter& columns, const std::uint8_t* in, std::uint16_t* out) {
    switch (columns.Taps) {
        case 2:
            FilterColumns<2, ch>(columns, in, out);
            break;
        case 3:
            FilterColumns<3, ch>(columns, in, out);
            break;
        default:
            FilterColumns<4, ch>(columns, in, out);
            break;
    }
}

// Each thread scales with its own scratch; the runs of alike lines are per thread too.
std::vector<int>& RunsScratch() {
    thread_local std::vector<int> runs;
    return runs;
}

void FilterColumnsOf(const AxisFilter& columns, int channels, const std::uint8_t* in, std::uint16_t* out) {
    if (channels == 3) {
        FilterColumnsWith<3>(columns, in, out);
    } else if (channels == 1) {
        FilterColumnsWith<1>(columns, in, out);
    } else {
        throw std::invalid_argument("scaling takes 1 or 3 channels");
    }
}

}  // namespace

int PrescaleFactor(int source, int target) {
    return std::max(1, target / std::max(1, source));
}

AxisFilter SharpAxis(int source, int target) {
    return BuildAxis(source, target, false);
}
AxisFilter SharpAxisHalved(int source, int target) {
    return BuildAxis(source, target, true);
}

void ScaleWith(const AxisFilter& columns, const AxisFilter& rows, int channels, const std::uint8_t* source,
               std::uint8_t* target, std::vector<std::uint16_t>& scratch) {
    const std::size_t inWidth = static_cast<std::size_t>(columns.Source) * static_cast<std::size_t>(channels);
    const std::size_t outWidth =
        static_cast<std::size_t>(columns.Target) * static_cast<std::size_t>(channels);
    const auto sourceRows = static_cast<std::size_t>(rows.Source);
    scratch.resize(outWidth * sourceRows);
    // The runs of alike lines, numbered in order; kept in the scratch's own memory so no frame
    // allocates.
    std::vector<int>& runOf = RunsScratch();
    runOf.resize(sourceRows);
    for (std::size_t y = 0; y < sourceRows; ++y) {
        const std::uint8_t* in = source + y * inWidth;
        std::uint16_t* out = scratch.data() + y * outWidth;
        // A VGA picture repeats its lines (each row is scanned twice, the border is all one
        // colour): a line like the one before is filtered once.
        if (y > 0 && std::equal(in, in + inWidth, in - inWidth)) {
            std::copy_n(out - outWidth, outWidth, out);
            runOf[y] = runOf[y - 1];
        } else {
            FilterColumnsOf(columns, channels, in, out);
            runOf[y] = y == 0 ? 0 : runOf[y - 1] + 1;
        }
    }
    switch (rows.Taps) {
        case 2:
            FilterRows<2>(rows, outWidth, scratch.data(), runOf.data(), target);
            break;
        case 3:
            FilterRows<3>(rows, outWidth, scratch.data(), runOf.data(), target);
            break;
        default:
            FilterRows<4>(rows, outWidth, scratch.data(), runOf.data(), target);
            break;
    }
}

FrameScaler::FrameScaler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
    : columns_(SharpAxis(sourceWidth, targetWidth)), rows_(SharpAxis(sourceHeight, targetHeight)) {}

void FrameScaler::ScaleRgb(const std::uint8_t* source, std::uint8_t* target, Scratch& scratch) const {
    ScaleWith(columns_, rows_, 3, source, target, scratch.Rows);
}

void FrameScaler::ScalePlane(const std::uint8_t* source, std::uint8_t* target, Scratch& scratch) const {
    ScaleWith(columns_, rows_, 1, source, target, scratch.Rows);
}

AxisFilter RepeatAxis(int source, int factor) {
    factor = std::max(1, factor);
    AxisFilter filter;
    filter.Source = source;
    filter.Target = source * factor;
    filter.Taps = 1;
    filter.Out.resize(static_cast<std::size_t>(filter.Target));
    for (int i = 0; i < filter.Target; ++i) {
        AxisTap& tap = filter.Out[static_cast<std::size_t>(i)];
        tap.First = i / factor;
        tap.Weights[0] = AxisTap::WeightSum;
    }
    return filter;
}

LineScaler::LineScaler(AxisFilter rows, std::size_t length, BlendKernel kernel)
    : rows_(std::move(rows)), length_(length), kernel_(kernel), store_(length * AxisTap::MaxTaps) {
    if (!BlendKernelRuns(kernel))
        throw std::invalid_argument("this build or processor cannot run the requested blend kernel");
}

namespace {

// The line store's slots hold composed source lines by their look, so that lines alike (the two
// scans of a row, all the border lines in the same colours) are composed once. An output line's
// taps are found or composed before any is read, and a new line takes the slot used longest ago
// among those this output line does not need.
class LineStore {
  public:
    LineStore(LineSource& source, std::vector<std::uint32_t>& store, std::size_t length)
        : source_(source), store_(store), length_(length) {
        held_.fill({-2, 0});  // no line looks like this
        lastUse_.fill(-1);
    }

    // The first `count` of lines, composed where the store does not hold them.
    BlendInputs Find(const std::array<int, AxisTap::MaxTaps>& lines, int count) {
        BlendInputs in{};
        std::array<bool, AxisTap::MaxTaps> needed{};
        std::array<int, AxisTap::MaxTaps> slotOf{};
        for (int i = 0; i < count; ++i) {
            const auto at = static_cast<std::size_t>(i);
            slotOf[at] = SlotHolding(source_.LookOf(lines[at]));
            if (slotOf[at] >= 0)
                needed[static_cast<std::size_t>(slotOf[at])] = true;
        }
        for (int i = 0; i < count; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const LineSource::Look look = source_.LookOf(lines[at]);
            if (slotOf[at] < 0)  // perhaps composed for an earlier tap of this line
                slotOf[at] = SlotHolding(look);
            if (slotOf[at] < 0) {
                std::size_t free = 0;
                int oldest = std::numeric_limits<int>::max();
                for (std::size_t slot = 0; slot < held_.size(); ++slot) {
                    if (!needed[slot] && lastUse_[slot] < oldest) {
                        oldest = lastUse_[slot];
                        free = slot;
                    }
                }
                source_.Compose(lines[at], store_.data() + free * length_);
                held_[free] = look;
                needed[free] = true;
                slotOf[at] = static_cast<int>(free);
            }
            const auto slot = static_cast<std::size_t>(slotOf[at]);
            lastUse_[slot] = lines[at];
            in[at] = store_.data() + slot * length_;
        }
        return in;
    }

  private:
    int SlotHolding(const LineSource::Look& look) const {
        for (std::size_t slot = 0; slot < held_.size(); ++slot) {
            if (held_[slot] == look)
                return static_cast<int>(slot);
        }
        return -1;
    }

    LineSource& source_;
    std::vector<std::uint32_t>& store_;
    std::size_t length_;
    std::array<LineSource::Look, AxisTap::MaxTaps> held_{};
    std::array<int, AxisTap::MaxTaps> lastUse_{};
};

}  // namespace

void LineScaler::Scale(LineSource& source, int first, int end, std::uint8_t* target, std::ptrdiff_t pitch) {
    LineStore store(source, store_, length_);
    const std::size_t rowBytes = length_ * sizeof(std::uint32_t);
    for (int y = first; y < end; ++y) {
        const AxisTap& tap = rows_.Out[static_cast<std::size_t>(y)];
        auto* out = reinterpret_cast<std::uint32_t*>(target + static_cast<std::ptrdiff_t>(y - first) * pitch);
        // The taps that count, and whether they all look the same.
        std::array<int, AxisTap::MaxTaps> lines{};
        BlendWeights weights{};
        int count = 0;
        bool same = true;
        for (int t = 0; t < rows_.Taps; ++t) {
            const std::uint16_t w = tap.Weights[static_cast<std::size_t>(t)];
            if (w == 0)
                continue;
            lines[static_cast<std::size_t>(count)] = tap.First + t;
            weights[static_cast<std::size_t>(count)] = w;
            if (count > 0 && source.LookOf(tap.First + t) != source.LookOf(lines[0]))
                same = false;
            ++count;
        }
        const BlendInputs in = store.Find(lines, same ? 1 : count);
        if (same) {
            std::memcpy(out, in[0], rowBytes);
        } else {
            BlendLines(in, weights, count, out, length_, kernel_);
        }
    }
}

}  // namespace intro::host
