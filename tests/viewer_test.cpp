// The viewer's controls: the scene timeline they move by.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "host/run/scene_names.h"
#include "host/run/scene_timeline.h"
#include "vpc/clock.h"

namespace intro::host {
namespace {

namespace fs = std::filesystem;
const fs::path BuildTop = fs::path(INTRO_BINARY).parent_path().parent_path();

// Both kinds of run show every scene once, in order, from the first tick to the end; the song's
// pace differs between them, so do the times.
TEST(SceneTimeline, EveryRunShowsTheEightScenesInOrderAtItsOwnTimes) {
    const SceneTimeline music = MeasureSceneTimeline(true, (BuildTop / "zevivova.s3m").string());
    const SceneTimeline silent = MeasureSceneTimeline(false, "");
    for (const SceneTimeline* t : {&music, &silent}) {
        SCOPED_TRACE(t == &music ? "with sound" : "silent");
        ASSERT_EQ(t->Starts.size(), SceneNames.size());
        for (std::size_t i = 0; i < t->Starts.size(); ++i) {
            EXPECT_EQ(t->Starts[i].Scene, static_cast<std::int32_t>(i));
            if (i > 0) {
                EXPECT_GT(t->Starts[i].At, t->Starts[i - 1].At + vpc::UnitsPerSecond) << "scene " << i;
            }
        }
        EXPECT_EQ(t->Starts.front().At, 0) << "the first scene is there from power-on";
        EXPECT_GT(t->End, t->Starts.back().At + vpc::UnitsPerSecond);
        EXPECT_LT(t->End, 300 * vpc::UnitsPerSecond);
    }
    EXPECT_NE(music.Starts[1].At, silent.Starts[1].At);
}

TEST(SceneTimeline, NextAndPreviousGoToSceneStartsLikeChapters) {
    const vpc::Time s = vpc::UnitsPerSecond;
    const SceneTimeline t{{{0, 0}, {10 * s, 1}, {20 * s, 2}}, 30 * s};
    struct Case {
        vpc::Time At;
        std::int32_t Scene;
        vpc::Time Next, Previous;
    };
    const Case cases[] = {
        {0, 0, 10 * s, 0},               // at the beginning: nowhere further back
        {5 * s, 0, 10 * s, 0},           // into the first scene: its start
        {10 * s, 1, 20 * s, 0},          // at a scene's start: the one before
        {10 * s + s / 2, 1, 20 * s, 0},  // within the grace after its start: the one before
        {12 * s, 1, 20 * s, 10 * s},     // well into it: its own start
        {25 * s, 2, 30 * s, 20 * s},     // in the last scene: next is the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vpc::TimeToSeconds(c.At));
        EXPECT_EQ(t.SceneAt(c.At), c.Scene);
        EXPECT_EQ(t.NextStart(c.At), c.Next);
        EXPECT_EQ(t.PreviousStart(c.At, s), c.Previous);
    }
    EXPECT_EQ(SceneName(5), "Rotozoomer");
    EXPECT_EQ(SceneName(8), "?");
    EXPECT_EQ(SceneName(-1), "?");
}

}  // namespace
}  // namespace intro::host
