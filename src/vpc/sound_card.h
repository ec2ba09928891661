#pragma once
// The sound card: a device of the virtual PC that plays a tracker module and tells the machine,
// by its own interrupt, when a new row of the song becomes audible. It renders the module one
// player tick at a time at 48 kHz stereo (16-bit, linear interpolation), in lockstep with virtual
// time: sample n belongs to the moment SampleTime(n) and is handed to the audio sink once the
// machine has reached that moment. Rendering runs ahead only as far as the next hand-over, which
// is enough to know where every row that falls before it begins. When not playing it outputs
// silence, so the sink sees one unbroken stream from virtual time 0.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "vpc/clock.h"
#include "vpc/device.h"

namespace intro::vpc {

class Machine;

// The song's order numbering for each entry of the player's order list: its index in the module's
// own order list (rawOrders, as read from the file) with the skip markers (254) left out. The
// player may have dropped skip markers from its copy of the list; any other difference between
// the two lists throws ModuleRejected.
std::vector<std::uint8_t> NumberOrders(std::span<const std::uint8_t> playerOrders,
                                       std::span<const std::uint8_t> rawOrders);

// The card's player could not take a module (the replay kit turns this into its load error).
class ModuleRejected : public std::runtime_error {
  public:
    explicit ModuleRejected(const std::string& reason) : std::runtime_error(reason) {}
};

class SoundCard final : public Device {
  public:
    static constexpr int SampleRate = static_cast<int>(vpc::SampleRate);  // stereo, 16-bit
    static constexpr int Irq = 5;  // the card's interrupt line on the PIC
    static constexpr int Channels = 2;
    // Samples are handed to the sink at least this often (5 ms), so a real-time host can keep its
    // audio queue short.
    static constexpr std::int64_t HandOverSamples = 240;

    // The song position of a row as the intro counts it.
    struct SongPosition {
        std::uint8_t Order = 0;  // index in the order list without skip markers
        std::uint16_t Row = 0;   // 0..63
    };

    explicit SoundCard(
        Machine& machine);  // does NOT attach itself; the host calls machine.AttachDevice(card)
    ~SoundCard() override;
    SoundCard(const SoundCard&) = delete;
    SoundCard& operator=(const SoundCard&) = delete;

    // Receives every rendered sample frame exactly once, in order (interleaved L,R int16), as
    // virtual time passes them.
    void SetAudioSink(std::function<void(std::span<const std::int16_t>)> sink);
    std::int64_t SamplesRendered() const { return handedOver_; }  // stereo frames handed to the sink

    // Card reset: playing stops, the module is dropped from the card's memory.
    void Reset();
    // Puts a module into the card's memory. rawOrders is the module's order list as read from the
    // file (markers included); the card numbers the orders from it. Throws ModuleRejected.
    void LoadModule(std::span<const std::uint8_t> file, std::span<const std::uint8_t> rawOrders);
    bool ModuleLoaded() const { return player_ != nullptr; }
    // Starts the song from its beginning. The card's timer gives the player its first tick one
    // tick period after the start, so the first row is heard a moment later.
    void StartPlaying();
    // Playing ends: all voices fall silent at once.
    void StopPlaying();
    bool Playing() const { return playing_; }

    // The row heard now: the last one whose first sample has been handed over. The interrupt
    // handler reads it.
    SongPosition AudiblePosition() const { return audible_; }
    // The sample at which that row began, and how many rows have been heard since the start.
    std::int64_t AudibleRowStart() const { return audibleStart_; }
    std::int64_t RowsHeard() const { return rowsHeard_; }
    // The player's own count of how often the song has gone back to its start.
    int SongLoops() const { return loops_; }

    Time NextEvent() const override { return nextEvent_; }
    // Hands over every sample that begins at or before now and raises the interrupt when a new
    // row has become audible. A host may call it at the end of a run to flush the last samples.
    void Service(Time now) override;

  private:
    struct RowStart {
        std::int64_t Sample = 0;
        SongPosition Position;
    };
    void HandOver(std::int64_t end);
    void RenderUntil(std::int64_t end);
    void RenderTick();
    void DropRendered();
    void Plan();

    Machine& machine_;
    std::function<void(std::span<const std::int16_t>)> sink_;
    void* player_ = nullptr;                  // the player's context (its module in card memory)
    std::vector<std::uint8_t> image_;         // the module file as it was loaded
    std::vector<std::uint8_t> orderNumbers_;  // player's order index -> the song's order number
    bool playing_ = false;
    bool songEnded_ = false;           // the player gave up (it never does for a sound module): silence
    bool firstTick_ = false;           // the next tick rendered is the song's first
    std::int64_t handedOver_ = 0;      // samples handed to the sink; sample handedOver_ is next
    std::int64_t renderedEnd_ = 0;     // samples rendered ahead end here (== handedOver_ when idle)
    std::vector<std::int16_t> ahead_;  // rendered, not yet handed over, from sample handedOver_
    std::size_t aheadHead_ = 0;        // index in ahead_ of sample handedOver_
    std::deque<RowStart> rows_;        // rows that begin in the rendered-ahead samples
    SongPosition audible_;
    std::int64_t audibleStart_ = -1;
    std::int64_t rowsHeard_ = 0;
    int loops_ = 0;
    Time nextEvent_ = 0;
    std::array<std::int16_t, 2 * HandOverSamples> silence_{};
};

}  // namespace intro::vpc
