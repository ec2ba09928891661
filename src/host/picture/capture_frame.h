#pragma once
// One refresh as a video frame: the monitor's picture (border and raster-accurate colours) turned
// into Y'CbCr (BT.709, limited range: Y' 16..235) at 4:2:0 with the chroma centred between its
// four luma samples, sharply scaled to the capture size. The colours are converted at the source's
// 328x414 and the planes scaled afterwards: the conversion is linear, so this is the picture the
// window shows, converted, at a fraction of the work. In another look (picture_look.h: the CRT
// model, whole pixels) the picture is drawn at the capture size and converted there.
#include <cstdint>
#include <optional>
#include <vector>

#include "host/picture/frame_scaler.h"
#include "host/picture/picture_look.h"
#include "vpc/vga.h"

namespace intro::host {

struct YuvColour {
    std::uint8_t Y = 16;
    std::uint8_t Cb = 128;
    std::uint8_t Cr = 128;
};

// BT.709 limited range from 8-bit R'G'B'.
YuvColour RgbToYuv709(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The smallest and largest capture sizes; both sides must be even for 4:2:0.
inline constexpr int MinCaptureWidth = 320;
inline constexpr int MinCaptureHeight = 240;
inline constexpr int MaxCaptureWidth = 7680;
inline constexpr int MaxCaptureHeight = 5760;

class CaptureConverter {
  public:
    // width and height must be even and within the limits above (throws std::invalid_argument).
    CaptureConverter(int width, int height, PictureLook look = {});

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Whether the picture is drawn at the capture size (a look other than the plain one).
    bool Drawn() const { return look_.has_value(); }
    // Bytes of one 4:2:0 frame: Y' plane, then Cb, then Cr.
    std::size_t FrameBytes() const;

    struct Scratch {
        std::vector<std::uint8_t> Y, Cb, Cr, Rgb;
        std::vector<std::uint16_t> Rows;
        LookRenderer::Scratch Look;
        std::vector<std::uint8_t> Drawn;  // the picture drawn at the capture size, in another look
        std::vector<std::uint8_t> Band;   // or a band of its rows, a plane a channel
        std::vector<std::uint16_t> Sums;  // the 2 x 2 sums of a pair of its rows, a channel a plane
    };
    // Writes FrameBytes() bytes to out.
    void ToYuv420(const vpc::ScanFrame& frame, std::uint8_t* out, Scratch& scratch) const;
    // The same picture as 8-bit RGB at the capture size (3 bytes a pixel).
    void ToRgb(const vpc::ScanFrame& frame, std::vector<std::uint8_t>& rgb, Scratch& scratch) const;
    // The same from a monitor picture already made (MonitorWidth x MonitorHeight RGB, as
    // ComposeMonitorPicture makes it, or a mix of such pictures).
    void PictureToYuv420(const std::uint8_t* picture, std::uint8_t* out, Scratch& scratch) const;
    void PictureToRgb(const std::uint8_t* picture, std::vector<std::uint8_t>& rgb, Scratch& scratch) const;

  private:
    void ScaleYuvPlanes(std::uint8_t* out, Scratch& scratch) const;

    int width_;
    int height_;
    FrameScaler luma_;
    AxisFilter chromaColumns_;
    AxisFilter chromaRows_;
    std::optional<LookRenderer> look_;  // absent: the plain sharp picture
};

// 8-bit RGB (width x height, both even) to 4:2:0 Y'CbCr: each chroma sample from the mean of the
// 2 x 2 pixels it is centred between. Writes width * height * 3 / 2 bytes.
void RgbToYuv420(const std::uint8_t* rgb, int width, int height, std::uint8_t* out);

// Mixes monitor pictures (MonitorWidth x MonitorHeight RGB each) by weights that add up to
// weightSum, rounding once: out = (sum of weight * picture + weightSum / 2) / weightSum.
void MixPictures(const std::vector<const std::uint8_t*>& pictures, const std::vector<int>& weights,
                 int weightSum, std::vector<std::uint8_t>& out);

}  // namespace intro::host
