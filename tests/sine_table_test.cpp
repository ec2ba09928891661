/*
 * Pins exact readings of Sine and Cosine around the quarter turns, then the sum, the extremes and
 * the flat bottom of the whole table.
 */
#include "gfx/sine_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace intro {
namespace {

struct ReadCase {
    const char* read;
    std::uint32_t angle;
    std::int32_t expected;
};

TEST(SineTable, ReadsAroundEveryQuarterTurn) {
    // Cosine(0) is 1023 but Sine(1024) is 1022, because the peak sits at entry 1025. The curve is
    // not symmetrical, so these values cannot be worked out from one another by mirroring.
    const ReadCase cases[] = {
        {"Sine", 0, 0},       {"Sine", 1, 1},          {"Sine", 2, 3},       {"Sine", 512, 723},
        {"Sine", 1023, 1022}, {"Sine", 1024, 1022},    {"Sine", 2048, 1},    {"Sine", 2049, 0},
        {"Sine", 2050, -2},   {"Sine", 3073, -1023},   {"Sine", 4095, -4},   {"Cosine", 0, 1023},
        {"Cosine", 1024, 0},  {"Cosine", 2048, -1023}, {"Cosine", 3072, -1}, {"Cosine", 4095, 1022},
    };
    for (const auto& c : cases) {
        const std::int32_t got = std::string_view(c.read) == "Sine" ? Sine(c.angle) : Cosine(c.angle);
        EXPECT_EQ(got, c.expected) << c.read << "(" << c.angle << ")";
    }
}

TEST(SineTable, WholeTableShape) {
    const auto& v = SineTable::Get().Values();
    EXPECT_EQ(std::accumulate(v.begin(), v.end(), std::int64_t{0}), 665710);
    EXPECT_EQ(*std::max_element(v.begin(), v.end()), 1023);
    EXPECT_EQ(*std::min_element(v.begin(), v.end()), -1023);
    EXPECT_EQ(std::count(v.begin(), v.end(), 1023), 1);
    EXPECT_EQ(v[1025], 1023);
    // The count and the loop together fix the flat bottom: 3101 - 3045 + 1 = 57, so no entry
    // outside that range holds -1023.
    EXPECT_EQ(std::count(v.begin(), v.end(), -1023), 57);
    for (int i = 3045; i <= 3101; ++i) EXPECT_EQ(v[static_cast<std::size_t>(i)], -1023) << "entry " << i;
}

}  // namespace
}  // namespace intro
