#pragma once
// "zevivova.s3m", the intro's soundtrack, composed in zevivova.cpp.
#include "s3m_writer.h"

namespace intro::soundtrack {

// Speed 3 at tempo 131: a row lasts 3 * 2.5 / 131 s = 57.25 ms, within half a percent of the
// four video frames (57.07 ms) that the intro's internal clock gives a row.
constexpr std::uint8_t Speed = 3;
constexpr std::uint8_t Tempo = 131;
constexpr int OrderCount = 34;
constexpr int ChannelCount = 15;

s3m::Module Compose();

}  // namespace intro::soundtrack
