#pragma once
// Small modules and helpers shared by the music tests: modules made with the S3M writer, a
// recorder of the sound card's row interrupts, and the folder of third-party test modules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "s3m_writer.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "vpc/machine.h"
#include "vpc/sound_card.h"

namespace intro::testing {

// A fast little song: speed 1 at tempo 255, so a row is a single tick of about 470 samples and a
// pattern lasts 0.63 s. Every pattern plays a looped square wave at row 0; pattern p also holds
// the extra cells given for it.
struct ExtraCell {
    int Pattern;
    int Row;
    s3m::Effect Effect;
    std::uint8_t Param;
};

inline s3m::Module TinySong(std::vector<std::uint8_t> orders, int patterns,
                            std::vector<ExtraCell> extras = {}) {
    s3m::Module m;
    m.title = "tiny test song";
    m.initialSpeed = 1;
    m.initialTempo = 255;
    m.panning = {3, 12};
    m.orders = std::move(orders);
    s3m::Instrument square;
    square.name = "square";
    std::vector<std::int8_t> wave(64);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::int8_t>(i < 32 ? 90 : -90);
    square.data = wave;
    square.loop = s3m::Loop{0, 64};
    m.instruments.push_back(square);
    m.patterns.resize(static_cast<std::size_t>(patterns));
    for (int p = 0; p < patterns; ++p) {
        s3m::Cell& c = m.patterns[static_cast<std::size_t>(p)].At(0, 0);
        c.note = s3m::Note(4 + p % 3, 0);
        c.instrument = 1;
        c.volume = 48;
    }
    for (const ExtraCell& e : extras) {
        s3m::Cell& c = m.patterns.at(static_cast<std::size_t>(e.Pattern)).At(e.Row, 1);
        c.effect = e.Effect;
        c.param = e.Param;
    }
    return m;
}

inline std::vector<std::uint8_t> TinySongBytes() {
    return s3m::WriteModule(TinySong({0, 254, 1, 2, 255}, 3));
}

// One row interrupt as a handler saw it.
struct HeardRow {
    vpc::Time At;
    std::int64_t StartSample;
    std::uint8_t Order;
    std::uint16_t Row;
};

// The third-party module folder the test setup fetched (tools/fetch_test_modules), or empty.
inline std::filesystem::path ThirdPartyModule(const std::string& name) {
    const char* folder = std::getenv("INTRO_TEST_MODULES");
    if (folder == nullptr || *folder == '\0')
        return {};
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    return std::filesystem::exists(path) ? path : std::filesystem::path{};
}

// Whether this is a CI run (CI=true in the environment, as CI services set it).
inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// The module's path in var; a test without its module fails in CI and is skipped elsewhere, with a
// note that says how to get it.
#define INTRO_REQUIRE_MODULE(var, name)                                                                   \
    const std::filesystem::path var = ::intro::testing::ThirdPartyModule(name);                           \
    if (var.empty()) {                                                                                    \
        if (::intro::testing::InCi()) {                                                                   \
            GTEST_FAIL() << "third-party module " << (name) << " not available, and a CI run (CI=true) "  \
                         << "must play it: tools/run-tests fetches it with tools/fetch_test_modules";     \
        }                                                                                                 \
        GTEST_SKIP() << "third-party module " << (name)                                                   \
                     << " not available: run tools/fetch_test_modules DIR and set INTRO_TEST_MODULES=DIR" \
                     << " (in CI, with CI=true, this test fails)";                                        \
    }

}  // namespace intro::testing
