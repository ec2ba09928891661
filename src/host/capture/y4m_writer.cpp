#include "host/capture/y4m_writer.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/error.h"

namespace intro::host {

namespace {

class Y4mOutput final : public CaptureOutput {
  public:
    Y4mOutput(std::string name, std::string header) : name_(std::move(name)), header_(std::move(header)) {}
    ~Y4mOutput() override { RestoreFlags(); }

    void UseStandardOutput() { UseFd(STDOUT_FILENO); }
    void Create(const std::filesystem::path& path) {
        file_.Create(path);
        UseFd(file_.Fd());
    }

    void WriteFrame(std::span<const std::uint8_t> yuv, std::span<const std::int16_t>) override {
        WriteHeader();
        std::array<iovec, 2> parts{iovec{const_cast<char*>(Y4mFrameMarker), sizeof Y4mFrameMarker - 1},
                                   iovec{const_cast<std::uint8_t*>(yuv.data()), yuv.size()}};
        std::size_t first = 0;
        while (first < parts.size()) {
            const ssize_t n = ::writev(fd_, &parts[first], static_cast<int>(parts.size() - first));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN) {
                    // A reader that takes nothing now (a pipe, a FIFO): wait, looking for a stop.
                    while (!WaitForRoom(fd_, 100, name_)) {
                    }
                    continue;
                }
                throw Error("cannot write " + name_ + ": " + std::strerror(errno));
            }
            auto left = static_cast<std::size_t>(n);
            while (first < parts.size() && left >= parts[first].iov_len) {
                left -= parts[first].iov_len;
                ++first;
            }
            if (first < parts.size()) {
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
                parts[first].iov_len -= left;
            }
        }
    }

    void Finish() override {
        try {
            WriteHeader();
        } catch (const Error&) {
            Abandon();
            throw;
        }
        RestoreFlags();
        if (file_.Fd() >= 0)  // not standard output
            file_.Commit();
    }

    void Abandon() override {
        RestoreFlags();
        file_.Remove();
    }

  private:
    // Writes never block without looking at stop signals: a pipe or a FIFO whose reader stalls
    // is waited for in short steps. Standard output gets its own flags back at the end.
    void UseFd(int fd) {
        fd_ = fd;
        flags_ = ::fcntl(fd, F_GETFL);
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0)
            ::fcntl(fd, F_SETFL, flags_ | O_NONBLOCK);
    }
    void RestoreFlags() {
        if (fd_ >= 0 && flags_ >= 0 && (flags_ & O_NONBLOCK) == 0)
            ::fcntl(fd_, F_SETFL, flags_);
        flags_ = -1;
    }

    void WriteHeader() {
        if (headerWritten_)
            return;
        WriteAll(fd_, header_.data(), header_.size(), name_);
        headerWritten_ = true;
    }

    int fd_ = -1;
    int flags_ = -1;
    std::string name_;
    std::string header_;
    bool headerWritten_ = false;
    PendingFile file_;
};

}  // namespace

std::string Y4mHeader(int width, int height, FrameRate rate) {
    // C420jpeg: chroma centred between its four luma samples. The colours are BT.709, limited range.
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
           std::to_string(rate.Num) + ":" + std::to_string(rate.Den) +
           " Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED\n";
}

std::unique_ptr<CaptureOutput> OpenY4mOutput(const std::filesystem::path& path, int width, int height,
                                             FrameRate rate) {
    if (path == "-") {
        auto out = std::make_unique<Y4mOutput>("standard output", Y4mHeader(width, height, rate));
        out->UseStandardOutput();
        return out;
    }
    auto out = std::make_unique<Y4mOutput>(path.string(), Y4mHeader(width, height, rate));
    out->Create(path);
    return out;
}

}  // namespace intro::host
