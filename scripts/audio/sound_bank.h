// SoundBank: every sound effect and ambience loop of the game, made with the synthesis toolkit.
// Each sound has a name and a recipe; synthesize_all() runs every recipe (a pure function of the
// name, safe on a worker thread), and the audio director loads the results as clips on the game
// thread. A hot-fix pack can replace any sound: a file "audio/<name>.wav" (mono, 48 kHz) found
// through the game's resources is loaded instead of the recipe.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "scripts/audio/synth.h"

namespace lingxu {

struct SoundRecipe {
    const char* name;
    synth::Buffer (*make)();
    bool loop;      // an ambience or engine-like bed, seamless
    size_t frames;  // what make() gives: the null device needs the length, not the sound
};

class SoundBank {
  public:
    static const std::vector<SoundRecipe>& recipes();
    // The recipe of one name; an empty buffer for an unknown name.
    static synth::Buffer synthesize(const std::string& name);
    // Every recipe in order; stops early (a shorter list) once `cancel` is set.
    static std::vector<std::pair<std::string, synth::Buffer>> synthesize_all(
        const std::atomic<bool>* cancel = nullptr);
};

}  // namespace lingxu
