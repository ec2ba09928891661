// The window's refresh plan against a simulated display: which VGA refreshes are shown, dropped
// and shown again per minute at the common display rates, with presents that return late by the
// scheduler's whims.
#include "host/run/refresh_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/realtime_pacer.h"
#include "host/run/run.h"

namespace intro::host {
namespace {

constexpr std::int64_t NsPerSecond = 1'000'000'000;
// The window chooses a refresh this long before the display refresh it is presented at, to draw it.
constexpr std::int64_t DrawMarginNs = 4'000'000;

vpc::Time NsToTime(std::int64_t ns) {
    constexpr std::int64_t PerMillisecond = vpc::UnitsPerSecond / 1000;
    return (ns / 1'000'000) * PerMillisecond + (ns % 1'000'000) * PerMillisecond / 1'000'000;
}

// A present's lateness after the display's refresh: 0 to 3 ms, from a fixed pseudo-random series.
class Lateness {
  public:
    std::int64_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::int64_t>((state_ >> 33) % 3'000'000);
    }

  private:
    std::uint64_t state_ = 12345;
};

struct Minute {
    std::vector<std::int64_t> Shown;  // the refresh each display refresh showed
    // Per refresh from the first shown to the last: how often it was shown.
    std::map<std::int64_t, int> Times;
    int Dropped = 0;
    int Repeats = 0;            // presents of a refresh already shown
    int LongestDropRun = 0;     // refreshes not shown in a row
    std::vector<int> DropGaps;  // refreshes between two dropped ones
};

Minute Tally(const std::vector<std::int64_t>& shown) {
    Minute m;
    m.Shown = shown;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        ++m.Times[shown[i]];
        if (i > 0 && shown[i] == shown[i - 1])
            ++m.Repeats;
    }
    std::int64_t lastDrop = -1;
    for (std::int64_t n = shown.front(); n <= shown.back(); ++n) {
        if (m.Times.count(n) != 0)
            continue;
        ++m.Dropped;
        int run = 1;
        while (m.Times.count(n + run) == 0 && n + run <= shown.back()) ++run;
        m.LongestDropRun = std::max(m.LongestDropRun, run);
        if (lastDrop >= 0)
            m.DropGaps.push_back(static_cast<int>(n - lastDrop));
        lastDrop = n;
    }
    return m;
}

// A minute of a display at `hz` whose presents return late: at each of its refreshes the window
// presents what the plan chooses. fitted: the choice goes by the display clock fitted to the
// returns; otherwise by the moment the last present returned plus one period.
Minute FixedDisplay(int hz, bool fitted) {
    const std::int64_t period = NsPerSecond / hz;
    const PresentPolicy policy = ChoosePresentPolicy(period, false);
    DisplayClock clock(period);
    Lateness late;
    std::vector<std::int64_t> shown;
    const std::int64_t start = 2 * NsPerSecond + 1'234'567;  // the display's phase against the VGA
    std::int64_t returned = start;
    clock.Observe(returned);
    std::int64_t first = -1;
    for (std::int64_t k = 1; k <= 60 * hz; ++k) {
        const std::int64_t refreshNs = start + k * NsPerSecond / hz;  // the display's true clock
        const std::int64_t expected = fitted ? clock.NextRefreshAfter(returned) : returned + period;
        std::int64_t n = 0;
        if (policy == PresentPolicy::Locked) {
            // The run follows the display: each refresh of it is one of the VGA's.
            if (first < 0)
                first = NewestFinishedRefresh(NsToTime(expected - DrawMarginNs));
            n = first + k - 1;
        } else {
            n = NewestFinishedRefresh(NsToTime(expected - DrawMarginNs));
        }
        shown.push_back(n);
        returned = refreshNs + late.Next();
        clock.Observe(returned);
    }
    return Tally(shown);
}

// A variable-refresh display: each refresh is presented as it is finished, the present returning
// up to 3 ms later.
Minute VariableDisplay() {
    Lateness late;
    std::vector<std::int64_t> shown;
    for (std::int64_t n = 10; n < 10 + 4205; ++n) {
        const vpc::Time finished = n * vpc::FrameTime + RefreshFinishedAfter;
        const std::int64_t finishedNs = finished / (vpc::UnitsPerSecond / 1000) * 1'000'000 + 1'000'000;
        shown.push_back(NewestFinishedRefresh(NsToTime(finishedNs + late.Next() / 10)));
    }
    return Tally(shown);
}

std::string Row(const std::string& display, const Minute& m) {
    std::ostringstream row;
    int most = 0;
    for (const auto& [n, times] : m.Times) most = std::max(most, times);
    row << "| " << std::left << std::setw(24) << display << " | " << std::right << std::setw(5)
        << m.Times.size() << " | " << std::setw(5) << m.Dropped << " | " << std::setw(5) << m.Repeats << " | "
        << std::setw(4) << most << " | " << std::setw(4) << m.LongestDropRun << " |\n";
    return row.str();
}

TEST(RefreshPlan, PoliciesForDisplays) {
    EXPECT_EQ(ChoosePresentPolicy(NsPerSecond / 60, false), PresentPolicy::Newest);
    EXPECT_EQ(ChoosePresentPolicy(NsPerSecond / 70, false), PresentPolicy::Locked);
    EXPECT_EQ(ChoosePresentPolicy(2 * NsPerSecond / 141, false), PresentPolicy::Locked);  // 70.5 Hz
    EXPECT_EQ(ChoosePresentPolicy(NsPerSecond / 71, false), PresentPolicy::Newest);
    EXPECT_EQ(ChoosePresentPolicy(NsPerSecond / 72, false), PresentPolicy::Newest);
    EXPECT_EQ(ChoosePresentPolicy(NsPerSecond / 144, true), PresentPolicy::EachRefresh);
    EXPECT_EQ(ChoosePresentPolicy(0, false), PresentPolicy::Newest);
    // Refresh 0 is finished when its last border line has been scanned.
    EXPECT_EQ(NewestFinishedRefresh(RefreshFinishedAfter - 1), -1);
    EXPECT_EQ(NewestFinishedRefresh(RefreshFinishedAfter), 0);
    EXPECT_EQ(NewestFinishedRefresh(RefreshFinishedAfter + 3 * vpc::FrameTime), 3);
}

// One minute at each rate: the table, and the rules each row must keep.
TEST(RefreshPlan, AMinuteAtCommonDisplayRates) {
    std::string table =
        "| display                  | shown | dropped | repeats | most | drop run |\n"
        "|--------------------------|-------|---------|---------|------|----------|\n";
    const Minute at60 = FixedDisplay(60, true);
    table += Row("60 Hz", at60);
    // One refresh in seven is not shown, spread evenly, never two in a row, none twice.
    EXPECT_NEAR(at60.Dropped, 605, 3);
    EXPECT_EQ(at60.Repeats, 0);
    EXPECT_EQ(at60.LongestDropRun, 1);
    for (const int gap : at60.DropGaps) EXPECT_TRUE(gap == 6 || gap == 7) << gap;

    const Minute at70 = FixedDisplay(70, true);
    table += Row("70 Hz (locked)", at70);
    EXPECT_EQ(at70.Dropped, 0);
    EXPECT_EQ(at70.Repeats, 0);
    EXPECT_EQ(at70.Times.size(), 4200u);

    const Minute at75 = FixedDisplay(75, true);
    table += Row("75 Hz", at75);
    EXPECT_EQ(at75.Dropped, 0);
    EXPECT_NEAR(at75.Repeats, 295, 3);
    for (const auto& [n, times] : at75.Times) EXPECT_LE(times, 2) << n;

    for (const int hz : {120, 144}) {
        const Minute m = FixedDisplay(hz, true);
        table += Row(std::to_string(hz) + " Hz", m);
        EXPECT_EQ(m.Dropped, 0) << hz;
        // Each refresh shown as often as the rates allow: 1 or 2 times at 120 Hz, 2 or 3 at 144.
        for (const auto& [n, times] : m.Times) {
            if (n == m.Shown.front() || n == m.Shown.back())
                continue;  // the minute's ends cut into them
            EXPECT_GE(times, hz / 70) << hz;
            EXPECT_LE(times, hz / 70 + 1) << hz;
        }
    }

    const Minute vrr = VariableDisplay();
    table += Row("variable refresh", vrr);
    EXPECT_EQ(vrr.Dropped, 0);
    EXPECT_EQ(vrr.Repeats, 0);

    // Without the fitted clock the same 60 Hz display shows some refreshes twice, as the
    // presents' returns wander.
    const Minute naive = FixedDisplay(60, false);
    table += Row("60 Hz, by the returns", naive);
    EXPECT_GT(naive.Repeats, 0);
    std::cout << table;
}

// The fitted clock stays on the display's refresh times through late returns and starts again
// after a gap.
TEST(RefreshPlan, DisplayClockFitsTheDisplaysRefreshes) {
    const std::int64_t period = NsPerSecond / 60;
    DisplayClock clock(period);
    Lateness late;
    const std::int64_t start = 5 * NsPerSecond;
    std::int64_t worst = 0;
    for (std::int64_t k = 0; k < 600; ++k) {
        const std::int64_t refresh = start + k * NsPerSecond / 60;
        clock.Observe(refresh + late.Next());
        if (k > 120) {
            // The fit sits within the lateness's spread of the true refresh, steady.
            worst = std::max(worst, std::abs(clock.LastRefreshNs() - refresh - 1'500'000));
        }
    }
    EXPECT_LT(worst, 700'000);
    EXPECT_NEAR(static_cast<double>(clock.PeriodNs()), static_cast<double>(period), 20'000.0);
    // Half a second without a present (the window hidden): the fit begins again where it resumes.
    const std::int64_t later = start + 610 * period + period / 2 + 300'000'000;
    clock.Observe(later);
    EXPECT_EQ(clock.LastRefreshNs(), later);
}

// A display of `hz` for the shared pacer, on a clock of the test's own, as the window drives it:
// the present clock chooses the moments (PresentClock), and a present with vsync waits for the
// display's next refresh (and returns up to 1 ms after it).
class SimulatedDisplay final : public RealtimeHost {
  public:
    SimulatedDisplay(int hz, bool vsync)
        : periodNs_(NsPerSecond / hz),
          policy_(ChoosePresentPolicy(periodNs_, false)),
          clock_(periodNs_, vsync),
          vsync_(vsync) {}

    std::int64_t ClockNs() override { return ns_ += 20'000; }
    void ReadInput(vpc::Time, std::int64_t) override {}
    bool MayPresent(std::int64_t ns) override { return clock_.MayPresent(ns); }
    void Sleep(std::int64_t ns) override { ns_ += std::max<std::int64_t>(50'000, ns); }
    std::int64_t ShownAt(std::int64_t ns) override { return clock_.ShownAt(ns); }
    bool EachInTurn() override { return policy_ == PresentPolicy::Locked; }
    std::int64_t NextPresentNs(std::int64_t ns) override { return clock_.NextPresentNs(ns); }
    void Present(const vpc::ScanFrame& frame, const vpc::ScanFrame*, std::int64_t ns) override {
        const std::int64_t shownAt = clock_.ShownAt(ns);
        ns_ += 2'000'000;  // drawing
        if (vsync_)        // the display's next refresh, and the scheduler's whim
            ns_ = (ns_ / periodNs_ + 1) * periodNs_ + late_.Next() / 3;
        Shown.emplace_back(clock_.Presented(shownAt, ns_, true), frame.Number);
    }
    void StatusChanged() override {}
    void StartSound(std::int64_t) override {}
    void PauseSound() override {}
    void ResumeSound(std::int64_t) override {}
    void PlaySound(std::span<const std::int16_t>) override {}
    Heard HeardAt(std::int64_t) override { return {}; }
    vpc::Time Lead() override { return vpc::Milliseconds(20); }
    void SoundGone(const char*) override {}

    std::vector<std::pair<std::int64_t, std::int64_t>> Shown;  // display time, refresh

  private:
    std::int64_t ns_ = 1'000'000'000;
    std::int64_t periodNs_;
    PresentPolicy policy_;
    PresentClock clock_;
    bool vsync_;
    Lateness late_;
};

// The pacer with a display of each common rate, through the silent intro's first twelve seconds:
// every display refresh shows the newest VGA refresh finished by then, none twice; on a 60 Hz
// display never two left out in a row; on one at 70 Hz each in turn. The table per minute.
TEST(RefreshPlan, ThePacerKeepsThePlanAtCommonDisplayRates) {
    std::string table =
        "| display (pacer)   | shown/min | dropped/min | doubled/min |\n"
        "|-------------------|-----------|-------------|-------------|\n";
    for (const auto& [hz, vsync] :
         {std::pair{60, true}, {60, false}, {70, true}, {75, true}, {120, true}, {144, true}}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz" << (vsync ? "" : " without vsync"));
        RunSettings settings;
        settings.Sound = false;
        settings.Keys = {{vpc::SecondsToTime(12.0), 0x01}};  // Esc, past order 1 on the internal clock
        host::Run run(std::move(settings));
        SimulatedDisplay display(hz, vsync);
        RealtimePacer pacer(display, PacerTuning{});
        pacer.Begin(run, 0);
        run.Play(pacer);
        const auto& shown = display.Shown;
        ASSERT_GT(shown.size(), static_cast<std::size_t>(std::min(hz, 70)) * 10);
        // What each refresh of the display showed, from the first present on (one with nothing
        // new to present shows the refresh up already: a double).
        const std::int64_t period = NsPerSecond / hz;
        std::vector<std::int64_t> onDisplay;
        std::size_t next = 0;
        for (std::int64_t t = shown.front().first; t <= shown.back().first; t += period) {
            while (next + 1 < shown.size() && shown[next + 1].first <= t + period / 2) ++next;
            onDisplay.push_back(shown[next].second);
        }
        int dropped = 0;
        int doubled = 0;
        int longestDrop = 0;
        for (std::size_t i = 1; i < shown.size(); ++i) {
            ASSERT_GT(shown[i].second, shown[i - 1].second) << "refresh " << shown[i].second << " twice";
            const auto left = static_cast<int>(shown[i].second - shown[i - 1].second - 1);
            dropped += left;
            longestDrop = std::max(longestDrop, left);
        }
        for (std::size_t i = 1; i < onDisplay.size(); ++i)
            doubled += onDisplay[i] == onDisplay[i - 1] ? 1 : 0;
        const double minutes =
            static_cast<double>(shown.back().first - shown.front().first) / (60.0 * NsPerSecond);
        std::ostringstream row;
        row << std::fixed << std::setprecision(0) << "| " << std::left << std::setw(17)
            << (std::to_string(hz) + " Hz" + (vsync ? "" : ", own clock")) << " | " << std::right
            << std::setw(9) << static_cast<double>(shown.size()) / minutes << " | " << std::setw(11)
            << dropped / minutes << " | " << std::setw(11) << doubled / minutes << " |\n";
        table += row.str();
        if (hz == 60) {
            EXPECT_EQ(longestDrop, 1);
            EXPECT_NEAR(dropped / minutes, 605, 20);
            EXPECT_LE(doubled, 1);
        } else if (hz == 70) {
            // Each in turn; the display a little slower than the VGA leaves one out now and then.
            EXPECT_LE(dropped, 1);
            EXPECT_LE(doubled, 1);
        } else {
            EXPECT_EQ(dropped, 0);
            EXPECT_NEAR(doubled / minutes, (hz - 70.086) * 60, 25);
        }
    }
    std::cout << table;
}

}  // namespace
}  // namespace intro::host
