#include "host/window/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/error.h"

namespace intro::host {

std::int64_t HostNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SdlAudioOutput::~SdlAudioOutput() {
    Close();
}

void SdlAudioOutput::Open() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        throw Error(SDL_GetError());
    SDL_AudioSpec wanted{};
    wanted.freq = SampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = Channels;
    wanted.samples = 1024;  // 21.3 ms a period
    wanted.callback = &SdlAudioOutput::Callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // Rate, format and channels are fixed (SDL converts if the device differs); only the period
    // may be what the device prefers.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device_ == 0) {
        const std::string reason = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw Error(reason);
    }
    period_ = std::clamp<std::int64_t>(obtained.samples, 64, RingSamples / 8);
    clock_ = DeviceSampleClock(period_, SampleRate);
}

void SdlAudioOutput::Start(std::int64_t first) {
    if (device_ == 0)
        return;
    SDL_PauseAudioDevice(device_, 1);  // the callback is not running once this returns
    next_ = first;
    writtenEnd_.store(first, std::memory_order_release);
    taken_.store(first, std::memory_order_release);
    {
        const std::lock_guard lock(clockMutex_);
        clock_.Restart(first);
    }
    // At the run's start the stream begins in silence; later in the stream the device waits for
    // its first period, so that what it plays first is the stream's sample `first`.
    startOnWrite_ = first > 0;
    if (!startOnWrite_)
        SDL_PauseAudioDevice(device_, 0);
}

void SdlAudioOutput::Pause() {
    startOnWrite_ = false;
    if (device_ != 0)
        SDL_PauseAudioDevice(device_, 1);
}

void SdlAudioOutput::Resume(std::int64_t from) {
    if (device_ == 0)
        return;
    SDL_PauseAudioDevice(device_, 1);
    startOnWrite_ = false;
    // The ring still holds the samples from `from` on: the machine writes less than a ring ahead
    // of what the device has taken.
    taken_.store(from, std::memory_order_release);
    {
        const std::lock_guard lock(clockMutex_);
        clock_.Restart(from);
    }
    SDL_PauseAudioDevice(device_, 0);
}

void SdlAudioOutput::Close() {
    if (device_ == 0)
        return;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudioOutput::Write(std::span<const std::int16_t> interleaved) {
    const auto count = static_cast<std::int64_t>(interleaved.size() / Channels);
    const std::int64_t first = next_;
    next_ += count;
    // Places the device has already passed are lost; places a whole ring ahead would overwrite
    // samples still to be played (the machine never runs that far ahead, but a device that has
    // stopped taking samples is not waited for).
    const std::int64_t taken = taken_.load(std::memory_order_acquire);
    const std::int64_t from = std::max(first, taken);
    const std::int64_t to = std::min(next_, taken + RingSamples);
    lateDropped_ += std::max<std::int64_t>(0, std::min(next_, taken) - first);
    if (to > from)
        CopyIntoRing(interleaved.data() + (from - first) * Channels, from, to - from);
    if (to > from)
        writtenEnd_.store(to, std::memory_order_release);
    if (startOnWrite_ && to >= taken + period_) {
        startOnWrite_ = false;
        SDL_PauseAudioDevice(device_, 0);
    }
}

// The ring's places for stream samples [first, first + count) in at most two runs (count is at
// most a ring), each copied whole.
void SdlAudioOutput::CopyIntoRing(const std::int16_t* samples, std::int64_t first, std::int64_t count) {
    const std::int64_t start = first % RingSamples;
    const std::int64_t head = std::min(count, RingSamples - start);
    std::memcpy(ring_.data() + start * Channels, samples,
                static_cast<std::size_t>(head * Channels) * sizeof(std::int16_t));
    std::memcpy(ring_.data(), samples + head * Channels,
                static_cast<std::size_t>((count - head) * Channels) * sizeof(std::int16_t));
}

void SdlAudioOutput::CopyFromRing(std::int64_t first, std::int64_t count, std::int16_t* out) const {
    const std::int64_t start = first % RingSamples;
    const std::int64_t head = std::min(count, RingSamples - start);
    std::memcpy(out, ring_.data() + start * Channels,
                static_cast<std::size_t>(head * Channels) * sizeof(std::int16_t));
    std::memcpy(out + head * Channels, ring_.data(),
                static_cast<std::size_t>((count - head) * Channels) * sizeof(std::int16_t));
}

void SdlAudioOutput::Callback(void* self, std::uint8_t* stream, int length) {
    auto* output = static_cast<SdlAudioOutput*>(self);
    const std::int64_t samples = length / static_cast<int>(Channels * sizeof(std::int16_t));
    output->Fill(reinterpret_cast<std::int16_t*>(stream), samples);
}

// Runs on SDL's audio thread.
void SdlAudioOutput::Fill(std::int16_t* out, std::int64_t samples) {
    const std::int64_t first = taken_.load(std::memory_order_relaxed);
    const std::int64_t written = writtenEnd_.load(std::memory_order_acquire);
    // Samples from `first` up to `written` are in the ring. The machine writes only places at or
    // above `written`, and less than a ring ahead of `first`, so none of these is overwritten now.
    const std::int64_t ready = std::clamp<std::int64_t>(written - first, 0, samples);
    CopyFromRing(first, ready, out);
    std::memset(out + ready * Channels, 0,
                static_cast<std::size_t>((samples - ready) * Channels) * sizeof(std::int16_t));
    taken_.store(first + samples, std::memory_order_release);
    const std::int64_t now = HostNanoseconds();
    const std::lock_guard lock(clockMutex_);
    clock_.OnCallback(first + samples, now);
}

std::int64_t SdlAudioOutput::HeardSample(std::int64_t hostNs) {
    const std::lock_guard lock(clockMutex_);
    return clock_.HeardAt(hostNs);
}

}  // namespace intro::host
