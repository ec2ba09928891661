// Plays an S3M module through libxmp into a WAV file and prints, per order, the RMS and peak
// levels of what was heard, and the length of the song up to a given order and row.
#include <sndfile.h>
#include <xmp.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Running sums from which a mean level is taken at the end: RMS is sqrt(sumSquares / samples).
// Left and right values count separately in samples, so a stereo frame adds 2.
struct Level {
    double sumSquares = 0;
    long samples = 0;
    int peak = 0;
};

// Converts a 16-bit amplitude to decibels relative to 32768: 16384 gives about -6.0. Silence
// returns -999 because log10(0) is minus infinity.
double Dbfs(double v) {
    return v <= 0 ? -999.0 : 20.0 * std::log10(v / 32768.0);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Renders an S3M module with libxmp and reports its levels per order"};
    // Options begin with dashes on Windows too: a path such as /tmp/x is a value, not an option.
    app.allow_windows_style_options(false);
    std::string input = "zevivova.s3m";
    std::string output;
    int rate = 44100;
    int endOrder = 32;
    int endRow = 60;
    std::vector<int> solo;
    app.add_option("input", input, "module to play")->capture_default_str();
    app.add_option("-o,--wav", output, "WAV file to write (16-bit stereo)");
    app.add_option("--rate", rate, "sample rate")->capture_default_str();
    app.add_option("--end-order", endOrder, "order at which to stop")->capture_default_str();
    app.add_option("--end-row", endRow, "row of that order at which to stop")->capture_default_str();
    app.add_option("--solo", solo, "play only these channels (0-based)");
    CLI11_PARSE(app, argc, argv);

    xmp_context ctx = xmp_create_context();
    if (xmp_load_module(ctx, input.data()) != 0) {
        std::fprintf(stderr, "render_soundtrack: cannot load %s\n", input.c_str());
        return 1;
    }
    xmp_module_info info{};
    xmp_get_module_info(ctx, &info);
    std::printf(
        "module \"%s\" (%s): %d orders, %d patterns, %d channels, %d instruments, speed %d, tempo %d\n",
        info.mod->name, info.mod->type, info.mod->len, info.mod->pat, info.mod->chn, info.mod->ins,
        info.mod->spd, info.mod->bpm);
    // Format flags 0 select signed 16-bit stereo, which the cast of the buffer, the halving of n
    // and the WAV format below all depend on.
    xmp_start_player(ctx, rate, 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_SPLINE);
    // Without --solo no channel is touched. With channels 0 and 2 given for a four-channel module,
    // 1 and 3 are muted.
    if (!solo.empty())
        for (int ch = 0; ch < info.mod->chn; ++ch)
            xmp_channel_mute(ctx, ch, std::find(solo.begin(), solo.end(), ch) == solo.end() ? 1 : 0);

    SNDFILE* wav = nullptr;
    if (!output.empty()) {
        SF_INFO sf{};
        sf.samplerate = rate;
        sf.channels = 2;
        sf.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        wav = sf_open(output.c_str(), SFM_WRITE, &sf);
        if (wav == nullptr) {
            std::fprintf(stderr, "render_soundtrack: cannot write %s\n", output.c_str());
            return 1;
        }
    }

    std::map<int, Level> perOrder;
    Level total;
    // Stays -1 until the requested order and row are reached, so that 0 remains a valid result for
    // the very start of the song.
    long framesToEnd = -1;
    long frames = 0;
    int rows = 0;
    int lastRow = -1;
    int lastOrder = -1;
    int clipped = 0;
    xmp_frame_info fi{};
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &fi);
        // Leaving before the buffer is used keeps the repeat of the song out of the levels, the
        // length and the WAV file.
        if (fi.loop_count > 0)
            break;
        // A row usually lasts several player frames, so it counts only when the position changes.
        // The order is compared too, since the same row number can follow in another order.
        if (fi.row != lastRow || fi.pos != lastOrder) {
            // Taken before this buffer is added to frames, so it marks the moment the row begins;
            // that row itself is left out of rows.
            if (fi.pos == endOrder && fi.row == endRow && framesToEnd < 0)
                framesToEnd = frames;
            if (framesToEnd < 0)
                ++rows;
            lastRow = fi.row;
            lastOrder = fi.pos;
        }
        const auto* pcm = static_cast<const std::int16_t*>(fi.buffer);
        // buffer_size is in bytes. At 44100 Hz and tempo 125 a tick lasts 0.02 s: 882 stereo
        // frames, 3528 bytes, n = 1764.
        const int n = fi.buffer_size / 2;
        // An order played more than once gathers all its passes in one entry.
        Level& level = perOrder[fi.pos];
        for (int i = 0; i < n; ++i) {
            const int v = pcm[i];
            level.sumSquares += double(v) * v;
            level.peak = std::max(level.peak, std::abs(v));
            total.sumSquares += double(v) * v;
            total.peak = std::max(total.peak, std::abs(v));
            // Counts values at either 16-bit limit, including those that just reach it.
            if (v >= 32767 || v <= -32768)
                ++clipped;
        }
        level.samples += n;
        total.samples += n;
        frames += n / 2;
        if (wav != nullptr)
            sf_writef_short(wav, pcm, n / 2);
    }
    if (wav != nullptr)
        sf_close(wav);
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);

    std::printf("order  rms dBFS  peak dBFS\n");
    // The map yields orders in ascending number, not in playing order. The divisor of at least 1
    // avoids 0/0 when nothing was rendered.
    for (const auto& [order, level] : perOrder)
        std::printf("%5d  %8.1f  %9.1f\n", order,
                    Dbfs(std::sqrt(level.sumSquares / double(std::max(1L, level.samples)))),
                    Dbfs(level.peak));
    std::printf("whole song: %.1f s, rms %.1f dBFS, peak %d (%.2f dBFS), %d clipped samples\n",
                double(frames) / rate,
                Dbfs(std::sqrt(total.sumSquares / double(std::max(1L, total.samples)))), total.peak,
                Dbfs(total.peak), clipped);
    if (framesToEnd >= 0)
        std::printf("up to order %d row %d: %d rows, %.2f s\n", endOrder, endRow, rows,
                    double(framesToEnd) / rate);
    return 0;
}
