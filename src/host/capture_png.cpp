/*
 * Encodes packed 8-bit RGB pixels as a PNG file with libpng. WriteRgbPng creates a pending file,
 * wraps its descriptor in a stdio stream, lets Encode write through that stream, and commits only
 * after the stream has been flushed and closed without an error. Failures inside libpng travel by
 * longjmp with their text in an EncodeFailure; callers of WriteRgbPng get false and a message
 * naming the path.
 */
#include "host/capture_png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/capture_output.h"

namespace intro::host {

namespace {

struct EncodeFailure {
    std::string Message;
};

// libpng requires that an error handler never return. The message is stored first, in an object
// owned by Encode's caller, so it outlives the jump.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    if (auto* failure = static_cast<EncodeFailure*>(png_get_error_ptr(png)); failure != nullptr) {
        failure->Message = message != nullptr ? message : "PNG encoder failed";
    }
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// libpng leaves by longjmp on an error, so nothing here has a destructor to skip.
bool Encode(std::FILE* file, png_uint_32 width, png_uint_32 height, png_bytepp rows, EncodeFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        failure.Message = "cannot set up the PNG encoder";
        return false;
    }
    // A libpng error in the calls below lands here. png and info are set before setjmp and not
    // changed until they are destroyed, so their values still hold after the jump.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// Pads to six digits so that names sort in frame order: 42 gives frame_000042.png. A longer number
// keeps all its digits.
std::string CaptureFrameName(std::int64_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 6)
        digits.insert(0, 6 - digits.size(), '0');
    return "frame_" + digits + ".png";
}

bool WriteRgbPng(const std::filesystem::path& path, const std::uint8_t* rgb, int width, int height,
                 std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "cannot write an empty picture to " + path.string();
        return false;
    }
    PendingFile pending;
    if (!pending.Create(path, error))
        return false;
    std::FILE* file = ::fdopen(pending.Fd(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    pending.ReleaseFd();  // the stream owns it now
    // libpng takes one pointer per row, so the pixels are not copied. Rows must follow each other
    // without padding: at width 320 the stride is 960 bytes and row 2 starts at byte 1920.
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(rgb + y * stride);
    EncodeFailure failure;
    bool ok =
        Encode(file, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), rows.data(), failure);
    // Buffered bytes may fail to reach the disk only now. The ok test keeps an encoder error from
    // being overwritten by a later one.
    if (std::fflush(file) != 0 && ok) {
        failure.Message = std::strerror(errno);
        ok = false;
    }
    // The stream is closed even after a failure, and always before Commit, so no data is left in
    // its buffer when the file is committed.
    if (std::fclose(file) != 0 && ok) {
        failure.Message = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        error = "cannot write " + path.string() + ": " + failure.Message;
        return false;  // the pending file is removed on the way out
    }
    return pending.Commit(error);
}

}  // namespace intro::host
