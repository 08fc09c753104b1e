// MusicScore: the game's generative music, rendered as it plays (a stereo stream). Phrases wander a
// pentatonic mode on a plucked string (qin / zheng) with a bamboo flute answering, in three moods:
// calm by day, sparser and lower at night, urgent in a fight or a tribulation (faster, a low
// ostinato and a drum). A mood change crossfades the old layer into the new over a few seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lingxu {

enum class MusicMood { Calm = 0, Night = 1, Urgent = 2 };
const char* music_mood_name(MusicMood mood);

class MusicScore {
  public:
    static constexpr float CROSSFADE_S = 3.5f;

    explicit MusicScore(uint64_t seed = 7);
    ~MusicScore();

    // Takes effect at the next rendered block; the same mood again changes nothing.
    void set_mood(MusicMood mood);
    MusicMood mood() const { return mood_; }
    bool is_crossfading() const;

    // Fills `frames` interleaved stereo frames (the stream's generator).
    void render(float* out, int frames);
    // Notes started so far (for tests: a sparser mood starts fewer).
    int64_t notes_started() const;

  private:
    struct Layer;
    std::unique_ptr<Layer> current_, fading_;
    float fade_pos_ = 1.0f;  // 0..1 through the crossfade
    MusicMood mood_ = MusicMood::Calm;
    uint64_t seed_;
    int64_t notes_before_ = 0;
    struct Reverb;
    std::unique_ptr<Reverb> reverb_;
};

}  // namespace lingxu
