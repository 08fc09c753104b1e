// Included before every source of the game (see lingxu_game_layer in cmake/lingxu.cmake). The game
// reaches the window, the GPU, physics, the network and sound only through the engine: a game file
// that includes an SDL, GL, Bullet, curl or OpenAL header stops the build on one of the names below,
// each declared by that library's main header.
#pragma once
#pragma GCC poison SDL_Init glClear btVector3 curl_easy_init alGenSources
