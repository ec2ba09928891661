#pragma once
// The rotozoomer: a 256x256 texture of the logo mapped onto a 320x200 buffer by a wrapping affine
// mapping in signed 32-bit 16.16 arithmetic, then handed to the wobble compositor as its logo layer.
#include <array>
#include <cstdint>
#include <vector>

#include "gfx/image.h"
#include "gfx/wobble.h"

namespace intro {

struct RotoState {
    std::uint32_t RotoAngle = 0;  // 12-bit angle
    std::int32_t RotoZoomSpeed = 0;
    std::int32_t RotoZoom = 0;
};

// Corners and steps of one rotozoom frame, in 16.16 fixed point.
struct RotoGeometry {
    std::array<std::array<std::int32_t, 2>, 3> RotoCorners{};  // (u, v) of top-left, top-right, bottom-left
    std::array<std::int32_t, 2> RotoPixelStep{};               // (du, dv) per pixel
    std::array<std::int32_t, 2> RotoLineStep{};                // (du, dv) per line
};

struct Rotozoomer {
    static constexpr int TextureBytes = 65536;
    std::vector<std::uint8_t> RotoTexture;  // texel (u, v) at v * 256 + u; empty until BuildRotoTexture
    std::vector<std::uint8_t> RotoBuffer;   // 320x200 texels
};

// Obtains the texture and the buffer, clears the texture and copies the logo's columns 0..255
// (each value times 16) into texture rows 28..227.
void BuildRotoTexture(Rotozoomer& roto, const IndexedImage& logoPicture);

// The corners and steps for an angle and a zoom.
RotoGeometry ComputeRotoGeometry(std::uint32_t angle, std::int32_t zoom);

// The ways of running the texture map; all give the same bytes.
enum class RotoMapKernel {
    Plain,     // a pixel at a time
    Vector,    // the fastest of the three below that this build and processor run
    Portable,  // eight pixels a step in the compiler's generic vector types (GCC and Clang)
    Avx2,      // texel numbers of sixteen pixels at once by AVX2, texels inserted into 16-byte stores
    Avx512,    // the same, with the texel numbers picked out by one AVX-512 VBMI byte permute
};

// Whether MapRotoTexture can run the kernel here (Plain and Vector always can).
bool RotoMapKernelRuns(RotoMapKernel kernel);

// The kernel that Vector stands for on this processor.
RotoMapKernel ChosenRotoMapKernel();

// Fills all of RotoBuffer from the texture by the frame's geometry. Throws std::logic_error when
// BuildRotoTexture has not been run, std::invalid_argument for a kernel that does not run here.
void MapRotoTexture(Rotozoomer& roto, const RotoGeometry& geometry,
                    RotoMapKernel kernel = RotoMapKernel::Vector);

// Fills RotoBuffer from the texture, and composes it with the wobbling text page into screen (the
// AVX2 and AVX-512 kernels do both in one pass). Throws as MapRotoTexture does.
void DrawRotozoomFrame(Rotozoomer& roto, const RotoState& state, const WobbleState& wobble,
                       const TextPage& page, std::uint8_t* screen,
                       RotoMapKernel kernel = RotoMapKernel::Vector);

}  // namespace intro
