#include "scripts/core/frame_governor.h"

#include <algorithm>
#include <cmath>

namespace lingxu {

namespace {
double snap_down(double s) {
    return std::floor(s / DynamicResolution::STEP + 1e-6) * DynamicResolution::STEP;
}
}  // namespace

void DynamicResolution::reset(double ceiling, bool multisampled) {
    ceiling_ = std::clamp(ceiling, MIN_SCALE, 2.0);
    scale_ = ceiling_;
    multisampled_ = multisampling_ = multisampled;
    average_ = 0.0;
    frames_ = headroom_frames_ = starved_frames_ = 0;
}

void DynamicResolution::reset_at_floor(double ceiling, bool multisampled) {
    reset(ceiling, multisampled);
    scale_ = MIN_SCALE;
    multisampling_ = false;
}

bool DynamicResolution::update(double frame_cost, double target) {
    if (!(frame_cost > 0.0) || !(target > 0.0)) return false;
    ++frames_;
    // The first frames after a change pay for new targets (and the old scale's frames still count
    // in the average): they are left out.
    if (frames_ <= SETTLE_FRAMES) {
        average_ = frame_cost;
        return false;
    }
    average_ += (frame_cost - average_) * 0.2;

    const bool missing = average_ > target * MISS;
    const bool at_floor = scale_ <= MIN_SCALE + 1e-9;
    starved_frames_ = missing && at_floor && !multisampling_ ? starved_frames_ + 1 : 0;
    if (missing && at_floor && multisampling_) {
        multisampling_ = false;
        frames_ = headroom_frames_ = 0;
        return true;
    }
    if (missing && scale_ > MIN_SCALE + 1e-9) {
        // Most of a frame's cost on a slow GPU is per pixel, and pixels go with the scale squared.
        const double want = scale_ * std::sqrt(target * AIM / average_);
        const double next = std::clamp(snap_down(std::min(want, scale_ - STEP)), MIN_SCALE, ceiling_);
        headroom_frames_ = 0;
        if (next < scale_ - 1e-9) {
            scale_ = next;
            frames_ = 0;
            return true;
        }
        return false;
    }
    // Up one rung only when the dearer frame is expected to stay clear of the target too:
    // multisampling first, then the scale in steps.
    const bool samples_back = multisampled_ && !multisampling_;
    const double up = samples_back ? scale_ : std::min(ceiling_, scale_ + 2 * STEP);
    const double expected =
        samples_back ? average_ * MULTISAMPLE_COST : average_ * (up * up) / (scale_ * scale_);
    if (average_ < target * HEADROOM && (samples_back || up > scale_ + 1e-9) && expected < target * AIM)
        ++headroom_frames_;
    else
        headroom_frames_ = 0;
    if (headroom_frames_ >= HEADROOM_FRAMES) {
        if (samples_back)
            multisampling_ = true;
        else
            scale_ = up;
        frames_ = headroom_frames_ = 0;
        return true;
    }
    return false;
}

}  // namespace lingxu
