#pragma once
// How the monitor's picture is shown: the monitor (sharp pixels, or the CRT model) and the
// scaling (the sharpest exact 4:3 at any size, or whole pixels), and its rendering at one output
// size from a composed monitor picture (monitor_picture.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/picture/crt_model.h"
#include "host/picture/integer_scaling.h"

namespace intro::host {

enum class MonitorKind { Sharp, Crt };
enum class ScalingKind { Sharp, Integer };

struct PictureLook {
    MonitorKind Monitor = MonitorKind::Sharp;
    ScalingKind Scaling = ScalingKind::Sharp;
    // Today's sharp picture: nothing of this header is needed to make it.
    bool Plain() const { return Monitor == MonitorKind::Sharp && Scaling == ScalingKind::Sharp; }
    bool operator==(const PictureLook&) const = default;
};

// "sharp" or "crt", "sharp" or "integer"; false for anything else.
bool ParseMonitorKind(const std::string& text, MonitorKind& kind);
bool ParseScalingKind(const std::string& text, ScalingKind& kind);
const char* MonitorName(MonitorKind kind);

// The fewest output lines the monitor's picture must cover for the CRT model to draw its beam
// lines: three for each of the 200 rows in the window; twice that in a capture, whose chroma has
// half the lines and whose encoder smooths what is finer than two pixels.
inline constexpr int WindowCrtLines = 600;
inline constexpr int CaptureCrtLines = 1200;

// The look an output of width x height can show: the CRT model needs the picture to cover
// `crtLines` output lines at least. When it cannot, the monitor is sharp and `why` says so.
PictureLook LookFor(PictureLook asked, int width, int height, int crtLines, std::string* why);

// Renders composed monitor pictures (CrtSourceWidth x CrtSourceHeight RGB) in one look at one
// size. The plain look is not drawn here (FrameScaler draws it).
class LookRenderer {
  public:
    LookRenderer(PictureLook look, int width, int height);
    const PictureLook& Look() const { return look_; }

    struct Scratch {
        CrtModel::Scratch Crt;
    };
    // out: width x height 8-bit RGB.
    void Render(const std::uint8_t* picture, std::uint8_t* out, Scratch& scratch) const;
    // The CRT model, when the look is drawn by it (it can draw a band of rows at a time); null.
    const CrtModel* Crt() const { return crt_ ? &*crt_ : nullptr; }

  private:
    PictureLook look_;
    int width_;
    int height_;
    IntegerScale scale_;
    std::optional<CrtModel> crt_;
};

// Where the picture lies in an output of width x height at a scaling.
PicturePlacement PlacementFor(ScalingKind scaling, int width, int height);

}  // namespace intro::host
