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
};

struct PartStyle {
    Ramp ramp{};
    std::uint8_t outline = 0;
    int group = 0;  // parts of one group join without an outline
};

constexpr PartStyle StyleOf(Part part) {
    switch (part) {
        case Part::Hair:
        case Part::Fringe:
            return {HairRamp, colour::NearBlackBrown, 1};
        case Part::EarLeft:
            return {SkinRamp, colour::NearBlackBrown, 2};
        case Part::EarRight:
            return {SkinRamp, colour::NearBlackBrown, 3};
        case Part::Arms:
            return {SkinRamp, colour::NearBlackBrown, 4};
        case Part::Legs:
            return {SkinRamp, colour::NearBlackBrown, 5};
        case Part::Shoes:
            return {ShoeRamp, colour::NearBlackBrown, 6};
        case Part::Robe:
            return {RobeRamp, colour::NearBlackPurple, 7};
        case Part::RobeFlap:
            return {RobeRamp, colour::NearBlackPurple, 8};
        case Part::Head:
            return {SkinRamp, colour::NearBlackBrown, 9};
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

    // Fills a ball of curls: the pixels of the ellipse are split among curl centres on a jittered
    // grid, each curl lit as a small ball of its own on top of the light of the whole ball, and
    // the seams between curls are darkened. The rim gets bumps where the curls stand out.
    void CurlyBall(Part part, int cx, int cy, int rx, int ry, int curlSize, std::uint32_t seed) {
        std::vector<Point> curls;
        std::uint32_t state = seed;
        auto roll = [&state](int range) {
            state = state * 1664525u + 1013904223u;
            return static_cast<int>((state >> 16) % static_cast<std::uint32_t>(range)) - range / 2;
        };
        for (int gy = cy - ry - curlSize; gy <= cy + ry + curlSize; gy += curlSize) {
            const int shift = ((gy - cy) / curlSize) % 2 == 0 ? 0 : curlSize / 2;
            for (int gx = cx - rx - curlSize + shift; gx <= cx + rx + curlSize; gx += curlSize) {
                curls.push_back({gx + roll(curlSize / 2), gy + roll(curlSize / 2)});
            }
        }
        const int reachX = rx + curlSize / 2;
        const int reachY = ry + curlSize / 2;
        for (int y = cy - reachY; y <= cy + reachY; ++y) {
            for (int x = cx - reachX; x <= cx + reachX; ++x) {
                // Nearest and second nearest curl centre.
                int best = 1 << 30;
                int second = 1 << 30;
                Point centre{};
                for (const Point& c : curls) {
                    const int d = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
                    if (d < best) {
                        second = best;
                        best = d;
                        centre = c;
                    } else if (d < second) {
                        second = d;
                    }
                }
                // The ball's outline is that of the curls whose centres lie inside the ellipse.
                const std::int64_t ex = centre.x - cx;
                const std::int64_t ey = centre.y - cy;
                const std::int64_t erx = rx;
                const std::int64_t ery = ry;
                if (ex * ex * ery * ery + ey * ey * erx * erx > erx * erx * ery * ery) {
                    continue;
                }
                const int curlR = curlSize * 7 / 10;
                if (best > curlR * curlR) {
                    continue;
                }
                const int ballLight = LightFromNormal(static_cast<int>(((x - cx) * 230) / (rx + curlSize)),
                                                      static_cast<int>(((y - cy) * 230) / (ry + curlSize)));
                const int localLight =
                    LightFromNormal(((x - centre.x) * 200) / curlR, ((y - centre.y) * 200) / curlR);
                int value = (ballLight * 5 + localLight * 4) / 9 - 20;
                // A narrow seam where two curls meet.
                const int seam = SquareRoot(second) - SquareRoot(best);
                if (seam <= 1) {
                    value -= 90;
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
                        value = style.outline;  // this part passes behind the other
                    }
                }
                picture[Index(x, y)] = value;
            }
        }
        return picture;
    }

  private:
    static std::size_t Index(int x, int y) { return static_cast<std::size_t>(y * ScreenWidth + x); }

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

    void Dot(int x, int y, std::uint8_t value) {
        if (x >= 0 && y >= 0 && x < ScreenWidth && y < ScreenHeight) {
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
    canvas.CurlyBall(Part::Hair, Mid, 56, 58, 52, 12, 0x7a11u);

    // Long pointed ears, reaching out and up from the sides of the head.
    canvas.Polygon(Part::EarLeft, {{96, 104}, {70, 86}, {58, 80}, {66, 92}, {82, 110}, {96, 116}}, 10);
    canvas.Polygon(Part::EarRight, {{128, 104}, {154, 86}, {166, 80}, {158, 92}, {142, 110}, {128, 116}}, 10);

    DrawArm(canvas, false);
    DrawArm(canvas, true);

    // Short legs and big brown shoes.
    canvas.Capsule(Part::Legs, {104, 172}, {102, 187}, 4);
    canvas.Capsule(Part::Legs, {120, 172}, {122, 187}, 4);
    canvas.Ellipse(Part::Shoes, 97, 191, 11, 5, 10);
    canvas.Ellipse(Part::Shoes, 127, 191, 11, 5, 10);

    // The robe: a bell from the shoulders to above the knees, with its front flap wrapped from
    // the right shoulder across to the left hip.
    canvas.Polygon(Part::Robe, {{100, 132}, {124, 132}, {134, 148}, {140, 178}, {84, 178}, {90, 148}});
    canvas.Polygon(Part::RobeFlap, {{116, 132}, {124, 132}, {134, 148}, {140, 178}, {98, 178}, {104, 156}},
                   20);

    // The head, with a round chin, in front of the hair and the robe's collar.
    canvas.Ellipse(Part::Head, Mid, 110, 22, 24, 10);

    // A fringe of curls over the forehead, so the hair grows from the head.
    canvas.CurlyBall(Part::Fringe, Mid, 90, 20, 4, 8, 0x3c5u);

    IndexedImage picture = canvas.Render();
    Pen pen(picture);

    // Wrinkles on the forehead and the brow.
    pen.Polyline({{100, 98}, {104, 97}, {108, 98}}, colour::MidBrown);
    pen.Polyline({{116, 98}, {120, 97}, {124, 98}}, colour::MidBrown);
    pen.Polyline({{106, 101}, {112, 100}, {118, 101}}, colour::MidBrown);

    // Eyes under heavy brows.
    pen.Disc(104, 107, 4, 3, colour::PaleOlive);
    pen.Disc(120, 107, 4, 3, colour::PaleOlive);
    pen.Disc(105, 108, 1, 1, colour::NearBlackBrown);
    pen.Disc(121, 108, 1, 1, colour::NearBlackBrown);
    pen.Polyline({{99, 104}, {102, 102}, {107, 102}, {109, 104}}, colour::DarkBrown);
    pen.Polyline({{115, 104}, {117, 102}, {122, 102}, {125, 104}}, colour::DarkBrown);
    pen.Polyline({{100, 111}, {104, 112}, {108, 111}}, colour::LightBrown);
    pen.Polyline({{116, 111}, {120, 112}, {124, 111}}, colour::LightBrown);

    // A big round nose.
    pen.Disc(Mid, 115, 5, 4, colour::Tan);
    pen.Disc(Mid - 2, 114, 2, 1, colour::PaleOlive);
    pen.Polyline({{107, 118}, {110, 119}, {114, 119}, {117, 118}}, colour::MidBrown);

    // The grin: a wide mouth with a row of teeth, and the cheeks' creases at its corners.
    pen.Polyline({{97, 120}, {100, 123}, {105, 126}, {112, 127}, {119, 126}, {124, 123}, {127, 120}},
                 colour::NearBlackBrown);
    pen.Polyline({{98, 121}, {104, 122}, {112, 122}, {120, 122}, {126, 121}}, colour::NearBlackBrown);
    for (int x = 101; x <= 123; ++x) {
        pen.Line({x, 123}, {x, 124 + (x > 106 && x < 118 ? 1 : 0)}, colour::NearBlackBrown);
    }
    pen.Line({103, 123}, {121, 123}, colour::PaleOlive);
    pen.Polyline({{95, 118}, {96, 121}, {98, 124}}, colour::MidBrown);
    pen.Polyline({{129, 118}, {128, 121}, {126, 124}}, colour::MidBrown);

    return picture;
}

}  // namespace

const IndexedImage& LogoPicture() {
    static const IndexedImage picture = PaintLogo();
    return picture;
}

}  // namespace intro::assets
