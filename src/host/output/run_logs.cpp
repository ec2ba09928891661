/*
 * Writes CSV rows through a buffer into a pending file and formats the two kinds of row. Open
 * comes first, Append collects rows and flushes them in large pieces, and Close either commits the
 * file or removes it and throws. A write error does not interrupt the run: it is held in failure_
 * until Close reports it.
 */
#include "host/output/run_logs.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdio>

#include "host/system/descriptor.h"
#include "platform/error.h"

namespace intro::host {

// The 24 columns stand in the order of TraceRow's format and arguments; a change to one needs the
// same change in the other two.
const char* const TraceHeader =
    "tick,order,row,TextTickCount,LastRowGroup,WobbleAmplitude,B1,B2,B3,B4,ClockFrameCount,EffectSelector,"
    "LogoViewOffset,PaletteWeightA,PaletteWeightB,RotoAngle,RotoZoomSpeed,RotoZoom,SlideLeftX,SlideRightX,"
    "CentreFadePhase,FadeStepCounter,TimerReloadCount,RetraceWait";
const char* const FrameLogHeader = "frame,tick,mix_tick,portions,screen_crc32,dac_crc32";

namespace {
constexpr std::size_t FlushAt = 1 << 16;

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    // The inner call with Z_NULL returns zlib's starting value for a checksum.
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}
}  // namespace

CsvFile::~CsvFile() = default;  // an unfinished file goes with pending_

void CsvFile::Open(const std::filesystem::path& path, const std::string& header) {
    path_ = path;
    failure_.clear();
    pending_.Create(path);
    // Needs the descriptor Create has just made. With it, a write to a full FIFO returns at once
    // instead of blocking the run.
    system::SetNonBlocking(pending_.Fd(), true);
    Append(header);
}

void CsvFile::Append(const std::string& row) {
    buffer_ += row;
    buffer_ += '\n';
    if (buffer_.size() >= FlushAt)
        Flush();
}

void CsvFile::Flush() {
    // After the first failure nothing more is written, yet the buffer is still emptied below, so a
    // long run does not pile up rows in memory.
    if (failure_.empty()) {
        try {
            WriteAll(pending_.Fd(), buffer_.data(), buffer_.size(), path_.string());
        } catch (const Error& e) {
            failure_ = e.what();
        }
    }
    buffer_.clear();
}

void CsvFile::Close() {
    // A log that was not asked for has no descriptor, so closing it does nothing.
    if (pending_.Fd() < 0)
        return;
    Flush();
    if (!failure_.empty()) {
        pending_.Remove();
        throw Error(failure_ + "; " + pending_.Unwritten());
    }
    pending_.Commit();
}

std::string TraceRow(const IntroState& s, const FrameTimerState& timer) {
    char row[400];
    const auto& b = s.Wobble.WobbleBasePhases;
    std::snprintf(
        row, sizeof row, "%" PRIu64 ",%d,%d,%d,%d,%d,%u,%u,%u,%u,%d,%d,%d,%d,%d,%u,%d,%d,%d,%d,%u,%d,%u,%d",
        timer.TicksRun, static_cast<int>(static_cast<std::int8_t>(s.Music.Order)),
        static_cast<int>(static_cast<std::int16_t>(s.Music.Row)), s.Tick.TextTickCount, s.Tick.LastRowGroup,
        s.Wobble.WobbleAmplitude, b[0], b[1], b[2], b[3], s.Tick.ClockFrameCount, s.Scenes.EffectSelector,
        s.Logo.LogoViewOffset, s.Palettes.PaletteWeightA, s.Palettes.PaletteWeightB, s.Roto.RotoAngle,
        s.Roto.RotoZoomSpeed, s.Roto.RotoZoom, s.Scenes.SlideLeftX, s.Scenes.SlideRightX,
        s.Scenes.CentreFadePhase, s.Scenes.FadeStepCounter, static_cast<unsigned>(timer.LastLoadedCount),
        timer.LastRetraceWait);
    return row;
}

std::string FrameLogRow(const FrameRecord& frame) {
    char row[160];
    std::snprintf(row, sizeof row, "%" PRId64 ",%" PRIu64 ",%" PRIu64 ",%d,%08x,%08x", frame.Frame,
                  frame.Tick, frame.MixTick, frame.Portions, Crc32(frame.Screen, ScreenBytes),
                  Crc32(frame.Dac->data(), PaletteBytes));
    return row;
}

}  // namespace intro::host
