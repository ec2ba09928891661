/*
 * Reads the names of looks, decides which look an output size can carry, and draws it. LookFor may
 * turn a CRT request into the plain look, which LookRenderer refuses, so a caller has to test
 * Plain() on the result before constructing one.
 */
#include "host/picture/picture_look.h"

#include <stdexcept>

namespace intro::host {

// On an unknown name kind keeps its earlier value.
bool ParseMonitorKind(const std::string& text, MonitorKind& kind) {
    if (text == "sharp") {
        kind = MonitorKind::Sharp;
        return true;
    }
    if (text == "crt") {
        kind = MonitorKind::Crt;
        return true;
    }
    return false;
}

bool ParseScalingKind(const std::string& text, ScalingKind& kind) {
    if (text == "sharp") {
        kind = ScalingKind::Sharp;
        return true;
    }
    if (text == "integer") {
        kind = ScalingKind::Integer;
        return true;
    }
    return false;
}

const char* MonitorName(MonitorKind kind) {
    return kind == MonitorKind::Crt ? "crt" : "sharp";
}

PicturePlacement PlacementFor(ScalingKind scaling, int width, int height) {
    if (scaling == ScalingKind::Integer)
        return IntegerPlacement(width, height, ChooseIntegerScale(width, height));
    return {0, 0, width, height};
}

PictureLook LookFor(PictureLook asked, int width, int height, int crtLines, std::string* why) {
    if (asked.Monitor != MonitorKind::Crt)
        return asked;
    // The placed picture is measured, not the output: at 1920x1080 integer scaling gives 1035
    // lines, enough for WindowCrtLines but not for CaptureCrtLines.
    const PicturePlacement p = PlacementFor(asked.Scaling, width, height);
    if (p.Height >= crtLines && p.Width >= CrtSourceWidth)
        return asked;
    if (why != nullptr) {
        *why = "the CRT monitor needs the picture " + std::to_string(crtLines) +
               " lines high or more to draw "
               "its beam lines; at " +
               std::to_string(width) + "x" + std::to_string(height) + " it is " + std::to_string(p.Height) +
               ", so the picture is sharp";
    }
    // Only the monitor changes; the scaling asked for is kept, and why is written on this path
    // alone.
    asked.Monitor = MonitorKind::Sharp;
    return asked;
}

LookRenderer::LookRenderer(PictureLook look, int width, int height)
    : look_(look), width_(width), height_(height), scale_(ChooseIntegerScale(width, height)) {
    if (look_.Plain())
        throw std::invalid_argument("the sharp picture is drawn by the frame scaler");
    if (look_.Monitor == MonitorKind::Crt)
        crt_.emplace(width, height, PlacementFor(look_.Scaling, width, height));
}

void LookRenderer::Render(const std::uint8_t* picture, std::uint8_t* out, Scratch& scratch) const {
    if (crt_) {
        crt_->Render(picture, out, scratch.Crt);
        return;
    }
    // With the plain look refused by the constructor, a look without a CRT model can only be
    // integer scaling.
    RenderInteger(picture, width_, height_, scale_, out);
}

}  // namespace intro::host
