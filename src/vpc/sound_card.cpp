/*
 * Plays a tracker module through libxmp in step with virtual time and raises the card's interrupt
 * when a row becomes audible. Loading leaves a libxmp context and a table of order numbers; once
 * playing, RenderTick appends samples to ahead_ and row starts to rows_. Service passes on the
 * samples that are due, moves the audible position and lets Plan render far enough to name the
 * next event. All positions are on one sample count that a reset does not restart, and between
 * calls handedOver_ is never beyond renderedEnd_.
 */
#include "vpc/sound_card.h"

#include <xmp.h>

#include <algorithm>
#include <utility>

#include "vpc/machine.h"

namespace intro::vpc {

namespace {

constexpr std::uint8_t SkipMarker = 254;  // "+++" in the order list: passed over, takes no number
constexpr std::int64_t BytesPerFrame = SoundCard::Channels * 2;
// The player renders a tick of at most a few thousand samples; a tick it reports as empty, or a
// song it says has ended, leaves the card silent instead of spinning.

xmp_context Context(void* player) {
    return static_cast<xmp_context>(player);
}

}  // namespace

std::vector<std::uint8_t> NumberOrders(std::span<const std::uint8_t> playerOrders,
                                       std::span<const std::uint8_t> rawOrders) {
    // Walks both lists in step. With raw orders 5, 254, 7 and player orders 5, 7 the marker is
    // passed over and the numbers are 0, 1. If the player kept the marker, it matches itself,
    // takes the number of the entry after it and the result is 0, 1, 1.
    std::vector<std::uint8_t> numbers(playerOrders.size());
    std::size_t i = 0;
    std::uint8_t counted = 0;  // entries before rawOrders[i] that are not skip markers
    for (std::size_t j = 0; j < playerOrders.size(); ++j) {
        while (i < rawOrders.size() && rawOrders[i] != playerOrders[j] && rawOrders[i] == SkipMarker) ++i;
        if (i == rawOrders.size() || rawOrders[i] != playerOrders[j]) {
            throw ModuleRejected("the player read an order list that differs from the file's at entry " +
                                 std::to_string(j));
        }
        numbers[j] = counted;
        if (rawOrders[i] != SkipMarker)
            counted = static_cast<std::uint8_t>(counted + 1);
        ++i;
    }
    return numbers;
}

SoundCard::SoundCard(Machine& machine) : machine_(machine) {
    // Even an idle card needs a first event, so that silence flows from sample 0.
    Plan();
}

SoundCard::~SoundCard() {
    // Does not go through StopPlaying, which would still call the sink and the machine. libxmp
    // wants the player ended before the module is released and the context freed.
    if (player_ != nullptr) {
        if (playing_)
            xmp_end_player(Context(player_));
        xmp_release_module(Context(player_));
        xmp_free_context(Context(player_));
    }
}

void SoundCard::SetAudioSink(std::function<void(std::span<const std::int16_t>)> sink) {
    sink_ = std::move(sink);
}

void SoundCard::Reset() {
    // Must come first: it hands over what is due, and for that it may still render from player_.
    StopPlaying();
    if (player_ != nullptr) {
        xmp_release_module(Context(player_));
        xmp_free_context(Context(player_));
        player_ = nullptr;
    }
    image_.clear();
    orderNumbers_.clear();
    audible_ = SongPosition{};
    audibleStart_ = -1;
    rowsHeard_ = 0;
    loops_ = 0;
}

void SoundCard::LoadModule(std::span<const std::uint8_t> file, std::span<const std::uint8_t> rawOrders) {
    // The old module goes before the new one is tried, so a rejected file leaves the card empty.
    // player_ is set only at the very end, once nothing can throw.
    Reset();
    xmp_context ctx = xmp_create_context();
    if (ctx == nullptr)
        throw ModuleRejected("the sound card's player could not be set up (out of memory)");
    image_.assign(file.begin(), file.end());
    const int result = xmp_load_module_from_memory(ctx, image_.data(), static_cast<long>(image_.size()));
    if (result != 0) {
        xmp_free_context(ctx);
        image_.clear();
        switch (-result) {
            case XMP_ERROR_FORMAT:
                throw ModuleRejected("the player does not recognise it as a module");
            case XMP_ERROR_SYSTEM:
                throw ModuleRejected("there is not enough memory for its samples");
            default:
                throw ModuleRejected("the player could not read it (damaged data)");
        }
    }
    xmp_module_info info{};
    xmp_get_module_info(ctx, &info);
    std::span<const std::uint8_t> playerOrders;
    if (info.mod != nullptr && info.mod->len > 0) {
        playerOrders = std::span<const std::uint8_t>(info.mod->xxo, static_cast<std::size_t>(info.mod->len));
    }
    try {
        if (playerOrders.empty())
            throw ModuleRejected("the player found no orders in it");
        orderNumbers_ = NumberOrders(playerOrders, rawOrders);
    } catch (...) {
        // ctx is not yet owned by the card, so it is released here before the exception travels
        // on.
        xmp_release_module(ctx);
        xmp_free_context(ctx);
        image_.clear();
        throw;
    }
    player_ = ctx;
}

void SoundCard::StartPlaying() {
    if (player_ == nullptr)
        throw std::logic_error("the sound card has no module to play");
    StopPlaying();
    Service(machine_.Now());  // silence up to this moment
    if (xmp_start_player(Context(player_), SampleRate, 0) != 0) {
        throw std::runtime_error("the sound card's player could not start");
    }
    // libxmp accepts the interpolation setting only while a player is running, hence after
    // xmp_start_player.
    xmp_set_player(Context(player_), XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    playing_ = true;
    songEnded_ = false;
    firstTick_ = true;
    // The song's samples are numbered from the next one due; Plan then renders the first ticks
    // from there.
    renderedEnd_ = handedOver_;
    Plan();
    machine_.Reschedule();
}

void SoundCard::StopPlaying() {
    if (!playing_)
        return;
    // Needs the player still running, as Service may have to render up to now. Only then is the
    // player ended and the unheard remainder dropped.
    Service(machine_.Now());  // what was heard up to this moment
    xmp_end_player(Context(player_));
    playing_ = false;
    DropRendered();
    Plan();
    machine_.Reschedule();
}

void SoundCard::DropRendered() {
    ahead_.clear();
    aheadHead_ = 0;
    rows_.clear();
    renderedEnd_ = handedOver_;
}

void SoundCard::Service(Time now) {
    const std::int64_t end = SamplesBeginningBy(now);
    if (end > handedOver_) {
        // Plan has usually rendered this far already; a call later than the planned event needs
        // more.
        RenderUntil(end);
        bool newRow = false;
        // Several rows may have begun since the last call. Each is counted, but only the last
        // stays in audible_, and one interrupt is raised for them all, after their samples have
        // reached the sink.
        while (!rows_.empty() && rows_.front().Sample < end) {
            audible_ = rows_.front().Position;
            audibleStart_ = rows_.front().Sample;
            ++rowsHeard_;
            rows_.pop_front();
            newRow = true;
        }
        HandOver(end);
        if (newRow)
            machine_.RaiseIrq(Irq);
    }
    Plan();
}

void SoundCard::Plan() {
    // The next hand-over; every row that begins before it is known once it has been rendered.
    const std::int64_t handOverSample = handedOver_ + HandOverSamples - 1;
    // The end is exclusive, hence the + 1. With handedOver_ at 0 the hand-over falls on sample
    // 239; a row starting at sample 100 brings the event forward to 100, and after those 101
    // samples the next hand-over is planned for sample 340.
    RenderUntil(handOverSample + 1);
    Time next = SampleTime(handOverSample);
    if (!rows_.empty())
        next = std::min(next, SampleTime(rows_.front().Sample));
    nextEvent_ = next;
}

void SoundCard::RenderUntil(std::int64_t end) {
    while (playing_ && !songEnded_ && renderedEnd_ < end) RenderTick();
}

void SoundCard::RenderTick() {
    xmp_context ctx = Context(player_);
    if (xmp_play_frame(ctx) != 0) {
        songEnded_ = true;
        return;
    }
    xmp_frame_info info{};
    xmp_get_frame_info(ctx, &info);
    // buffer_size is in bytes: 3840 bytes are 960 stereo frames, or 1920 values in ahead_.
    const std::int64_t frames = info.buffer_size / BytesPerFrame;
    if (frames <= 0 || info.buffer == nullptr) {
        songEnded_ = true;
        return;
    }
    const auto samples = static_cast<std::size_t>(frames * Channels);
    if (firstTick_) {
        // The card's timer first fires one tick period after the start: that long stays silent
        // (test SoundCard.RaisesItsInterruptAtTheFirstSampleOfEveryRowWithTheSongsOrderNumbers).
        ahead_.insert(ahead_.end(), samples, 0);
        renderedEnd_ += frames;
        firstTick_ = false;
    }
    // Tick 0 of a row marks its start. The position is taken before renderedEnd_ grows, so it
    // names the tick's first sample: a song started at sample 5000 with ticks of 960 frames has
    // its first row at 5960, after the silent tick.
    if (info.frame == 0) {
        const auto pos = static_cast<std::size_t>(std::max(info.pos, 0));
        const std::uint8_t order = pos < orderNumbers_.size() ? orderNumbers_[pos] : 0;
        rows_.push_back(RowStart{renderedEnd_, SongPosition{order, static_cast<std::uint16_t>(info.row)}});
    }
    const auto* data = static_cast<const std::int16_t*>(info.buffer);
    // Copied because libxmp reuses its buffer for the next tick.
    ahead_.insert(ahead_.end(), data, data + samples);
    renderedEnd_ += frames;
    // Updated on rendering, so it can run slightly ahead of what has been heard.
    loops_ = info.loop_count;
}

void SoundCard::HandOver(std::int64_t end) {
    // Rendered samples first, then silence for whatever lies beyond them (idle, or the song ended).
    const std::int64_t fromAhead = std::min(end, renderedEnd_) - handedOver_;
    if (fromAhead > 0) {
        const auto count = static_cast<std::size_t>(fromAhead * Channels);
        if (sink_)
            sink_(std::span<const std::int16_t>(ahead_.data() + aheadHead_, count));
        aheadHead_ += count;
        handedOver_ += fromAhead;
        if (aheadHead_ == ahead_.size()) {
            ahead_.clear();
            // Compacting only when at least half is spent means no more values are moved than are
            // discarded, which keeps the cost per sample constant on average.
            aheadHead_ = 0;
        } else if (aheadHead_ >= ahead_.size() / 2) {
            ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(aheadHead_));
            aheadHead_ = 0;
        }
    }
    while (handedOver_ < end) {
        // silence_ holds 240 frames, so a gap of 600 goes out as 240, 240 and 120.
        const std::int64_t n = std::min<std::int64_t>(end - handedOver_, HandOverSamples);
        if (sink_)
            sink_(std::span<const std::int16_t>(silence_.data(), static_cast<std::size_t>(n * Channels)));
        handedOver_ += n;
    }
    // Silence may have passed the rendered end; ahead_ is empty then, and the two counts must meet
    // again.
    renderedEnd_ = std::max(renderedEnd_, handedOver_);
}

}  // namespace intro::vpc
