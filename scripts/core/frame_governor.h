// Holding the frame rate on a GPU that cannot draw every tier at full size: DynamicResolution
// trades 3D resolution for frame time, frame by frame, and the start-tier rules pick the tier a
// device starts in (a software rasteriser is known by its name; others by their first frames).
// Pure rules fed measured frame costs, so a frame-time series replays exactly.
#pragma once

#include <string>

namespace lingxu {

class DynamicResolution {
  public:
    static constexpr double MIN_SCALE = 0.5;
    static constexpr double STEP = 0.05;        // scales are multiples of it, so a few target sizes recur
    static constexpr int SETTLE_FRAMES = 6;     // after a change, frames before the next judgement
    static constexpr int HEADROOM_FRAMES = 45;  // frames of headroom before a step up
    static constexpr double MISS = 1.08;        // average cost over the target that is a miss
    static constexpr double AIM = 0.9;          // a new scale aims at this share of the target
    static constexpr double HEADROOM = 0.72;    // average cost under the target that is headroom
    // What multisampling multiplies a frame's cost by where it costs most (a software rasteriser
    // shading every sample: measured 1.6-1.7 on llvmpipe at 2x and 4x alike).
    static constexpr double MULTISAMPLE_COST = 1.7;

    // Starts over at the tier's scale, which is also the ceiling. With `multisampled` (the tier
    // multisamples) there is one rung below the lowest scale: multisampling off, and it comes
    // back before the scale goes up again.
    void reset(double ceiling, bool multisampled = false);
    // The same, but from the last rung (the lowest scale, without multisampling), for a device
    // known to be slow before its first frame: it climbs when frames leave headroom, instead of
    // taking seconds of slideshow to come down.
    void reset_at_floor(double ceiling, bool multisampled = false);
    // One frame's cost (seconds of work, pacing sleep left out) against the frame target (seconds).
    // True when the scale changed.
    bool update(double frame_cost, double target);

    double scale() const { return scale_; }
    // False while the last rung holds: draw without multisampling.
    bool multisampling() const { return multisampling_; }
    double ceiling() const { return ceiling_; }
    double average_cost() const { return average_; }
    // At the lowest scale, on the last rung, and still missing the target: only a cheaper tier can
    // help.
    bool starved() const { return starved_frames_ >= HEADROOM_FRAMES; }

  private:
    double ceiling_ = 1.0;
    double scale_ = 1.0;
    bool multisampled_ = false;   // the tier's
    bool multisampling_ = false;  // in use
    double average_ = 0.0;
    int frames_ = 0;  // measured since the last change
    int headroom_frames_ = 0;
    int starved_frames_ = 0;
};

}  // namespace lingxu
