#pragma once
// The intro's scenes as a viewer names them (the on-screen display, the page's timeline, a
// capture's chapters). The song order picks the scene (timing/scenes.h); these are the names of
// scenes 0 to 7 in that numbering.
#include <array>
#include <cstdint>
#include <string_view>

namespace intro::host {

inline constexpr std::array<std::string_view, 8> SceneNames = {
    "Text",                  // the invitation typed over the dark picture, no logo
    "Logo slides left",      // the logo bounces in and slides to the left
    "Logo slides right",     // it sways back across to the right
    "Logo fades slowly",     // centred, fading in and out slowly
    "Logo fades fast",       // centred, fading quickly
    "Rotozoomer",            // the turning plane of logo tiles fades in
    "Rotozoomer fades out",  // and out again
    "Rotozoomer returns",    // back with a quick fade-in, to the end
};

// The name of scene `scene`; "?" for a number outside the table.
constexpr std::string_view SceneName(std::int32_t scene) {
    if (scene < 0 || scene >= static_cast<std::int32_t>(SceneNames.size()))
        return "?";
    return SceneNames[static_cast<std::size_t>(scene)];
}

}  // namespace intro::host
