// Compiled as game code: an SDL header must stop the build.
#include <SDL2/SDL.h>

int layer_probe_includes_sdl() { return SDL_WasInit(0) == 0 ? 0 : 1; }
