// Seeded smooth simplex noise with fractal octaves, and seamless (tileable) images made from it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/resources/texture.h"

namespace lx {

class FractalNoise {
  public:
    int seed = 0;
    int octaves = 4;
    float frequency = 0.01f;
    float lacunarity = 2.0f;
    float gain = 0.5f;
    // Fractal value in about -1..1.
    float get_noise_2d(float x, float y) const;
    float get_noise_3d(float x, float y, float z) const;
    float get_noise_4d(float x, float y, float z, float w) const;
    // A w×h greyscale RGBA image in 0..1 that tiles seamlessly (sampled on a 4D torus).
    Ref<Image> make_seamless_image(int w, int h) const;
    // Stretch the image's values so its darkest pixel is 0 and its brightest 1 (else (v + 1) / 2).
    bool normalize_image = true;

  private:
    struct Tables;
    const Tables& tables() const;  // permutation for `seed`, rebuilt when the seed changes
    mutable std::shared_ptr<const Tables> tables_;
};

}  // namespace lx
