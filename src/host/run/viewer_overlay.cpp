/*
 * Paints text panels into a 328 x 246 ARGB buffer: captions, a flicker warning, a card of keys and
 * a box with the playback state. DrawViewerOverlay clears the buffer and passes one Canvas over it
 * to the drawing function of each panel that is up, which measures its text, fills a shaded box
 * and puts the text on it. Letter shapes come from a table built from the drawn font on first use.
 * Nothing else is kept between calls, so a call paints the whole overlay anew.
 */
#include "host/run/viewer_overlay.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "host/run/scene_names.h"

namespace intro::host {

namespace {

constexpr int GlyphWidth = 5;
constexpr int GlyphHeight = 7;
// A cell is one column wider and two rows taller than its glyph, for the gaps; the box sizes below
// take the last gap off again.
constexpr int CellWidth = 6;
constexpr int CellHeight = 9;
constexpr int Padding = 4;

constexpr std::uint32_t Shade = 0xB0000000;  // the boxes behind the text
constexpr std::uint32_t Text = 0xFFFFFFFF;
constexpr std::uint32_t Accent = 0xFFFFD040;  // key names, the state

// A glyph as seven rows of five columns, '#' set.
struct Glyph {
    char C;
    std::array<const char*, GlyphHeight> Rows;
};

// FontTable finds a glyph by its character, so the order here is free. Each character must be
// below 128 and each row five columns long, since both are read without a check. The space needs
// no entry, because a missing one is blank.
constexpr Glyph Font[] = {
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {':', {"     ", "  #  ", "  #  ", "     ", "  #  ", "  #  ", "     "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {'/', {"     ", "    #", "   # ", "  #  ", " #   ", "#    ", "     "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
    {'<', {"   # ", "  #  ", " #   ", "#    ", " #   ", "  #  ", "   # "}},
    {'>', {" #   ", "  #  ", "   # ", "    #", "   # ", "  #  ", " #   "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'"', {" # # ", " # # ", " # # ", "     ", "     ", "     ", "     "}},
    {'|', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
};

// The font as rows of bits, built once.
struct FontTable {
    std::array<std::array<std::uint8_t, GlyphHeight>, 128> Rows{};
    FontTable() {
        for (const Glyph& g : Font) {
            auto& rows = Rows[static_cast<std::size_t>(g.C)];
            for (int y = 0; y < GlyphHeight; ++y) {
                std::uint8_t bits = 0;
                for (int x = 0; x < GlyphWidth; ++x) {
                    // Column 0 goes to bit 4 and column 4 to bit 0: "#  # " becomes 0x10 | 0x02 =
                    // 0x12.
                    if (g.Rows[static_cast<std::size_t>(y)][x] == '#')
                        bits = static_cast<std::uint8_t>(bits | (0x10 >> x));
                }
                rows[static_cast<std::size_t>(y)] = bits;
            }
        }
    }
};

const FontTable& TheFont() {
    static const FontTable table;
    return table;
}

// Borrows the overlay, which must outlive it. Colours are stored, not blended: a later box
// replaces what was there, alpha included, and hides any text under it.
class Canvas {
  public:
    explicit Canvas(ViewerOverlay& o) : o_(o) {}

    // Cuts the rectangle to the overlay, so it may lie partly or wholly outside: x = -2 with w =
    // 10 fills columns 0 to 7. Argb must still have its full Width * Height entries.
    void Fill(int x, int y, int w, int h, std::uint32_t argb) {
        for (int yy = std::max(0, y); yy < std::min(ViewerOverlay::Height, y + h); ++yy) {
            for (int xx = std::max(0, x); xx < std::min(ViewerOverlay::Width, x + w); ++xx)
                o_.Argb[static_cast<std::size_t>(yy * ViewerOverlay::Width + xx)] = argb;
        }
    }
    // Sets only the glyph's own pixels, so the background stays between the strokes. Each goes
    // through Fill, which cuts text that runs over an edge.
    void Put(int x, int y, std::string_view text, std::uint32_t argb) {
        for (char c : text) {
            const std::uint8_t* rows = GlyphRows(c);
            for (int gy = 0; gy < GlyphHeight; ++gy) {
                for (int gx = 0; gx < GlyphWidth; ++gx) {
                    if ((rows[gy] & (0x10 >> gx)) != 0)
                        Fill(x + gx, y + gy, 1, 1, argb);
                }
            }
            x += CellWidth;
        }
    }

  private:
    ViewerOverlay& o_;
};

// The gap after the last letter is not counted: "KEYS" is 4 * 6 - 1 = 23 pixels wide. Empty text
// gives -1.
int TextWidth(std::string_view text) {
    return static_cast<int>(text.size()) * CellWidth - 1;
}

std::string Upper(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Three lines in one box as wide as the longest of them. A seek is shown ahead of a pause when
// both are set, and a negative order or row appears as a dash.
void DrawDisplay(const ViewerStatus& status, Canvas& canvas) {
    const std::string state = status.Seeking ? "SEEKING" : status.Paused ? "PAUSED" : "PLAYING";
    const std::string time = FormatIntroTime(status.At);
    const auto number = [](int n) { return n < 0 ? std::string("-") : std::to_string(n); };
    const std::string position = "ORDER " + number(status.Order) + "  ROW " + number(status.Row);
    const std::string scene = Upper(SceneName(status.Scene));
    const int width = std::max({TextWidth(state + "  " + time), TextWidth(position), TextWidth(scene)});
    const int height = 3 * CellHeight - 2;
    // Bottom left, clear of the border.
    const int x = 10;
    const int y = ViewerOverlay::Height - 10 - height - 2 * Padding;
    canvas.Fill(x, y, width + 2 * Padding, height + 2 * Padding, Shade);
    canvas.Put(x + Padding, y + Padding, state, Accent);
    // The + 1 puts back the gap TextWidth leaves out, so the time starts on a cell boundary: after
    // "PAUSED" and two spaces, 8 * 6 = 48 pixels in.
    canvas.Put(x + Padding + TextWidth(state + "  ") + 1, y + Padding, time, Text);
    canvas.Put(x + Padding, y + Padding + CellHeight, position, Text);
    canvas.Put(x + Padding, y + Padding + 2 * CellHeight, scene, Text);
}

void DrawHelp(Canvas& canvas) {
    struct Line {
        const char* Key;
        const char* What;
    };
    constexpr Line Lines[] = {
        {"P", "PAUSE / RESUME"},
        {"LEFT RIGHT", "5 S BACK / FORWARD"},
        {"PGUP", "SCENE START / PREVIOUS"},
        {"PGDN", "NEXT SCENE"},
        {"HOME", "FROM THE BEGINNING"},
        {", .", "ONE REFRESH BACK / ON (PAUSED)"},
        {"H", "THIS CARD"},
        {"C", "CAPTIONS"},
        {"ESC", "END THE INTRO"},
        {"SPACE", "HELD: IDLE TIME"},
        {"F12", "SCREENSHOT"},
        {"ALT+ENTER", "FULL SCREEN"},
    };
    // Key names are not measured, so they must fit these eleven cells or run into the text beside
    // them; "LEFT RIGHT" takes ten.
    constexpr int KeyColumn = 11 * CellWidth;
    int width = TextWidth("KEYS");
    for (const Line& l : Lines) width = std::max(width, KeyColumn + TextWidth(l.What));
    // The two extra lines are the heading and the blank one after it: 12 keys give 14 lines and 14
    // * 9 - 2 = 124 rows.
    const int lines = static_cast<int>(std::size(Lines)) + 2;
    const int height = lines * CellHeight - 2;
    const int x = (ViewerOverlay::Width - width) / 2 - Padding;
    const int y = 12;
    canvas.Fill(x, y, width + 2 * Padding, height + 2 * Padding, Shade);
    canvas.Put(x + Padding, y + Padding, "KEYS", Accent);
    int row = y + Padding + 2 * CellHeight;
    for (const Line& l : Lines) {
        canvas.Put(x + Padding, row, l.Key, Accent);
        canvas.Put(x + Padding + KeyColumn, row, l.What, Text);
        row += CellHeight;
    }
}

void DrawCaptions(const std::vector<OverlayCaption>& captions, Canvas& canvas) {
    for (const OverlayCaption& c : captions) {
        // Over the middle of the line's small letters, five rows into its cells: page row r is scan
        // lines 7 + 2r and 8 + 2r of the 414, which the overlay's 246 rows stand for.
        const int middle = (vpc::BorderLines + 2 * (c.Row + 5)) * ViewerOverlay::Height / 414;
        const int width = TextWidth(c.Text);
        // The 4 is the border left of the page, half of 328 - 320. For text wider than the overlay
        // the upper bound would fall below 0, which std::clamp does not allow, so it is held at 0
        // and the right end is cut.
        const int x = std::clamp(4 + c.Centre - width / 2, 0, std::max(0, ViewerOverlay::Width - width));
        // For Row 100 the middle is (7 + 210) * 246 / 414 = 128, and the glyph's seven rows start
        // three above it, at 125.
        const int y = middle - GlyphHeight / 2;
        canvas.Fill(x - 2, y - 2, width + 4, GlyphHeight + 4, Shade);
        canvas.Put(x, y, c.Text, Text);
    }
}

void DrawWarning(Canvas& canvas) {
    int width = 0;
    for (const char* line : PhotosensitivityWarning) width = std::max(width, TextWidth(line));
    const int lines = static_cast<int>(std::size(PhotosensitivityWarning));
    const int height = (lines + 1) * CellHeight - 2;
    const int x = (ViewerOverlay::Width - width) / 2 - Padding;
    const int y = (ViewerOverlay::Height - height) / 2 - Padding;
    canvas.Fill(x, y, width + 2 * Padding, height + 2 * Padding, Shade);
    int row = y + Padding;
    for (int i = 0; i < lines; ++i) {
        const std::string_view line = PhotosensitivityWarning[i];
        canvas.Put((ViewerOverlay::Width - TextWidth(line)) / 2, row, line, i == 0 ? Accent : Text);
        row += CellHeight * (i == 0 ? 2 : 1);
    }
}

}  // namespace

// Codes from 128 up, such as the bytes of UTF-8 letters, go to entry 0, which no glyph fills, and
// come out blank. The pointer leads to seven bytes that stay valid until the program ends.
const std::uint8_t* GlyphRows(char c) {
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    const auto index = static_cast<unsigned char>(c);
    return TheFont().Rows[index < 128 ? index : 0].data();
}

// Hundredths are cut off, not rounded, and a time below zero counts as 0. 70.5 seconds are 7050
// hundredths: 7050 / 6000 = 1, 70 % 60 = 10 and 7050 % 100 = 50 give 1:10.50. Minutes run on past
// 59.
std::string FormatIntroTime(vpc::Time t) {
    const std::int64_t centi = std::max<vpc::Time>(0, t) / (vpc::UnitsPerSecond / 100);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(centi / 6000),
                  static_cast<long long>(centi / 100 % 60), static_cast<long long>(centi % 100));
    return text;
}

// The order of the calls is the order of stacking, since a later box replaces the pixels below it:
// the state box comes last and stays readable over the rest.
bool DrawViewerOverlay(const ViewerStatus& status, ViewerOverlay& overlay,
                       const std::vector<OverlayCaption>& captions, bool warning) {
    std::fill(overlay.Argb.begin(), overlay.Argb.end(), 0u);
    Canvas canvas(overlay);
    DrawCaptions(captions, canvas);
    if (warning)
        DrawWarning(canvas);
    if (status.Help)
        DrawHelp(canvas);
    if (status.Display || status.Seeking)
        DrawDisplay(status, canvas);
    // Must name the same conditions as the drawing above: a panel left out here would be drawn
    // while the caller is told that the overlay is clear.
    return status.Help || status.Display || status.Seeking || !captions.empty() || warning;
}

}  // namespace intro::host
