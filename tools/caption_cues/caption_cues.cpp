// Measures the captions of a run with the music (the module given on the command line) and prints
// them as JSON, one cue per typed line, in the order the lines were begun:
//
//   caption_cues MODULE   ->   [{"from": 1161, "to": 1290, "row": 130, "left": 128, "right": 193,
//                               "text": ".tidewater."}, ...]
//
// A cue is up on the refreshes [from, to) (a refresh's number times the refresh time is its
// moment of the intro), and stands where its line stands on the 320x200 page: the top row of its
// glyph cells and the columns its glyphs cover. tools/build-web writes this into the page's
// manifest beside the module's hash, so that the page has its captions from the first second.
#include <cstdio>
#include <string>

#include "host/captions/caption_cues.h"
#include "host/run/guarded.h"

namespace {

// The text as a JSON string.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: caption_cues MODULE\n");
        return 2;
    }
    const std::string module = argv[1];
    return intro::host::Guarded(
        [&module] {
            const auto cues = intro::host::MeasureCaptions(true, module, {});
            std::printf("[\n");
            for (std::size_t i = 0; i < cues.size(); ++i) {
                const intro::host::CaptionCue& cue = cues[i];
                std::printf(
                    "  {\"from\": %lld, \"to\": %lld, \"row\": %d, \"left\": %d, \"right\": %d, \"text\": "
                    "%s}%s\n",
                    static_cast<long long>(intro::host::RefreshAtOrAfter(cue.Start)),
                    static_cast<long long>(intro::host::RefreshAtOrAfter(cue.End)), cue.Row, cue.Left,
                    cue.Right, Quoted(cue.Text).c_str(), i + 1 < cues.size() ? "," : "");
            }
            std::printf("]\n");
            return std::fflush(stdout) == 0 ? 0 : 1;
        },
        [](int, const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}
