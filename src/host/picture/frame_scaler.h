#pragma once
// Sharp scaling of a small picture to a large one, the way a VGA picture is shown on a modern
// screen: each source pixel is first blown up by a whole factor with nearest neighbour (the largest
// factor that does not pass the target, at least 1), and that picture is then scaled linearly to
// the target. Edges stay crisp, only the last partial pixel of each source pixel is blended.
//
// Everything is integer: an output sample is a weighted sum of at most four neighbouring source
// samples with weights that add up to 4096, the two axes are filtered one after the other, and the
// result is rounded once. The same input always gives the same output, byte for byte.
//
// Two ways in: FrameScaler scales a whole picture held in memory, both axes filtered (the captures
// and their PNGs); LineScaler filters only the lines, of pictures whose columns are already at the
// target's width and whose lines are composed on demand (the window).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace intro::host {

// The whole factor of the nearest-neighbour stage for one axis.
int PrescaleFactor(int source, int target);

// One output sample along one axis: weights for source samples First, First+1, ...
struct AxisTap {
    static constexpr int MaxTaps = 4;
    static constexpr int WeightSum = 4096;
    int First = 0;
    std::array<std::uint16_t, MaxTaps> Weights{};
};

struct AxisFilter {
    int Source = 0;
    int Target = 0;
    int Taps = 2;  // how many of each tap's weights may be non-zero (2 to 4)
    std::vector<AxisTap> Out;
};

// The sharp filter from source to target samples (both at least 4).
AxisFilter SharpAxis(int source, int target);
// The sharp filter to 2 * target samples, with each pair of outputs averaged into one: the chroma
// of a picture whose colour is kept at half resolution, centred between the two samples it covers.
// Throws std::invalid_argument when the target is so small that a pair spans more than four source
// samples.
AxisFilter SharpAxisHalved(int source, int target);

// Scales one picture size to another; holds its filters, so one scaler serves a whole run.
// Not thread-safe for a shared scratch: each thread passes its own Scratch.
class FrameScaler {
  public:
    FrameScaler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

    int SourceWidth() const { return columns_.Source; }
    int SourceHeight() const { return rows_.Source; }
    int TargetWidth() const { return columns_.Target; }
    int TargetHeight() const { return rows_.Target; }

    // Intermediate rows of one scaling, kept between calls so no frame allocates.
    struct Scratch {
        std::vector<std::uint16_t> Rows;
    };

    // Interleaved 8-bit RGB, 3 bytes a pixel, rows packed (the window and the PNG frames).
    void ScaleRgb(const std::uint8_t* source, std::uint8_t* target, Scratch& scratch) const;
    // One 8-bit plane.
    void ScalePlane(const std::uint8_t* source, std::uint8_t* target, Scratch& scratch) const;

    const AxisFilter& Columns() const { return columns_; }
    const AxisFilter& Rows() const { return rows_; }

  private:
    AxisFilter columns_;
    AxisFilter rows_;
};

// Scales one plane (or `channels` interleaved channels) through two axis filters. source holds
// columns.Source x rows.Source pixels, target columns.Target x rows.Target, rows packed.
void ScaleWith(const AxisFilter& columns, const AxisFilter& rows, int channels, const std::uint8_t* source,
               std::uint8_t* target, std::vector<std::uint16_t>& scratch);

// ---- Lines of ARGB pixels ----

// The ways of blending weighted lines; all give the same bytes.
enum class BlendKernel {
    Plain,   // a pixel at a time, its three channels in lanes of one 64-bit word
    Vector,  // the widest of the two below that this build and processor run, else Plain
    Sse2,    // four pixels a step (the rest a pixel at a time)
    Avx2,    // eight pixels a step (the rest by the SSE2 and plain steps)
};

// Whether BlendLines can run the kernel here (Plain and Vector always can).
bool BlendKernelRuns(BlendKernel kernel);
// The kernel that Vector stands for on this processor.
BlendKernel ChosenBlendKernel();

using BlendInputs = std::array<const std::uint32_t*, AxisTap::MaxTaps>;
using BlendWeights = std::array<std::uint32_t, AxisTap::MaxTaps>;

// out[x] = the weighted sum of in[0..count-1][x] for `length` ARGB pixels (count 1 to 4), each
// channel rounded to nearest, alpha opaque. The weights add up to at most AxisTap::WeightSum.
// Throws std::invalid_argument for a kernel that does not run here.
void BlendLines(const BlendInputs& in, const BlendWeights& weights, int count, std::uint32_t* out,
                std::size_t length, BlendKernel kernel = BlendKernel::Vector);

// Each of `source` samples repeated `factor` times (at least 1): nearest neighbour alone.
AxisFilter RepeatAxis(int source, int factor);

// The lines a LineScaler reads, composed when it asks for them.
class LineSource {
  public:
    // Lines of the same look hold the same pixels, so one of them is composed for all.
    using Look = std::pair<int, std::size_t>;
    virtual Look LookOf(int line) const = 0;
    // Source line `line` into out: the scaler's Length() pixels, opaque.
    virtual void Compose(int line, std::uint32_t* out) = 0;

  protected:
    ~LineSource() = default;
};

// Filters lines of ARGB pixels to a new number of lines: each output line is its taps' source
// lines blended, or a copy of them when they all look alike. The source lines are composed into a
// store of four, each once while it is needed. Not thread-safe: one scaler for each picture.
class LineScaler {
  public:
    LineScaler() = default;
    LineScaler(AxisFilter rows, std::size_t length, BlendKernel kernel = BlendKernel::Vector);

    const AxisFilter& Rows() const { return rows_; }
    std::size_t Length() const { return length_; }

    // The output lines from the first to the last whose taps weigh a source line for which
    // changed(line) is true, as [first, end); first >= end when there are none.
    template <class Changed>
    std::pair<int, int> Band(Changed changed) const {
        int first = rows_.Target;
        int end = 0;
        for (int y = 0; y < rows_.Target; ++y) {
            const AxisTap& tap = rows_.Out[static_cast<std::size_t>(y)];
            for (int t = 0; t < rows_.Taps; ++t) {
                if (tap.Weights[static_cast<std::size_t>(t)] != 0 && changed(tap.First + t)) {
                    first = std::min(first, y);
                    end = y + 1;
                }
            }
        }
        return {first, end};
    }

    // Output lines [first, end) into target, line `first` at target and each next one `pitch`
    // bytes on.
    void Scale(LineSource& source, int first, int end, std::uint8_t* target, std::ptrdiff_t pitch);

  private:
    AxisFilter rows_;
    std::size_t length_ = 0;
    BlendKernel kernel_ = BlendKernel::Vector;
    std::vector<std::uint32_t> store_;  // the composed source lines, four slots
};

}  // namespace intro::host
