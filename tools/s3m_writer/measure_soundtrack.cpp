// Measures the intro's soundtrack as a listener's tools would, on a WAV recorded from the intro
// itself (intro --headless --wav FILE): loudness and loudness range after EBU R128 (ffmpeg's
// ebur128 filter), true peak, clipping, the level of every order with the quiet sections against
// their neighbours, the stereo width as side against mid, the share of the energy per frequency
// band, and the effect kinds the playing patterns use. It can also draw the level curve with the
// scene changes marked and have ffmpeg draw a spectrogram.
//
// The order and row boundaries come from libxmp: the tool replays the module at the WAV's rate
// and finds where the song starts in the recording (its first sound), so every row of the replay
// has a place in the WAV.
#include <fftw3.h>
#include <png.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmp.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The orders at which the intro's picture changes scene, and where its run ends.
constexpr std::array<int, 7> SceneChangeOrders = {5, 6, 7, 8, 9, 29, 30};
constexpr int EndOrder = 32;
// Both limits bound what is measured and which effects are counted. EndOrder must stay at 30 or
// more, because main reads the levels of orders 29 and 30 by index.
constexpr int EndRow = 60;

// Both channels have the same length and hold samples scaled to the range -1 to just under 1.
struct Stereo {
    std::vector<double> left;
    std::vector<double> right;
    int rate = 0;
    std::size_t Frames() const { return left.size(); }
};

Stereo ReadWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    if (info.channels != 2) {
        sf_close(f);
        throw std::runtime_error(path + " is not stereo");
    }
    // Room for the length the header states; the loop below copies just the frames actually read,
    // so a short file gives shorter channels rather than a silent tail.
    std::vector<short> pcm(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t got = sf_readf_short(f, pcm.data(), info.frames);
    sf_close(f);
    Stereo s;
    s.rate = info.samplerate;
    for (sf_count_t i = 0; i < got; ++i) {
        // Dividing a 16-bit value by 32768 is exact in a double, so main can multiply it back and
        // compare it with libxmp's output without rounding errors. 16384 becomes 0.5 and returns
        // as 16384.
        s.left.push_back(pcm[static_cast<std::size_t>(2 * i)] / 32768.0);
        s.right.push_back(pcm[static_cast<std::size_t>(2 * i + 1)] / 32768.0);
    }
    return s;
}

// Where each row of the song begins, in frames from the song's first frame, and where the
// song's first sound is.
struct SongMap {
    // A row that plays more than once keeps its first start.
    std::map<std::pair<int, int>, std::int64_t> rowStart;  // (order, row) -> frame
    // Stays -1 when the whole replay is silent, which main treats as an error.
    std::int64_t firstSound = -1;
    std::string type;
    std::vector<std::int16_t> opening;  // the first seconds of the replay, interleaved
};

// Plays the module once from start to end without any sound device, adding up the length of each
// rendered tick to know the frame at which a row begins. The rate must be the WAV's, or the frame
// numbers would not carry over to the recording.
SongMap MapSong(const std::string& module, int rate) {
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module(ctx, const_cast<char*>(module.c_str())) != 0) {
        xmp_free_context(ctx);
        throw std::runtime_error("libxmp cannot load " + module);
    }
    SongMap map;
    xmp_module_info info{};
    xmp_get_module_info(ctx, &info);
    map.type = info.mod->type;
    xmp_start_player(ctx, rate, 0);
    // libxmp accepts this setting only once the player has started. The interpolation affects the
    // sample values, and so the comparison main makes with the recording.
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_frame_info fi{};
    std::int64_t frames = 0;
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &fi);
        // A loop count above zero means that the song has begun again, so this tick belongs to a
        // second pass and is left out.
        if (fi.loop_count > 0)
            break;
        // Each call to xmp_play_frame renders one tick, and a row lasts several. At speed 3 the
        // first tick inserts the row and the next two find it present, so the stored frame remains
        // the row's beginning.
        map.rowStart.try_emplace({fi.pos, fi.row}, frames);
        const auto* pcm = static_cast<const std::int16_t*>(fi.buffer);
        // The player was started with format 0, which is signed 16-bit stereo: four bytes to a
        // frame.
        const int n = fi.buffer_size / 4;
        for (int i = 0; i < n && map.firstSound < 0; ++i)
            if (pcm[2 * i] != 0 || pcm[2 * i + 1] != 0)
                map.firstSound = frames + i;
        // Five seconds of two channels, counted in samples: 480000 at 48000 Hz.
        const std::size_t keep = std::size_t{2} * static_cast<std::size_t>(rate) * 5;
        for (int i = 0; i < 2 * n && map.opening.size() < keep; ++i) map.opening.push_back(pcm[i]);
        frames += n;
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return map;
}

// Runs a program with its arguments (no shell) and returns what it wrote on stdout and stderr.
std::string Run(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("cannot make a pipe");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot start " + args[0]);
    if (pid == 0) {
        // Both output streams go into the one pipe, since ffmpeg writes its log and its
        // measurements to stderr.
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if execvp failed. _exit leaves without flushing the stdio buffers copied
        // from the parent, which would otherwise print their contents twice; the parent reads 127
        // as a program that could not be started.
        _exit(127);
    }
    // The parent must give up its own write end, or the read loop would never see the end of the
    // output and would wait for ever.
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    // Waiting comes after the pipe has been drained. The other way round, a child with more output
    // than the pipe holds would block on writing while the parent blocked here.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        throw std::runtime_error("cannot run " + args[0] + " (is it installed?)");
    // A program ended by a signal counts as failed too, and its collected output goes into the
    // message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed:\n" + out);
    return out;
}

// The integrated loudness is in LUFS, the range in LU and the true peak in dBTP.
struct R128 {
    double integrated = 0;
    double range = 0;
    double truePeak = 0;
};

// The value after `label` in the summary ffmpeg's ebur128 filter prints at the end.
double SummaryValue(const std::string& log, const std::string& label) {
    // The filter also logs running values under the same labels, so the search starts at the last
    // summary.
    const std::size_t summary = log.rfind("Summary:");
    const std::size_t at = log.find(label, summary == std::string::npos ? 0 : summary);
    if (at == std::string::npos)
        throw std::runtime_error("ffmpeg's ebur128 summary has no \"" + label + "\"");
    // stod skips the padding and stops at the unit, so "   -14.2 LUFS" gives -14.2.
    return std::stod(log.substr(at + label.size()));
}

R128 MeasureR128(const std::string& wav) {
    const std::string log = Run({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", wav, "-af",
                                 "ebur128=peak=true", "-f", "null", "-"});
    // The labels are case-sensitive and the first match after the summary's start counts. "Peak:"
    // therefore passes over the heading "True peak:" and finds the value below it.
    return {SummaryValue(log, "I:"), SummaryValue(log, "LRA:"), SummaryValue(log, "Peak:")};
}

// Takes a power, not an amplitude, hence the factor 10: 0.25 gives about -6 dB. Silence gives -200
// instead of the logarithm of zero.
double Db(double power) {
    return power <= 0 ? -200.0 : 10.0 * std::log10(power);
}

// Mean power of both channels over a range of frames (full scale sine: -3 dB).
double Power(const Stereo& s, std::int64_t from, std::int64_t to) {
    from = std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(s.Frames()));
    // The end is held at or after the clamped start, so a reversed range, or one outside the
    // recording, becomes empty and yields 0.
    to = std::clamp<std::int64_t>(to, from, static_cast<std::int64_t>(s.Frames()));
    double sum = 0;
    for (std::int64_t i = from; i < to; ++i) {
        const auto u = static_cast<std::size_t>(i);
        sum += double(s.left[u]) * s.left[u] + double(s.right[u]) * s.right[u];
    }
    return to > from ? sum / double(2 * (to - from)) : 0.0;
}

// The two lists run in parallel: share[i] is the part of the counted energy that falls within
// edges[i].
struct Bands {
    std::vector<std::pair<double, double>> edges;  // Hz
    std::vector<double> share;
};

// Energy per band of the mid signal, from a Hann-windowed FFT over the range.
Bands BandShares(const Stereo& s, std::int64_t from, std::int64_t to) {
    constexpr int N = 4096;
    Bands b;
    b.edges = {{20, 200}, {200, 2000}, {2000, 6000}, {6000, 10000}, {10000, 24000}};
    b.share.assign(b.edges.size(), 0.0);
    std::vector<double> in(N);
    std::vector<fftw_complex> out(N / 2 + 1);
    // The plan is tied to the memory of both vectors, so neither may be resized while it is in
    // use. FFTW_ESTIMATE chooses a plan without running trial transforms.
    fftw_plan plan = fftw_plan_dft_r2c_1d(N, in.data(), out.data(), FFTW_ESTIMATE);
    double total = 0;
    // Windows overlap by half, which makes up for the fading at their edges: the two Hann weights
    // on a frame add up to 1. A tail too short for a full window is left out, and a range under
    // 4096 frames gives shares of 0.
    for (std::int64_t at = from; at + N <= to; at += N / 2) {
        for (int i = 0; i < N; ++i) {
            const auto u = static_cast<std::size_t>(at + i);
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / N);
            in[static_cast<std::size_t>(i)] = w * (s.left[u] + s.right[u]) / 2;
        }
        fftw_execute(plan);
        for (int k = 1; k <= N / 2; ++k) {
            const double hz = double(k) * s.rate / N;
            const double p = out[static_cast<std::size_t>(k)][0] * out[static_cast<std::size_t>(k)][0] +
                             out[static_cast<std::size_t>(k)][1] * out[static_cast<std::size_t>(k)][1];
            // Leaves out rumble below the lowest band from the total as well. At 48000 Hz the bins
            // lie about 11.7 Hz apart, so bin 1 is dropped and bin 2, at 23.4 Hz, is the first to
            // count.
            if (hz < 20)
                continue;
            total += p;
            for (std::size_t band = 0; band < b.edges.size(); ++band)
                if (hz >= b.edges[band].first && hz < b.edges[band].second)
                    b.share[band] += p;
        }
    }
    fftw_destroy_plan(plan);
    for (double& v : b.share) v = total > 0 ? v / total : 0;
    return b;
}

// ---------------------------------------------------------------------------------------------
// Effects in the module file

std::uint16_t Word(const std::vector<std::uint8_t>& f, std::size_t at) {
    if (at + 2 > f.size())
        throw std::runtime_error("the module is cut short");
    return static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8));
}

// Builds the key under which EffectKinds counts. The parameter is ignored except for S, whose high
// digit selects the actual effect: letter 19 with 0xB2 becomes "SBx pattern loop", while letter 20
// gives "Txx set tempo" for any parameter.
std::string EffectName(int letter, int param) {
    static const std::map<char, std::string> names = {{'A', "set speed"},
                                                      {'B', "position jump"},
                                                      {'C', "pattern break"},
                                                      {'D', "volume slide"},
                                                      {'E', "portamento down"},
                                                      {'F', "portamento up"},
                                                      {'G', "tone portamento"},
                                                      {'H', "vibrato"},
                                                      {'I', "tremor"},
                                                      {'J', "arpeggio"},
                                                      {'K', "vibrato + volume slide"},
                                                      {'L', "tone portamento + volume slide"},
                                                      {'O', "sample offset"},
                                                      {'Q', "retrigger"},
                                                      {'R', "tremolo"},
                                                      {'T', "set tempo"},
                                                      {'U', "fine vibrato"},
                                                      {'V', "global volume"},
                                                      {'X', "set panning"}};
    static const std::map<int, std::string> special = {
        {0x1, "glissando"},  {0x2, "finetune"},     {0x3, "vibrato waveform"}, {0x4, "tremolo waveform"},
        {0x8, "panning"},    {0xA, "stereo"},       {0xB, "pattern loop"},     {0xC, "note cut"},
        {0xD, "note delay"}, {0xE, "pattern delay"}};
    const char c = static_cast<char>('A' + letter - 1);
    if (c == 'S') {
        const auto it = special.find(param >> 4);
        return std::string("S") + "0123456789ABCDEF"[param >> 4] + "x " +
               (it == special.end() ? "special" : it->second);
    }
    const auto it = names.find(c);
    return std::string(1, c) + "xx " + (it == names.end() ? "effect" : it->second);
}

// Counts the effect kinds in the rows the intro plays (orders 0 to 32, row 60), reading the
// packed patterns straight from the file.
std::map<std::string, int> EffectKinds(const std::string& module) {
    std::ifstream in(module, std::ios::binary);
    const std::vector<std::uint8_t> f{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The fixed header of an S3M file is 96 bytes long, and the order list follows it directly.
    if (f.size() < 96)
        throw std::runtime_error(module + " is too short for an S3M module");
    const std::uint16_t orders = Word(f, 32);
    const std::uint16_t instruments = Word(f, 34);
    std::map<std::string, int> kinds;
    int order = 0;
    // i walks the stored list while order counts only the entries that play. In the list 0, 254, 1
    // the last entry has i = 2 but is order 1.
    for (std::uint16_t i = 0; i < orders && order <= EndOrder; ++i) {
        const std::uint8_t pattern = f.at(96 + i);
        if (pattern == 254)
            continue;
        if (pattern == 255)
            break;
        // The instrument pointers and then the pattern pointers follow the orders, two bytes each,
        // counted in units of 16 bytes. With 4 orders and 1 instrument, the pointer of pattern 1
        // is at 96 + 4 + 2 + 2 = 104; a value of 0x20 there leads to byte 512, and the 2 skips the
        // packed length.
        std::size_t at = std::size_t{Word(f, 96 + orders + 2u * instruments + 2u * pattern)} * 16 + 2;
        // Only a zero byte ends a row. The body leaves at on the last byte of the current entry
        // and the loop's ++at moves on to the next one, also after a continue.
        for (int row = 0; row < 64; ++at) {
            const std::uint8_t what = f.at(at);
            if (what == 0) {
                ++row;
                continue;
            }
            // The flags announce the fields in file order: note and instrument (32), volume (64),
            // effect and parameter (128). An entry with all three takes 1 + 2 + 1 + 2 = 6 bytes,
            // so the tests must keep this order.
            if (what & 32)
                at += 2;
            if (what & 64)
                at += 1;
            if (what & 128) {
                const int letter = f.at(at + 1);
                const int param = f.at(at + 2);
                at += 2;
                // Letter 0 means no effect. In the last order, rows after EndRow are not counted;
                // a pattern used by several orders is counted for each of them.
                if (letter != 0 && (order < EndOrder || row <= EndRow))
                    ++kinds[EffectName(letter, param)];
            }
        }
        ++order;
    }
    return kinds;
}

// ---------------------------------------------------------------------------------------------
// Level plot

struct Image {
    int width;
    int height;
    std::vector<std::uint8_t> rgb;
    // Three bytes to a pixel, all starting at 16, which gives a nearly black background.
    Image(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w * h * 3), 16) {}
    // Points outside the picture are dropped, so the drawing code need not clip its lines.
    void Set(int x, int y, std::array<std::uint8_t, 3> c) {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        std::copy(c.begin(), c.end(), rgb.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 3);
    }
    // The two ends may come in either order, and both are drawn.
    void VLine(int x, int y0, int y1, std::array<std::uint8_t, 3> c) {
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) Set(x, y, c);
    }
};

void WritePng(const Image& image, const std::string& path) {
    // Written beside the target and renamed into place, so no half-written picture is left.
    const std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point. No object with a destructor may be
    // created between here and png_write_end, because a jump over one is undefined behaviour; temp
    // exists before it for that reason.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::remove(temp.c_str());
        throw std::runtime_error("cannot write " + path);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.rgb.data() + static_cast<std::ptrdiff_t>(y) * image.width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose is checked because buffered data may reach the disk only then. The rename runs only
    // if it succeeded, so an existing picture survives a failed write.
    if (std::fclose(f) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

// The level of mid (white) and side (blue) over time in 100 ms windows, from -48 to 0 dBFS with a
// line every 6 dB; a grey line at every order, a red one at every scene change, a green one at
// the end of the run.
void PlotLevels(const Stereo& s, const SongMap& map, std::int64_t offset, const std::string& path) {
    const std::int64_t window = s.rate / 10;
    // A last window of less than 100 ms gets no column.
    const int columns = static_cast<int>(s.Frames() / static_cast<std::size_t>(window));
    constexpr int PixelsPerWindow = 2;
    constexpr int Height = 400;
    constexpr double FloorDb = -48;
    Image image(columns * PixelsPerWindow, Height);
    auto yOf = [&](double db) {
        return static_cast<int>(std::lround((std::clamp(db, FloorDb, 0.0) / FloorDb) * (Height - 1)));
    };
    for (double db = 0; db >= FloorDb; db -= 6)
        for (int x = 0; x < image.width; ++x) image.Set(x, yOf(db), {48, 48, 48});
    // Multiplies before dividing to keep the odd pixel: at 48000 Hz a window is 4800 frames, so
    // frame 7200 lands on x = 3.
    auto xOf = [&](std::int64_t frame) { return static_cast<int>(frame * PixelsPerWindow / window); };
    for (const auto& [pos, frame] : map.rowStart) {
        const auto [order, row] = pos;
        if (row == 0) {
            const bool scene = std::find(SceneChangeOrders.begin(), SceneChangeOrders.end(), order) !=
                               SceneChangeOrders.end();
            image.VLine(
                xOf(frame + offset), 0, Height - 1,
                scene ? std::array<std::uint8_t, 3>{220, 40, 40} : std::array<std::uint8_t, 3>{80, 80, 80});
        }
        // The end of the run may lie at or past the end of the recording, so the line is held to
        // the last column, where Set would otherwise drop it.
        if (order == EndOrder && row == EndRow)
            image.VLine(std::min(xOf(frame + offset), image.width - 1), 0, Height - 1, {40, 200, 40});
    }
    int previousMid = -1;
    int previousSide = -1;
    for (int c = 0; c < columns; ++c) {
        double mid = 0;
        double side = 0;
        for (std::int64_t i = c * window; i < (c + 1) * window; ++i) {
            const auto u = static_cast<std::size_t>(i);
            const double m = (s.left[u] + s.right[u]) / 2;
            const double d = (s.left[u] - s.right[u]) / 2;
            mid += m * m;
            side += d * d;
        }
        // Doubling the mean square puts a full-scale sine at 0 dB, as its mean square is 0.5. The
        // curve therefore reads 3 dB higher than the levels Power gives.
        const int ym = yOf(Db(2 * mid / double(window)));
        const int ys = yOf(Db(2 * side / double(window)));
        for (int k = 0; k < PixelsPerWindow; ++k) {
            const int x = c * PixelsPerWindow + k;
            // The first pixel column of a window joins the previous level to the new one; in the
            // second both ends are equal and a single point remains. Mid is drawn after side and
            // covers it where they meet.
            image.VLine(x, previousSide < 0 ? ys : previousSide, ys, {90, 140, 255});
            image.VLine(x, previousMid < 0 ? ym : previousMid, ym, {240, 240, 240});
            previousMid = ym;
            previousSide = ys;
        }
    }
    WritePng(image, path);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Measures the intro's soundtrack in a WAV recorded from the intro (intro --headless --wav FILE)"};
    // Options begin with dashes on Windows too: a path such as /tmp/x is a value, not an option.
    app.allow_windows_style_options(false);
    std::string wavPath;
    std::string module = "zevivova.s3m";
    std::string levelPlot;
    std::string spectrogram;
    app.add_option("wav", wavPath, "the intro's sound, as written by --wav")->required();
    app.add_option("-m,--module", module, "the module the intro played")->capture_default_str();
    app.add_option("--level-plot", levelPlot, "PNG of the level over time, scene changes marked");
    app.add_option("--spectrogram", spectrogram, "PNG of the spectrogram (drawn by ffmpeg)");
    CLI11_PARSE(app, argc, argv);

    try {
        const Stereo s = ReadWav(wavPath);
        const SongMap map = MapSong(module, s.rate);
        std::int64_t wavFirst = -1;
        for (std::size_t i = 0; i < s.Frames() && wavFirst < 0; ++i)
            if (s.left[i] != 0 || s.right[i] != 0)
                wavFirst = static_cast<std::int64_t>(i);
        if (wavFirst < 0 || map.firstSound < 0)
            throw std::runtime_error("the recording is silent");
        // Adding this to a frame of the replay gives the frame in the WAV. With the first sound at
        // frame 100 of the replay and 5100 of the recording it is 5000; it is negative if the
        // recording has less lead-in.
        const std::int64_t offset = wavFirst - map.firstSound;
        // The recording should be the replay itself: the intro's sound card plays the module with
        // libxmp as well. A difference means another module or another player.
        std::size_t differing = 0;
        std::size_t compared = 0;
        // i counts frames, while opening holds two samples for each. Frames that fall outside the
        // recording are not compared.
        for (std::size_t i = 0; i < map.opening.size() / 2; ++i) {
            const std::int64_t at = static_cast<std::int64_t>(i) + offset;
            if (at < 0 || at >= static_cast<std::int64_t>(s.Frames()))
                continue;
            const auto u = static_cast<std::size_t>(at);
            compared += 2;
            differing += (std::lround(s.left[u] * 32768) != map.opening[2 * i] ? 1u : 0u) +
                         (std::lround(s.right[u] * 32768) != map.opening[2 * i + 1] ? 1u : 0u);
        }
        // Gives a row's place in the recording, not in the replay. A row that the replay never
        // reached ends the program with an error, so the module must contain every position asked
        // for below.
        auto frameOf = [&](int order, int row) -> std::int64_t {
            const auto it = map.rowStart.find({order, row});
            if (it == map.rowStart.end())
                throw std::runtime_error("the song has no order " + std::to_string(order) + " row " +
                                         std::to_string(row));
            return it->second + offset;
        };
        // A recording that stops before the run's end is measured only as far as it goes.
        const std::int64_t end =
            std::min<std::int64_t>(frameOf(EndOrder, EndRow), static_cast<std::int64_t>(s.Frames()));

        std::printf("module: %s (%s)\n", module.c_str(), map.type.c_str());
        if (differing == 0)
            std::printf("the recording's first %.0f s are libxmp's replay of the module, sample for sample\n",
                        double(compared / 2) / s.rate);
        else
            std::printf(
                "warning: %zu of %zu samples in the first seconds differ from libxmp's replay of the "
                "module: is it the module the intro played?\n",
                differing, compared);
        std::printf(
            "recording: %s, %.1f s at %d Hz; the song starts at %.3f s; run ends (order %d row %d) at %.1f "
            "s\n",
            wavPath.c_str(), double(s.Frames()) / s.rate, s.rate, double(offset) / s.rate, EndOrder, EndRow,
            double(end) / s.rate);

        const R128 r = MeasureR128(wavPath);
        int clipped = 0;
        double peak = 0;
        std::int64_t peakAt = 0;
        for (std::size_t i = 0; i < s.Frames(); ++i) {
            for (double v : {s.left[i], s.right[i]}) {
                if (std::fabs(v) > peak) {
                    peak = std::fabs(v);
                    peakAt = static_cast<std::int64_t>(i);
                }
                // 32767 / 32768 is the highest value a 16-bit sample can take and -1 the lowest.
                // The two channels count separately.
                clipped += (v >= 32767.0 / 32768.0 || v <= -1.0) ? 1 : 0;
            }
        }
        // Lies below every real position. The loop then keeps the greatest (order, row) pair that
        // starts no later than the peak, relying on the positions rising as the song plays.
        std::pair<int, int> peakRow{-1, 0};
        for (const auto& [pos, frame] : map.rowStart)
            if (frame + offset <= peakAt)
                peakRow = std::max(peakRow, pos);
        std::printf(
            "loudness: integrated %.1f LUFS, range %.1f LU, true peak %.1f dBTP, sample peak %.2f dBFS, "
            "%d clipped samples\n",
            r.integrated, r.range, r.truePeak, 20 * std::log10(std::max(peak, 1e-9)), clipped);
        std::printf("highest sample at %.2f s, order %d row %d\n", double(peakAt) / s.rate, peakRow.first,
                    peakRow.second);

        std::vector<double> orderDb;
        std::printf("order  rms dBFS\n");
        for (int order = 0; order <= EndOrder; ++order) {
            // The last order ends where the run does, not at the next order's first row.
            const std::int64_t to = order == EndOrder ? end : frameOf(order + 1, 0);
            orderDb.push_back(Db(Power(s, frameOf(order, 0), to)));
            std::printf("%5d  %7.1f%s\n", order, orderDb.back(),
                        std::find(SceneChangeOrders.begin(), SceneChangeOrders.end(), order) !=
                                SceneChangeOrders.end()
                            ? "   (scene change)"
                            : "");
        }
        // One mean over the power of both orders, which is not the same as averaging their two
        // decibel values.
        const double breakdown = Db(Power(s, frameOf(7, 0), frameOf(9, 0)));
        const double brk = orderDb[29];
        std::printf("breakdown (orders 7-8) %.1f dBFS: %.1f dB below order 6, %.1f dB below order 9\n",
                    breakdown, orderDb[6] - breakdown, orderDb[9] - breakdown);
        std::printf("break (order 29) %.1f dBFS: %.1f dB below order 28, %.1f dB below order 30\n", brk,
                    orderDb[28] - brk, orderDb[30] - brk);

        // Order 0 is left out of the stereo and spectrum figures.
        const std::int64_t from = frameOf(1, 0);
        double mid = 0;
        double side = 0;
        for (std::int64_t i = from; i < end; ++i) {
            const auto u = static_cast<std::size_t>(i);
            const double m = (s.left[u] + s.right[u]) / 2;
            const double d = (s.left[u] - s.right[u]) / 2;
            mid += m * m;
            side += d * d;
        }
        // Both sums cover the same frames, so no division by their number is needed. A side signal
        // at half the amplitude of mid gives 0.25, or -6 dB.
        std::printf("stereo: side/mid %.1f dB (orders 1 to the end)\n", Db(side / mid));

        const Bands bands = BandShares(s, from, end);
        std::printf("spectrum (mid, orders 1 to the end):");
        for (std::size_t b = 0; b < bands.edges.size(); ++b)
            std::printf(" %g-%g kHz %.1f%%", bands.edges[b].first / 1000, bands.edges[b].second / 1000,
                        100 * bands.share[b]);
        std::printf("\n");

        const std::map<std::string, int> kinds = EffectKinds(module);
        std::printf("effects in the rows that play: %zu kinds\n", kinds.size());
        for (const auto& [name, count] : kinds) std::printf("  %-34s %5d\n", name.c_str(), count);

        if (!levelPlot.empty()) {
            PlotLevels(s, map, offset, levelPlot);
            std::printf("wrote %s\n", levelPlot.c_str());
        }
        if (!spectrogram.empty()) {
            // ffmpeg chooses the picture format by the extension, so the temporary name has to end
            // in .png. Run throws if ffmpeg fails, and the rename is then not reached.
            const std::string temp = spectrogram + ".part.png";
            Run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", wavPath, "-lavfi",
                 "showspectrumpic=s=1024x512:mode=combined:scale=log:legend=1", temp});
            std::rename(temp.c_str(), spectrogram.c_str());
            std::printf("wrote %s\n", spectrogram.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "measure_soundtrack: %s\n", e.what());
        return 1;
    }
    return 0;
}
