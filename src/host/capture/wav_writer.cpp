/*
 * Writes 16-bit stereo PCM through libsndfile into a PendingFile, which is committed only once the
 * stream has closed without an error. Open hands the pending file's descriptor to the library,
 * Write appends samples, and Finish or Abandon ends the file. While file_ is non-null the library
 * owns the descriptor, so closing the handle must go together with pending_.ReleaseFd().
 */
#include "host/capture/wav_writer.h"

#include <sndfile.h>

#include <stdexcept>
#include <utility>

#include "platform/error.h"

namespace intro::host {

namespace {
SNDFILE* Handle(void* file) {
    return static_cast<SNDFILE*>(file);
}
}  // namespace

WavWriter::~WavWriter() {
    Abandon();
}

void WavWriter::Open(const std::filesystem::path& path, int sampleRate, const CaptureMetadata* metadata) {
    Abandon();
    pending_.Create(path);
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // The library takes the descriptor over and closes it.
    file_ = sf_open_fd(pending_.Fd(), SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
        const std::string reason = sf_strerror(nullptr);
        pending_.Remove();
        throw Error("cannot write " + path.string() + ": " + reason);
    }
    if (metadata != nullptr) {
        for (const auto& [kind, text] :
             {std::pair{SF_STR_TITLE, &metadata->Title}, std::pair{SF_STR_DATE, &metadata->Year},
              std::pair{SF_STR_COMMENT, &metadata->Comment}}) {
            if (!text->empty())
                sf_set_string(Handle(file_), kind, text->c_str());
        }
    }
}

void WavWriter::Write(std::span<const std::int16_t> samples) {
    if (file_ == nullptr)
        throw std::logic_error("the WAV file is not open");
    const auto count = static_cast<sf_count_t>(samples.size());
    // The count is in single samples, not left-right pairs: 800 stereo frames are 1600. The
    // library refuses a count that is not a multiple of the two channels.
    if (sf_write_short(Handle(file_), samples.data(), count) != count)
        throw Error("cannot write " + pending_.FinalPath().string() + ": " + sf_strerror(Handle(file_)) +
                    (pending_.InPlace() ? "; " + pending_.Unwritten() : std::string()));
}

void WavWriter::Finish() {
    if (file_ == nullptr)
        throw std::logic_error("the WAV file is not open");
    // Closing writes the final header; the descriptor goes with it.
    sf_write_sync(Handle(file_));
    // The error must be read before sf_close, which frees the handle. If both report one, this
    // earlier error is the one named below.
    const int status = sf_error(Handle(file_));
    const int closed = sf_close(Handle(file_));
    file_ = nullptr;
    // The descriptor was closed by the library: forget it without closing it twice.
    pending_.ReleaseFd();
    if (status != SF_ERR_NO_ERROR || closed != 0) {
        const std::string reason = sf_error_number(status != 0 ? status : closed);
        const bool inPlace = pending_.InPlace();
        pending_.Remove();
        throw Error("cannot write " + pending_.FinalPath().string() + ": " + reason +
                    (inPlace ? "; " + pending_.Unwritten() : std::string()));
    }
    pending_.Commit();
}

// Open and the destructor call this in whatever state the writer is, so it has to work with
// nothing open. The handle is cleared after closing, which makes a second call harmless.
void WavWriter::Abandon() {
    if (file_ != nullptr) {
        sf_close(Handle(file_));
        file_ = nullptr;
        pending_.ReleaseFd();
    }
    pending_.Remove();
}

}  // namespace intro::host
