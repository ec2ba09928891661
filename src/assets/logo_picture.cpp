// The logo: a small wrinkled creature with long pointed ears and a wide grin under a huge ball of
// curly brown hair, thin arms flung wide with open hands, a magenta robe wrapped about it and
// short legs in brown shoes. It is painted once, on first use, from simple shapes: every body
// part is a set of filled ellipses, capsules and polygons that carry a light value from a lamp
// at the upper left; the light picks a shade from the part's colour ramp through an ordered
// dither, and dark outlines are drawn where one part meets another or the empty background.
// Everything is integer arithmetic, so the picture is the same on every machine.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "assets/assets.h"

namespace intro::assets {

namespace {

// Logo colours (entries of the logo palette).
namespace colour {
constexpr std::uint8_t PaleOlive = 1;
constexpr std::uint8_t Tan = 2;
constexpr std::uint8_t LightBrown = 3;
constexpr std::uint8_t MidBrown = 4;
constexpr std::uint8_t Brown = 5;
constexpr std::uint8_t DarkBrown = 6;
constexpr std::uint8_t NearBlackBrown = 7;
constexpr std::uint8_t NearBlackPurple = 8;
constexpr std::uint8_t Rose = 9;
constexpr std::uint8_t LightRose = 10;
constexpr std::uint8_t DeepRose = 11;
constexpr std::uint8_t Magenta = 12;
constexpr std::uint8_t DarkMagenta = 13;
constexpr std::uint8_t Plum = 14;
constexpr std::uint8_t DarkPlum = 15;
}  // namespace colour

// A colour ramp from darkest to lightest.
struct Ramp {
    std::array<std::uint8_t, 8> shades{};
    int count = 0;
};

constexpr Ramp HairRamp{
    {colour::NearBlackBrown, colour::DarkBrown, colour::Brown, colour::MidBrown, colour::LightBrown}, 5};
constexpr Ramp SkinRamp{{colour::MidBrown, colour::LightBrown, colour::Tan, colour::PaleOlive}, 4};
constexpr Ramp ShoeRamp{{colour::NearBlackBrown, colour::DarkBrown, colour::Brown, colour::MidBrown}, 4};
constexpr Ramp RobeRamp{{colour::NearBlackPurple, colour::DarkPlum, colour::Plum, colour::DarkMagenta,
                         colour::Magenta, colour::DeepRose, colour::Rose, colour::LightRose},
                        8};

// Body parts, back to front: a part drawn later covers the earlier ones, and where two parts
// meet the one behind gets the outline.
enum class Part : std::uint8_t {
    None,
    Hair,
    EarLeft,
    EarRight,
    Arms,
    Legs,
    Shoes,
    Robe,
    RobeFlap,
    Head,
    Fringe,
    Eyes,
    Nose,
};

struct PartStyle {
    Ramp ramp{};
    std::uint8_t outline = 0;  // on this part's own edge against the background
    int group = 0;             // parts of one group join without an outline
    std::uint8_t seam = 0;     // drawn on a part behind this one, along this one's edge
};

constexpr PartStyle StyleOf(Part part) {
    switch (part) {
        case Part::Hair:
        case Part::Fringe:
            return {HairRamp, colour::NearBlackBrown, 1, colour::NearBlackBrown};
        case Part::EarLeft:
            return {SkinRamp, colour::NearBlackBrown, 2, colour::NearBlackBrown};
        case Part::EarRight:
            return {SkinRamp, colour::NearBlackBrown, 3, colour::NearBlackBrown};
        case Part::Arms:
            return {SkinRamp, colour::NearBlackBrown, 4, colour::NearBlackBrown};
        case Part::Legs:
            return {SkinRamp, colour::NearBlackBrown, 5, colour::NearBlackBrown};
        case Part::Shoes:
            return {ShoeRamp, colour::NearBlackBrown, 6, colour::NearBlackBrown};
        case Part::Robe:
            return {RobeRamp, colour::NearBlackPurple, 7, colour::NearBlackPurple};
        case Part::RobeFlap:
            return {RobeRamp, colour::NearBlackPurple, 8, colour::NearBlackPurple};
        case Part::Head:
            return {SkinRamp, colour::NearBlackBrown, 9, colour::NearBlackBrown};
        case Part::Eyes:
            return {SkinRamp, colour::NearBlackBrown, 10, colour::NearBlackBrown};
        case Part::Nose:
            return {SkinRamp, colour::NearBlackBrown, 11, colour::Brown};
        case Part::None:
            break;
    }
    return {};
}

constexpr int Depth(Part part) {
    return static_cast<int>(part);
}

int SquareRoot(std::int64_t v) {
    if (v <= 0) {
        return 0;
    }
    std::int64_t r = 0;
    std::int64_t bit = std::int64_t{1} << 40;
    while (bit > v) {
        bit >>= 2;
    }
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<int>(r);
}

// Light falling on a surface whose normal has x and y parts nx, ny (in 256ths, |n| <= 256): a
// lamp up and to the left of the viewer. Gives 0 (dark) to 255 (bright).
int LightFromNormal(int nx, int ny) {
    const int nz = SquareRoot(std::int64_t{65536} - std::int64_t{nx} * nx - std::int64_t{ny} * ny);
    // Lamp direction (-100, -120, 200) of length about 253.
    const int lit = (-100 * nx - 120 * ny + 200 * nz) / 253;  // -256 .. 256
    const int value = 40 + (lit * 215) / 256;
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

struct Point {
    int x = 0;
    int y = 0;
};

// 4x4 ordered dither thresholds, 0..15.
constexpr std::array<int, 16> Bayer = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

class LogoCanvas {
  public:
    LogoCanvas() : part_(ScreenBytes, Part::None), light_(ScreenBytes, 0) {}

    // An ellipse lit as the front half of a ball; bias brightens (or darkens) the whole shape.
    void Ellipse(Part part, int cx, int cy, int rx, int ry, int bias = 0) {
        const std::int64_t limit = std::int64_t{rx} * rx * ry * ry;
        for (int y = cy - ry; y <= cy + ry; ++y) {
            for (int x = cx - rx; x <= cx + rx; ++x) {
                const std::int64_t dx = x - cx;
                const std::int64_t dy = y - cy;
                if (dx * dx * ry * ry + dy * dy * rx * rx > limit) {
                    continue;
                }
                Put(part, x, y,
                    LightFromNormal(static_cast<int>(dx * 256 / (rx + 1)),
                                    static_cast<int>(dy * 256 / (ry + 1))) +
                        bias);
            }
        }
    }

    // A round-ended stroke of radius r from a to b, lit as a tube.
    void Capsule(Part part, Point a, Point b, int r, int bias = 0) {
        const int minX = (a.x < b.x ? a.x : b.x) - r;
        const int maxX = (a.x > b.x ? a.x : b.x) + r;
        const int minY = (a.y < b.y ? a.y : b.y) - r;
        const int maxY = (a.y > b.y ? a.y : b.y) + r;
        const std::int64_t ux = b.x - a.x;
        const std::int64_t uy = b.y - a.y;
        const std::int64_t length2 = ux * ux + uy * uy;
        for (int y = minY; y <= maxY; ++y) {
            for (int x = minX; x <= maxX; ++x) {
                std::int64_t px = x - a.x;
                std::int64_t py = y - a.y;
                if (length2 > 0) {
                    std::int64_t t = px * ux + py * uy;  // position along the stroke, times length2
                    t = t < 0 ? 0 : (t > length2 ? length2 : t);
                    px -= (ux * t) / length2;
                    py -= (uy * t) / length2;
                }
                if (px * px + py * py > std::int64_t{r} * r) {
                    continue;
                }
                Put(part, x, y,
                    LightFromNormal(static_cast<int>(px * 256 / (r + 1)),
                                    static_cast<int>(py * 256 / (r + 1))) +
                        bias);
            }
        }
    }

    // A filled polygon (even-odd rule at pixel centres), lit as an upright cylinder: the light
    // follows the position across each row of the shape.
    void Polygon(Part part, std::initializer_list<Point> points, int bias = 0) {
        const std::vector<Point> p(points);
        int minY = ScreenHeight;
        int maxY = -1;
        for (const Point& q : p) {
            minY = q.y < minY ? q.y : minY;
            maxY = q.y > maxY ? q.y : maxY;
        }
        for (int y = minY; y <= maxY; ++y) {
            std::vector<int> crossings;
            for (std::size_t i = 0; i < p.size(); ++i) {
                const Point& s = p[i];
                const Point& e = p[(i + 1) % p.size()];
                // Row centre y + 1/2 against the edge, in doubled units to stay integral.
                const int yc = 2 * y + 1;
                if ((2 * s.y <= yc) == (2 * e.y <= yc)) {
                    continue;
                }
                const int num = (yc - 2 * s.y) * (e.x - s.x);
                const int den = 2 * (e.y - s.y);
                crossings.push_back(s.x + FloorDiv(2 * num + den, 2 * den));
            }
            SortInts(crossings);
            for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
                const int x0 = crossings[i];
                const int x1 = crossings[i + 1] - 1;
                const int half = (x1 - x0) / 2 + 1;
                const int mid = (x0 + x1) / 2;
                for (int x = x0; x <= x1; ++x) {
                    Put(part, x, y, LightFromNormal(((x - mid) * 230) / half, -40) + bias);
                }
            }
        }
    }

    // Fills a ball of curls: the pixels are split among curl centres on a jittered grid, each
    // curl lit as a small ball of its own on top of the light of the whole ball, with a shadow
    // crescent on its lower side where it lies over its neighbours. Curls whose centres lie in the
    // ellipse stand out over its rim, so the outline is bumpy.
    void CurlyBall(Part part, int cx, int cy, int rx, int ry, int curlSize, std::uint32_t seed,
                   int bias = 0) {
        struct Curl {
            Point centre;
            int tint = 0;
        };
        std::vector<Curl> curls;
        std::uint32_t state = seed;
        auto roll = [&state](int range) {
            state = state * 1664525u + 1013904223u;
            return static_cast<int>((state >> 16) % static_cast<std::uint32_t>(range)) - range / 2;
        };
        for (int gy = cy - ry - curlSize, row = 0; gy <= cy + ry + curlSize; gy += curlSize * 7 / 8, ++row) {
            const int shift = row % 2 == 0 ? 0 : curlSize / 2;
            for (int gx = cx - rx - curlSize + shift; gx <= cx + rx + curlSize; gx += curlSize) {
                const Point centre{gx + roll(curlSize / 2), gy + roll(curlSize / 2)};
                curls.push_back({centre, roll(40)});
            }
        }
        const std::int64_t erx = rx;
        const std::int64_t ery = ry;
        auto inside = [&](Point p) {
            const std::int64_t ex = p.x - cx;
            const std::int64_t ey = p.y - cy;
            return ex * ex * ery * ery + ey * ey * erx * erx <= erx * erx * ery * ery;
        };
        // Only curls rooted in the ball count; they keep their order, which settles ties.
        std::erase_if(curls, [&](const Curl& c) { return !inside(c.centre); });
        const int curlR = curlSize * 3 / 4;
        for (int y = cy - ry - curlR; y <= cy + ry + curlR; ++y) {
            for (int x = cx - rx - curlR; x <= cx + rx + curlR; ++x) {
                // Nearest and second nearest curl centre.
                int best = 1 << 30;
                int second = 1 << 30;
                const Curl* nearest = nullptr;
                for (const Curl& c : curls) {
                    const int d = (x - c.centre.x) * (x - c.centre.x) + (y - c.centre.y) * (y - c.centre.y);
                    if (d < best) {
                        second = best;
                        best = d;
                        nearest = &c;
                    } else if (d < second) {
                        second = d;
                    }
                }
                if (nearest == nullptr || (!inside({x, y}) && best > curlR * curlR)) {
                    continue;
                }
                const Point centre = nearest->centre;
                const int ballLight = LightFromNormal(static_cast<int>(((x - cx) * 240) / (rx + curlR)),
                                                      static_cast<int>(((y - cy) * 240) / (ry + curlR)));
                const int dx = x - centre.x;
                const int dy = y - centre.y;
                const int localLight = LightFromNormal(Clamp((dx * 220) / curlR, -240, 240),
                                                       Clamp((dy * 220) / curlR, -240, 240));
                int value = (ballLight * 6 + localLight * 3) / 9 + nearest->tint + bias;
                value = 128 + ((value - 128) * 3) / 2;  // more contrast than a smooth ball
                // A lit ring on the curl's upper side, so it reads as a coil of hair.
                const int distance = SquareRoot(best);
                if (distance * 20 >= curlR * 7 && distance * 20 <= curlR * 11 && 2 * dx + dy < 0) {
                    value += 45;
                }
                // Shadow where this curl meets the next, on its lower side.
                const int seam = SquareRoot(second) - SquareRoot(best);
                if (seam <= 1 && dx + 2 * dy > 0) {
                    value -= 80;
                }
                Put(part, x, y, value);
            }
        }
    }

    // Turns the parts and their light into colours, with outlines.
    IndexedImage Render() const {
        IndexedImage picture{};
        for (int y = 0; y < ScreenHeight; ++y) {
            for (int x = 0; x < ScreenWidth; ++x) {
                const Part part = At(x, y);
                if (part == Part::None) {
                    continue;
                }
                const PartStyle style = StyleOf(part);
                std::uint8_t value = Shade(style.ramp, light_[Index(x, y)], x, y);
                for (const Point d : {Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}}) {
                    const Part other = At(x + d.x, y + d.y);
                    if (other == Part::None) {
                        value = style.outline;  // the silhouette
                    } else if (StyleOf(other).group != style.group && Depth(other) > Depth(part)) {
                        value = StyleOf(other).seam;  // this part passes behind the other
                    }
                }
                picture[Index(x, y)] = value;
            }
        }
        return picture;
    }

  private:
    static std::size_t Index(int x, int y) { return static_cast<std::size_t>(y * ScreenWidth + x); }

    static int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

    static int FloorDiv(int a, int b) {
        const int q = a / b;
        return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }

    static void SortInts(std::vector<int>& v) {
        for (std::size_t i = 1; i < v.size(); ++i) {
            for (std::size_t j = i; j > 0 && v[j - 1] > v[j]; --j) {
                const int t = v[j];
                v[j] = v[j - 1];
                v[j - 1] = t;
            }
        }
    }

    static std::uint8_t Shade(const Ramp& ramp, int light, int x, int y) {
        const int clamped = light < 0 ? 0 : (light > 255 ? 255 : light);
        // Position on the ramp in 16ths of a step; the dither threshold picks one of the two
        // neighbouring shades.
        const int scaled = clamped * (ramp.count - 1) * 16 / 255;
        int index = scaled / 16;
        if (scaled % 16 > Bayer[static_cast<std::size_t>((y & 3) * 4 + (x & 3))]) {
            ++index;
        }
        index = index >= ramp.count ? ramp.count - 1 : index;
        return ramp.shades[static_cast<std::size_t>(index)];
    }

    Part At(int x, int y) const {
        if (x < 0 || y < 0 || x >= ScreenWidth || y >= ScreenHeight) {
            return Part::None;
        }
        return part_[Index(x, y)];
    }

    void Put(Part part, int x, int y, int light) {
        if (x < 0 || y < 0 || x >= ScreenWidth || y >= ScreenHeight) {
            return;
        }
        part_[Index(x, y)] = part;
        light_[Index(x, y)] = light;
    }

    std::vector<Part> part_;
    std::vector<int> light_;
};

// Direct strokes on the finished picture: features of the face and the folds of the robe.
class Pen {
  public:
    explicit Pen(IndexedImage& picture) : picture_(picture) {}

    // Paints only inside the figure, never on its silhouette, so the outline stays whole.
    void Dot(int x, int y, std::uint8_t value) {
        if (Filled(x, y) && Filled(x - 1, y) && Filled(x + 1, y) && Filled(x, y - 1) && Filled(x, y + 1)) {
            picture_[static_cast<std::size_t>(y * ScreenWidth + x)] = value;
        }
    }

    void Line(Point a, Point b, std::uint8_t value) {
        const int dx = b.x > a.x ? b.x - a.x : a.x - b.x;
        const int dy = b.y > a.y ? b.y - a.y : a.y - b.y;
        const int sx = a.x < b.x ? 1 : -1;
        const int sy = a.y < b.y ? 1 : -1;
        int error = dx - dy;
        Point p = a;
        for (;;) {
            Dot(p.x, p.y, value);
            if (p.x == b.x && p.y == b.y) {
                break;
            }
            const int twice = 2 * error;
            if (twice > -dy) {
                error -= dy;
                p.x += sx;
            }
            if (twice < dx) {
                error += dx;
                p.y += sy;
            }
        }
    }

    void Polyline(std::initializer_list<Point> points, std::uint8_t value) {
        const Point* previous = nullptr;
        for (const Point& p : points) {
            if (previous != nullptr) {
                Line(*previous, p, value);
            }
            previous = &p;
        }
    }

    void Disc(int cx, int cy, int rx, int ry, std::uint8_t value) {
        for (int y = cy - ry; y <= cy + ry; ++y) {
            for (int x = cx - rx; x <= cx + rx; ++x) {
                const int dx = x - cx;
                const int dy = y - cy;
                if (dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry) {
                    Dot(x, y, value);
                }
            }
        }
    }

  private:
    bool Filled(int x, int y) const {
        return x >= 0 && y >= 0 && x < ScreenWidth && y < ScreenHeight &&
               picture_[static_cast<std::size_t>(y * ScreenWidth + x)] != 0;
    }

    IndexedImage& picture_;
};

// The figure is centred on column 112 and stands on row 196.
constexpr int Mid = 112;

Point Mirror(Point p) {
    return {2 * Mid - p.x, p.y};
}

void DrawHand(LogoCanvas& canvas, bool right, Point palm, std::initializer_list<Point> fingerTips,
              Point thumb) {
    auto place = [right](Point p) { return right ? Mirror(p) : p; };
    const Point centre = place(palm);
    canvas.Ellipse(Part::Arms, centre.x, centre.y, 6, 5, 20);
    for (const Point& tip : fingerTips) {
        canvas.Capsule(Part::Arms, centre, place(tip), 2, 20);
    }
    canvas.Capsule(Part::Arms, centre, place(thumb), 2, 20);
}

void DrawArm(LogoCanvas& canvas, bool right) {
    auto place = [right](Point p) { return right ? Mirror(p) : p; };
    // Shoulder, elbow, wrist: flung out and up.
    canvas.Capsule(Part::Arms, place({98, 141}), place({80, 136}), 3);
    canvas.Capsule(Part::Arms, place({80, 136}), place({64, 124}), 3);
    DrawHand(canvas, right, {58, 119}, {{46, 112}, {47, 105}, {52, 101}, {58, 100}}, {63, 110});
}

IndexedImage PaintLogo() {
    LogoCanvas canvas;

    // The hairdo: a huge ball of curls, its bottom hidden behind the head.
    canvas.CurlyBall(Part::Hair, Mid, 55, 60, 53, 11, 0x7a11u, -60);

    // Long pointed ears, reaching out and up from the sides of the head.
    canvas.Polygon(Part::EarLeft, {{97, 102}, {72, 88}, {57, 80}, {66, 93}, {84, 111}, {97, 118}}, 10);
    canvas.Polygon(Part::EarRight, {{127, 102}, {152, 88}, {167, 80}, {158, 93}, {140, 111}, {127, 118}}, 10);

    DrawArm(canvas, false);
    DrawArm(canvas, true);

    // Short legs and big brown shoes with turned-up toes.
    canvas.Capsule(Part::Legs, {104, 174}, {102, 187}, 4);
    canvas.Capsule(Part::Legs, {120, 174}, {122, 187}, 4);
    canvas.Ellipse(Part::Shoes, 98, 191, 11, 5, 15);
    canvas.Ellipse(Part::Shoes, 126, 191, 11, 5, 15);
    canvas.Capsule(Part::Shoes, {90, 191}, {84, 188}, 3, 15);
    canvas.Capsule(Part::Shoes, {134, 191}, {140, 188}, 3, 15);

    // The robe: a bell from the shoulders to above the knees, its front flap wrapped from the
    // right shoulder across to the left of the hem.
    canvas.Polygon(
        Part::Robe,
        {{100, 131}, {124, 131}, {131, 145}, {136, 166}, {142, 179}, {82, 179}, {88, 166}, {93, 145}}, -85);
    canvas.Polygon(Part::RobeFlap,
                   {{117, 131}, {124, 131}, {131, 145}, {136, 166}, {142, 179}, {96, 179}, {101, 160}}, -55);

    // The head, with a round chin, in front of the hair and the robe's collar.
    canvas.Ellipse(Part::Head, Mid, 109, 23, 24, -10);

    // A fringe of curls over the forehead, so the hair grows from the head.
    canvas.CurlyBall(Part::Fringe, Mid, 89, 19, 5, 7, 0x3c5u, -40);

    // Round eyes and a big round nose.
    canvas.Ellipse(Part::Eyes, 104, 107, 4, 3, 120);
    canvas.Ellipse(Part::Eyes, 120, 107, 4, 3, 120);
    canvas.Ellipse(Part::Nose, Mid, 115, 5, 4, 25);

    IndexedImage picture = canvas.Render();
    Pen pen(picture);

    // Inside the ears.
    pen.Polyline({{92, 106}, {78, 96}, {64, 85}}, colour::MidBrown);
    pen.Polyline({{92, 109}, {80, 101}}, colour::LightBrown);
    pen.Polyline({{132, 106}, {146, 96}, {160, 85}}, colour::MidBrown);
    pen.Polyline({{132, 109}, {144, 101}}, colour::LightBrown);

    // Wrinkles on the forehead.
    pen.Polyline({{101, 97}, {105, 96}, {109, 97}}, colour::MidBrown);
    pen.Polyline({{115, 97}, {119, 96}, {123, 97}}, colour::MidBrown);
    pen.Polyline({{106, 100}, {112, 99}, {118, 100}}, colour::MidBrown);

    // Pupils, heavy brows, bags and crow's feet.
    for (const Point pupil : {Point{105, 107}, Point{119, 107}}) {
        pen.Line({pupil.x, pupil.y}, {pupil.x + 1, pupil.y}, colour::NearBlackBrown);
        pen.Line({pupil.x, pupil.y + 1}, {pupil.x + 1, pupil.y + 1}, colour::NearBlackBrown);
    }
    pen.Polyline({{98, 104}, {100, 102}, {104, 101}, {108, 102}, {110, 104}}, colour::NearBlackBrown);
    pen.Polyline({{114, 104}, {116, 102}, {120, 101}, {124, 102}, {126, 104}}, colour::NearBlackBrown);
    pen.Polyline({{99, 103}, {102, 101}}, colour::NearBlackBrown);
    pen.Polyline({{125, 103}, {122, 101}}, colour::NearBlackBrown);
    pen.Polyline({{100, 112}, {104, 113}, {108, 112}}, colour::MidBrown);
    pen.Polyline({{116, 112}, {120, 113}, {124, 112}}, colour::MidBrown);
    pen.Polyline({{96, 106}, {94, 105}}, colour::MidBrown);
    pen.Polyline({{96, 108}, {94, 109}}, colour::MidBrown);
    pen.Polyline({{128, 106}, {130, 105}}, colour::MidBrown);
    pen.Polyline({{128, 108}, {130, 109}}, colour::MidBrown);

    // A highlight on the nose and the creases beside it.
    pen.Dot(Mid - 2, 113, colour::PaleOlive);
    pen.Dot(Mid - 1, 113, colour::PaleOlive);
    pen.Polyline({{105, 115}, {104, 118}}, colour::MidBrown);
    pen.Polyline({{119, 115}, {120, 118}}, colour::MidBrown);

    // The grin: a wide mouth with a row of teeth, and the cheeks' creases at its corners.
    pen.Polyline({{96, 120}, {100, 124}, {105, 126}, {112, 127}, {119, 126}, {124, 124}, {128, 120}},
                 colour::NearBlackBrown);
    pen.Polyline({{97, 121}, {104, 122}, {112, 122}, {120, 122}, {127, 121}}, colour::NearBlackBrown);
    for (int x = 100; x <= 124; ++x) {
        pen.Line({x, 123}, {x, 124 + (x > 104 && x < 120 ? 1 : 0)}, colour::NearBlackBrown);
    }
    pen.Line({102, 123}, {122, 123}, colour::PaleOlive);
    for (int x = 105; x <= 119; x += 4) {
        pen.Dot(x, 123, colour::LightBrown);
    }
    pen.Polyline({{94, 117}, {95, 120}, {97, 124}}, colour::MidBrown);
    pen.Polyline({{130, 117}, {129, 120}, {127, 124}}, colour::MidBrown);
    pen.Polyline({{106, 130}, {112, 131}, {118, 130}}, colour::LightBrown);

    // The robe: a dark sash tied at the hip, and folds running down to the hem.
    pen.Polyline({{91, 154}, {100, 156}, {112, 157}, {124, 156}, {133, 154}}, colour::DarkPlum);
    pen.Polyline({{91, 155}, {100, 157}, {112, 158}, {124, 157}, {133, 155}}, colour::Plum);
    pen.Polyline({{91, 156}, {100, 158}, {112, 159}, {124, 158}, {133, 156}}, colour::DarkPlum);
    pen.Polyline({{104, 158}, {100, 168}, {98, 172}}, colour::DarkPlum);
    pen.Polyline({{106, 158}, {105, 167}}, colour::DarkPlum);
    pen.Polyline({{92, 162}, {88, 176}}, colour::DarkMagenta);
    pen.Polyline({{120, 160}, {122, 176}}, colour::DarkMagenta);
    pen.Polyline({{128, 160}, {133, 176}}, colour::DarkMagenta);
    pen.Polyline({{118, 134}, {121, 148}}, colour::LightRose);
    pen.Polyline({{119, 134}, {122, 146}}, colour::Rose);

    return picture;
}

}  // namespace

const IndexedImage& LogoPicture() {
    static const IndexedImage picture = PaintLogo();
    return picture;
}

}  // namespace intro::assets
