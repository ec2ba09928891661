#include "host/output/png_writer.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/output/pending_file.h"
#include "host/picture/monitor_picture.h"
#include "host/system/descriptor.h"
#include "platform/error.h"

namespace intro::host {

namespace {

// libpng reports fatal errors through a callback that must not return; the message is kept
// here and control goes back to the writer through longjmp.
struct PngErrorSink {
    std::string message;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    if (auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png)); sink != nullptr) {
        sink->message = message != nullptr ? message : "unknown libpng error";
    }
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng's own writes say only "Write Error" when the file takes no more: these say the system's
// reason (a full disk, the file-size limit).
void OnPngWrite(png_structp png, png_bytep data, png_size_t size) {
    if (std::fwrite(data, 1, size, static_cast<std::FILE*>(png_get_io_ptr(png))) != size)
        png_error(png, std::strerror(errno));
}

void OnPngFlush(png_structp png) {
    if (std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png))) != 0)
        png_error(png, std::strerror(errno));
}

// Does the libpng work for an already open file. Kept free of objects with destructors, since a
// libpng error leaves this function by longjmp.
bool EncodePng(std::FILE* file, png_uint_32 width, png_uint_32 height, const png_color* colours,
               png_const_bytep* rows, int zlibLevel, PngErrorSink& sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (png == nullptr) {
        sink.message = "cannot set up the PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        sink.message = "cannot set up the PNG encoder";
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, file, OnPngWrite, OnPngFlush);
    if (zlibLevel >= 0)
        png_set_compression_level(png, zlibLevel);
    png_set_IHDR(png, info, width, height, 8,
                 colours != nullptr ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colours != nullptr)
        png_set_PLTE(png, info, colours, PaletteEntries);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The picture into an open stream; false with the reason set.
bool EncodeInto(std::FILE* file, const std::uint8_t* pixels, int width, int height, const Palette* dac,
                int zlibLevel, std::string& reason) {
    std::array<png_color, PaletteEntries> colours{};
    if (dac != nullptr) {
        for (std::size_t i = 0; i < colours.size(); ++i) {
            colours[i].red = WidenDacValue((*dac)[i * 3]);
            colours[i].green = WidenDacValue((*dac)[i * 3 + 1]);
            colours[i].blue = WidenDacValue((*dac)[i * 3 + 2]);
        }
    }
    const std::size_t stride = static_cast<std::size_t>(width) * (dac != nullptr ? 1 : 3);
    std::vector<png_const_bytep> rows(static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels + y * stride;
    PngErrorSink sink;
    if (!EncodePng(file, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                   dac != nullptr ? colours.data() : nullptr, rows.data(), zlibLevel, sink)) {
        reason = sink.message;
        return false;
    }
    return true;
}

}  // namespace

void WritePng(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
              const Palette* dac, int zlibLevel) {
    if (pixels == nullptr)
        throw Error("no pixels to write to " + path.string());
    // PNG allows up to 2^31 - 1 a side; the row table also has to fit in memory.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        throw Error("cannot write a " + std::to_string(width) + "x" + std::to_string(height) +
                    " picture to " + path.string());
    }
    PendingFile pending;
    pending.Create(path);
    std::FILE* file = system::StreamOf(pending.Fd(), "wb");
    if (file == nullptr)
        throw Error("cannot write " + path.string() + ": " + std::strerror(errno));
    pending.ReleaseFd();  // the stream owns it now
    std::string reason;
    bool ok = EncodeInto(file, pixels, width, height, dac, zlibLevel, reason);
    if (std::fflush(file) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        throw Error("cannot write " + path.string() + ": " + reason);  // the pending file goes with it
    pending.Commit();
}

}  // namespace intro::host
