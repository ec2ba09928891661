#pragma once
// A key pressed or released at the keyboard, as the window's event loop will read it.
#include <SDL.h>

namespace intro::test_support {

inline void PushSdlKey(Uint32 type, SDL_Scancode code) {
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = code;
    SDL_PushEvent(&event);
}

}  // namespace intro::test_support
