// The sharp scaler's blend of weighted ARGB lines, a pixel at a time or by SSE2 or AVX2 steps; the
// kernel is chosen at run time.
#include <bit>
#include <stdexcept>

#include "host/picture/frame_scaler.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define INTRO_BLEND_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define INTRO_BLEND_AVX2 1
#endif

namespace intro::host {

namespace {

// Filter weights add up to a power of two no larger than 2^12, so that a weighted sum of 8-bit
// channels fits in 20 bits.
constexpr int WeightShift = std::countr_zero(static_cast<unsigned>(AxisTap::WeightSum));
static_assert((1 << WeightShift) == AxisTap::WeightSum && WeightShift <= 12);
constexpr int LaneBits = 21;

// An ARGB pixel's red, green and blue in three 21-bit lanes (blue lowest).
constexpr std::uint64_t Spread(std::uint32_t c) {
    return std::uint64_t{c & 0xFFu} | (std::uint64_t{(c >> 8) & 0xFFu} << LaneBits) |
           (std::uint64_t{(c >> 16) & 0xFFu} << (2 * LaneBits));
}
// Half a unit in each lane, so that the shift rounds to nearest.
constexpr std::uint64_t SpreadHalf =
    std::uint64_t{AxisTap::WeightSum / 2} *
    (1u | (std::uint64_t{1} << LaneBits) | (std::uint64_t{1} << (2 * LaneBits)));
// Weighted lanes back to an opaque ARGB pixel.
constexpr std::uint32_t Gather(std::uint64_t sum) {
    const auto lane = [sum](int n) {
        return static_cast<std::uint32_t>((sum >> (n * LaneBits + WeightShift)) & 0xFFu);
    };
    return 0xFF000000u | (lane(2) << 16) | (lane(1) << 8) | lane(0);
}

// Pixels x to length a pixel at a time: the three channels side by side in 21-bit lanes of one
// 64-bit word, so one multiply weighs all three; each lane holds at most 255 * WeightSum.
void BlendPlain(const BlendInputs& in, const BlendWeights& weights, int count, std::uint32_t* out,
                std::size_t x, std::size_t length) {
    for (; x < length; ++x) {
        std::uint64_t sum = SpreadHalf;
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
            sum += Spread(in[i][x]) * weights[i];
        out[x] = Gather(sum);
    }
}

#if defined(INTRO_BLEND_SSE2)
// Four pixels a step from x on, while four fit; returns where it stopped. The taps go in pairs:
// the bytes of two lines interleaved and widened to 16-bit words give (a, b) pairs per channel,
// and one multiply-add per pixel weighs both (products and sums stay below 2^20, well inside the
// 32-bit results); an odd tap out pairs with a zero weight. The same sums and the same rounding
// as the plain lanes, so the same bytes.
std::size_t BlendSse2(const BlendInputs& in, const BlendWeights& weights, int count, std::uint32_t* out,
                      std::size_t x, std::size_t length) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(AxisTap::WeightSum / 2);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i pairWeights[AxisTap::MaxTaps / 2] = {zero, zero};
    for (int p = 0; 2 * p < count; ++p) {
        const auto wa = weights[static_cast<std::size_t>(2 * p)];
        const auto wb = 2 * p + 1 < count ? weights[static_cast<std::size_t>(2 * p + 1)] : 0u;
        pairWeights[p] = _mm_set1_epi32(static_cast<int>(wa | (wb << 16)));
    }
    for (; x + 4 <= length; x += 4) {
        __m128i sum[4] = {half, half, half, half};  // a pixel's four channels each
        for (int p = 0; 2 * p < count; ++p) {
            const auto i = static_cast<std::size_t>(2 * p);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + x));
            const __m128i b =
                2 * p + 1 < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i + 1] + x)) : zero;
            const __m128i w = pairWeights[p];
            const __m128i low = _mm_unpacklo_epi8(a, b);
            const __m128i high = _mm_unpackhi_epi8(a, b);
            sum[0] = _mm_add_epi32(sum[0], _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), w));
            sum[1] = _mm_add_epi32(sum[1], _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), w));
            sum[2] = _mm_add_epi32(sum[2], _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), w));
            sum[3] = _mm_add_epi32(sum[3], _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), w));
        }
        for (auto& v : sum) v = _mm_srli_epi32(v, WeightShift);
        const __m128i packed =
            _mm_packus_epi16(_mm_packs_epi32(sum[0], sum[1]), _mm_packs_epi32(sum[2], sum[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(packed, opaque));
    }
    return x;
}
#endif

#if defined(INTRO_BLEND_AVX2)
// The SSE2 steps, eight pixels at a time: every instruction works within each 128-bit half, so
// each half is the four-pixel step on its own.
__attribute__((target("avx2"))) std::size_t BlendAvx2(const BlendInputs& in, const BlendWeights& weights,
                                                      int count, std::uint32_t* out, std::size_t x,
                                                      std::size_t length) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(AxisTap::WeightSum / 2);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    __m256i pairWeights[AxisTap::MaxTaps / 2] = {zero, zero};
    for (int p = 0; 2 * p < count; ++p) {
        const auto wa = weights[static_cast<std::size_t>(2 * p)];
        const auto wb = 2 * p + 1 < count ? weights[static_cast<std::size_t>(2 * p + 1)] : 0u;
        pairWeights[p] = _mm256_set1_epi32(static_cast<int>(wa | (wb << 16)));
    }
    for (; x + 8 <= length; x += 8) {
        __m256i sum[4] = {half, half, half, half};
        for (int p = 0; 2 * p < count; ++p) {
            const auto i = static_cast<std::size_t>(2 * p);
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[i] + x));
            const __m256i b = 2 * p + 1 < count
                                  ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[i + 1] + x))
                                  : zero;
            const __m256i w = pairWeights[p];
            const __m256i low = _mm256_unpacklo_epi8(a, b);
            const __m256i high = _mm256_unpackhi_epi8(a, b);
            sum[0] = _mm256_add_epi32(sum[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(low, zero), w));
            sum[1] = _mm256_add_epi32(sum[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(low, zero), w));
            sum[2] = _mm256_add_epi32(sum[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(high, zero), w));
            sum[3] = _mm256_add_epi32(sum[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(high, zero), w));
        }
        for (auto& v : sum) v = _mm256_srli_epi32(v, WeightShift);
        const __m256i packed =
            _mm256_packus_epi16(_mm256_packs_epi32(sum[0], sum[1]), _mm256_packs_epi32(sum[2], sum[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(packed, opaque));
    }
    return x;
}

bool ProcessorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

BlendKernel DetectBlendKernel() {
#if defined(INTRO_BLEND_AVX2)
    if (ProcessorHasAvx2())
        return BlendKernel::Avx2;
#endif
#if defined(INTRO_BLEND_SSE2)
    return BlendKernel::Sse2;
#else
    return BlendKernel::Plain;
#endif
}

}  // namespace

bool BlendKernelRuns(BlendKernel kernel) {
    switch (kernel) {
        case BlendKernel::Plain:
        case BlendKernel::Vector:
            return true;
        case BlendKernel::Sse2:
#if defined(INTRO_BLEND_SSE2)
            return true;
#else
            return false;
#endif
        case BlendKernel::Avx2: {
#if defined(INTRO_BLEND_AVX2) && defined(INTRO_BLEND_SSE2)
            static const bool runs = ProcessorHasAvx2();
            return runs;
#else
            return false;
#endif
        }
    }
    return false;
}

BlendKernel ChosenBlendKernel() {
    static const BlendKernel chosen = DetectBlendKernel();
    return chosen;
}

void BlendLines(const BlendInputs& in, const BlendWeights& weights, int count, std::uint32_t* out,
                std::size_t length, BlendKernel kernel) {
    if (kernel == BlendKernel::Vector) {
        kernel = ChosenBlendKernel();
    } else if (!BlendKernelRuns(kernel)) {
        throw std::invalid_argument("this build or processor cannot run the requested blend kernel");
    }
    std::size_t x = 0;
#if defined(INTRO_BLEND_AVX2) && defined(INTRO_BLEND_SSE2)
    if (kernel == BlendKernel::Avx2)
        x = BlendAvx2(in, weights, count, out, x, length);
#endif
#if defined(INTRO_BLEND_SSE2)
    if (kernel != BlendKernel::Plain)  // after the AVX2 steps, at most one
        x = BlendSse2(in, weights, count, out, x, length);
#endif
    BlendPlain(in, weights, count, out, x, length);
}

}  // namespace intro::host
