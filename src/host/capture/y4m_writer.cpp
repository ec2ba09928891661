#include "host/capture/y4m_writer.h"

#include <array>

#include "host/system/descriptor.h"
#include "platform/error.h"

namespace intro::host {

namespace {

class Y4mOutput final : public CaptureOutput {
  public:
    Y4mOutput(std::string name, std::string header) : name_(std::move(name)), header_(std::move(header)) {}
    ~Y4mOutput() override { RestoreFlags(); }

    void UseStandardOutput() { UseFd(system::StandardOutput); }
    void Create(const std::filesystem::path& path) {
        file_.Create(path);
        // As with --capture - on a terminal: the video is no picture there.
        if (system::IsTerminal(file_.Fd())) {
            file_.Remove();
            throw Error("--capture " + path.string() +
                        " is a terminal, and a video stream written there is no picture; name a file or a "
                        "program's pipe");
        }
        UseFd(file_.Fd());
    }

    void WriteFrame(std::span<const std::uint8_t> yuv, std::span<const std::int16_t>) override {
        WriteHeader();
        std::array<std::span<const std::uint8_t>, 2> parts{
            std::span(reinterpret_cast<const std::uint8_t*>(Y4mFrameMarker), sizeof Y4mFrameMarker - 1), yuv};
        std::size_t first = 0;
        while (first < parts.size()) {
            const system::Transfer wrote = system::WriteParts(fd_, std::span(parts).subspan(first));
            if (wrote.WouldBlock) {
                // A reader that takes nothing now (a pipe, a FIFO): wait, looking for a stop.
                while (!WaitForRoom(fd_, 100, name_)) {
                }
                continue;
            }
            if (wrote.Error)
                throw Error("cannot write " + name_ + ": " + wrote.Error.message() +
                            (file_.InPlace() ? "; " + file_.Unwritten() : std::string()));
            std::size_t left = wrote.Bytes;
            while (first < parts.size() && left >= parts[first].size()) {
                left -= parts[first].size();
                ++first;
            }
            if (first < parts.size())
                parts[first] = parts[first].subspan(left);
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
    std::filesystem::path LeftEmpty() const override {
        return file_.LeftEmpty() ? file_.FinalPath() : std::filesystem::path();
    }

  private:
    // Writes never block without looking at stop signals: a pipe or a FIFO whose reader stalls
    // is waited for in short steps. Standard output gets its own flags back at the end.
    void UseFd(int fd) {
        fd_ = fd;
        madeNonBlocking_ = system::NonBlocking(fd) == false;
        if (madeNonBlocking_)
            system::SetNonBlocking(fd, true);
    }
    void RestoreFlags() {
        if (fd_ >= 0 && madeNonBlocking_)
            system::SetNonBlocking(fd_, false);
        madeNonBlocking_ = false;
    }

    void WriteHeader() {
        if (headerWritten_)
            return;
        WriteAll(fd_, header_.data(), header_.size(), name_);
        headerWritten_ = true;
    }

    int fd_ = -1;
    bool madeNonBlocking_ = false;  // and so made blocking again at the end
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
