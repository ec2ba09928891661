#pragma once
// A capture's chapters: one for each scene the captured span shows, named as the viewer names
// them, at the times the scenes begin in the run captured, counted from the capture's first frame.
#include <cstdint>
#include <vector>

#include "host/capture/capture_clock.h"
#include "host/capture/capture_metadata.h"
#include "host/run/scene_timeline.h"

namespace intro::host {

// The scenes of timeline inside the span of `frames` frames of clock (all the rest of the run when
// frames is the largest int64), ending by runEnd at the latest: each from where it begins (or the
// span's start) to where the next begins (or the span's end).
std::vector<CaptureChapter> ChaptersFor(const SceneTimeline& timeline, const CaptureClock& clock,
                                        std::int64_t frames, vpc::Time runEnd);

struct Options;

// The chapters of the capture the command line asks for: the scenes of a quick run of the same
// kind (with sound or silent, the same music) inside the capture's span, which ends where the run
// does (with scripted keys, where a quick run with them ends). A module that cannot be loaded
// throws Error.
std::vector<CaptureChapter> CaptureChapters(const Options& options, const CaptureClock& clock,
                                            std::int64_t frames);

}  // namespace intro::host
