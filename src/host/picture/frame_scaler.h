#pragma once
// Sharp scaling of a small picture to a large one, the way a VGA picture is shown on a modern
// screen: each source pixel is first blown up by a whole factor with nearest neighbour (the largest
// factor that does not pass the target, at least 1), and that picture is then scaled linearly to
// the target. Edges stay crisp, only the last partial pixel of each source pixel is blended.
//
// Everything is integer: an output sample is a weighted sum of at most four neighbouring source
// samples with weights that add up to 4096, the two axes are filtered one after the other, and the
// result is rounded once. The same input always gives the same output, byte for byte.
#include <array>
#include <cstdint>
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

}  // namespace intro::host
