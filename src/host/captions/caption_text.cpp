/*
 * Formats finished cues as WebVTT or SubRip text, with CaptionText choosing between the two. Both
 * writers share CaptionTimestamp and differ in its decimal mark; only WebVTT adds a position,
 * worked out in whole hundredths of a percent, and escapes the text.
 */
#include "host/captions/caption_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "host/picture/monitor_picture.h"

namespace intro::host {

namespace {

// num / den in hundredths of a percent, to the nearest, within 0..10000.
int Hundredths(std::int64_t num, std::int64_t den) {
    // Doubling both sides adds the half that rounds to nearest: 1 of 3 is 20003 / 6 = 3333, or
    // 33.33%. The clamp keeps lines off the picture at its edge.
    return static_cast<int>(std::clamp<std::int64_t>((num * 20000 + den) / (2 * den), 0, 10000));
}

std::string Percent(int hundredths) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d%%", hundredths / 100, hundredths % 100);
    return text;
}

// The cue text with what WebVTT reads as markup written as character references.
std::string EscapedForWebVtt(const std::string& text) {
    std::string out;
    // One pass over the source, so the '&' of an inserted reference is not escaped again.
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string CaptionTimestamp(vpc::Time t, char decimalMark) {
    // A negative time is written as zero.
    const std::int64_t ms = std::max<vpc::Time>(t, 0) / vpc::Milliseconds(1);
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", static_cast<long long>(ms / 3'600'000),
                  static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60),
                  decimalMark, static_cast<long long>(ms % 1000));
    return text;
}

int CaptionLineHundredths(std::int32_t row) {
    // Row r is scanned by lines 7 + 2r and 8 + 2r of the 414.
    return Hundredths(std::int64_t{vpc::BorderLines} + 2 * std::int64_t{row}, MonitorHeight);
}

int CaptionPositionHundredths(std::int32_t left, std::int32_t right) {
    // In half pixels: the middle of [left, right) after the 4 border pixels.
    return Hundredths(2 * std::int64_t{MonitorBorderPixels} + left + right, 2 * std::int64_t{MonitorWidth});
}

std::string WebVttText(const std::vector<CaptionCue>& cues) {
    std::string text = "WEBVTT\n";
    for (const CaptionCue& cue : cues) {
        // The blank line ends the header or the cue before.
        text += '\n';
        text += CaptionTimestamp(cue.Start, '.');
        text += " --> ";
        text += CaptionTimestamp(cue.End, '.');
        text += " line:";
        text += Percent(CaptionLineHundredths(cue.Row));
        text += " position:";
        text += Percent(CaptionPositionHundredths(cue.Left, cue.Right));
        text += " align:center\n";
        text += EscapedForWebVtt(cue.Text);
        text += '\n';
    }
    return text;
}

std::string SubRipText(const std::vector<CaptionCue>& cues) {
    std::string text;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (i > 0)
            text += '\n';
        // SubRip numbers its cues from 1.
        text += std::to_string(i + 1);
        text += '\n';
        text += CaptionTimestamp(cues[i].Start, ',');
        text += " --> ";
        text += CaptionTimestamp(cues[i].End, ',');
        text += '\n';
        text += cues[i].Text;
        text += '\n';
    }
    return text;
}

std::string CaptionText(CaptionFormat format, const std::vector<CaptionCue>& cues) {
    return format == CaptionFormat::WebVtt ? WebVttText(cues) : SubRipText(cues);
}

}  // namespace intro::host
