#pragma once
// The real-time host's sound output: the sound card's stream played through an SDL2 audio device.
//
// The stream is numbered from sample 0 (virtual time 0), and so is the device: sample n of the
// stream is played as the device's n-th sample. A ring keyed by that number sits between the two:
// the machine writes samples as virtual time passes them, the device's callback takes the ones it
// is due to play. A sample that arrives after the device has gone past its place is dropped (the
// machine was stalled and is catching up), and a place the machine has not filled yet plays as
// silence, so the device's sample clock is never held back by the machine and the picture can
// follow it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "host/run/realtime_clock.h"
#include "vpc/sound_card.h"

namespace intro::host {

class SdlAudioOutput {
  public:
    static constexpr int SampleRate = vpc::SoundCard::SampleRate;
    static constexpr int Channels = vpc::SoundCard::Channels;
    static constexpr std::int64_t RingSamples = 16384;  // about a third of a second

    SdlAudioOutput() = default;
    ~SdlAudioOutput();
    SdlAudioOutput(const SdlAudioOutput&) = delete;
    SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

    // Opens the default output, paused. Throws Error with a readable reason when there is none.
    void Open();
    bool IsOpen() const { return device_ != 0; }
    // Lets the device begin with the stream's sample `first` (0: the run's start; later: a run the
    // viewer shows from a later moment).
    void Start(std::int64_t first = 0);
    // The viewer's pause: the device stops; Resume lets it go on with the stream's sample `from`,
    // which the machine has already written.
    void Pause();
    void Resume(std::int64_t from);
    void Close();
    std::uint32_t DeviceId() const { return device_; }

    // The next samples of the stream (interleaved left, right).
    void Write(std::span<const std::int16_t> interleaved);

    // The stream sample heard at host time hostNs (never less than an earlier answer).
    std::int64_t HeardSample(std::int64_t hostNs);
    // How far ahead of the heard sample the machine must run so that the device never waits
    // for samples: two device periods, one hand-over of the card and a margin for the host's
    // own pauses (a presentation waiting for the display's vertical blank).
    std::int64_t LeadSamples() const {
        return 2 * period_ + vpc::SoundCard::HandOverSamples + SampleRate / 50;
    }

    std::int64_t LateSamplesDropped() const { return lateDropped_; }

  private:
    static void Callback(void* self, std::uint8_t* stream, int length);
    void Fill(std::int16_t* out, std::int64_t samples);
    void CopyIntoRing(const std::int16_t* samples, std::int64_t first, std::int64_t count);
    void CopyFromRing(std::int64_t first, std::int64_t count, std::int16_t* out) const;

    std::uint32_t device_ = 0;
    std::int64_t period_ = 512;
    std::vector<std::int16_t> ring_ = std::vector<std::int16_t>(RingSamples * Channels);
    std::int64_t next_ = 0;                    // the machine's next stream sample
    std::atomic<std::int64_t> writtenEnd_{0};  // samples below this are in the ring
    std::atomic<std::int64_t> taken_{0};       // samples the callback has taken
    std::int64_t lateDropped_ = 0;
    bool startOnWrite_ = false;  // the device starts once its first period has been written
    std::mutex clockMutex_;
    DeviceSampleClock clock_{512, SampleRate};  // guarded by clockMutex_
};

// Host time in nanoseconds on the monotonic clock.
std::int64_t HostNanoseconds();

}  // namespace intro::host
