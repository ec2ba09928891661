// CPU time the sound card takes to render one second of audio (48 kHz stereo, linear
// interpolation, row interrupts served), for bb.s3m from the third-party test modules
// (INTRO_TEST_MODULES, fetched by tools/fetch_test_modules). Goal: under 3 ms per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "music/s3m_check.h"
#include "vpc/machine.h"
#include "vpc/sound_card.h"

namespace {

using namespace intro;

std::vector<std::uint8_t> ThirdPartyModule(const std::string& name) {
    const char* folder = std::getenv("INTRO_TEST_MODULES");
    if (folder == nullptr)
        return {};
    std::ifstream in(std::filesystem::path(folder) / name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RenderOneSecond(benchmark::State& state, const std::string& name) {
    const std::vector<std::uint8_t> module = ThirdPartyModule(name);
    if (module.empty()) {
        state.SkipWithError("set INTRO_TEST_MODULES to the folder of tools/fetch_test_modules");
        return;
    }
    vpc::Machine machine;
    vpc::SoundCard card(machine);
    machine.AttachDevice(card);
    std::int64_t sum = 0;
    card.SetAudioSink([&sum](std::span<const std::int16_t> s) { sum += s.empty() ? 0 : s[0]; });
    card.LoadModule(module, music::CheckS3mModule(module).Orders);
    machine.GetCpu().SetProtectedModeHandler(
        vpc::SoundCard::Irq, [&machine] { machine.Out(vpc::Pic::CommandPort, vpc::Pic::NonSpecificEoi); });
    machine.EnableInterrupts();
    card.StartPlaying();
    for (auto _ : state) {
        machine.IdleUntil(machine.Now() + vpc::UnitsPerSecond);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["rows"] = benchmark::Counter(static_cast<double>(card.RowsHeard()));
    state.SetLabel("per second of audio");
}

void BM_SoundCardBb(benchmark::State& state) {
    RenderOneSecond(state, "bb.s3m");
}
void BM_SoundCardGiirm(benchmark::State& state) {
    RenderOneSecond(state, "gd-giirm.s3m");
}

// Three hundred seconds of bb.s3m cover its whole song once.
BENCHMARK(BM_SoundCardBb)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_SoundCardGiirm)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
