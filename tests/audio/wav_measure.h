// Measures taken from recorded sound: loudness per channel and per time window, peaks, and clicks
// (a jump between two samples far larger than the signal's own motion around it).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace lx_test {

// RMS of one channel (or both, channel < 0) of interleaved stereo over frames [from, to).
inline double rms(const std::vector<float>& st, size_t from, size_t to, int channel = -1) {
    to = std::min(to, st.size() / 2);
    double sum = 0.0;
    size_t n = 0;
    for (size_t f = from; f < to; ++f)
        for (int c = 0; c < 2; ++c) {
            if (channel >= 0 && c != channel) continue;
            const double s = st[f * 2 + static_cast<size_t>(c)];
            sum += s * s;
            ++n;
        }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

inline double peak(const std::vector<float>& st) {
    double p = 0.0;
    for (float s : st) p = std::max(p, static_cast<double>(std::fabs(s)));
    return p;
}

inline double db(double x) { return 20.0 * std::log10(std::max(x, 1e-9)); }

// Clicks: samples whose step from the one before is over `ratio` times the mean step in the 10 ms
// around it and over `floor` in absolute terms. Noise and crackle move every sample and are not
// clicks; a hard cut of a loud tone is.
inline int count_clicks(const std::vector<float>& st, int rate, double ratio = 10.0, double floor = 0.08,
                        std::vector<size_t>* where = nullptr) {
    int clicks = 0;
    const size_t frames = st.size() / 2;
    const size_t half = static_cast<size_t>(rate / 200);  // 5 ms each side
    for (int c = 0; c < 2; ++c) {
        std::vector<double> step(frames, 0.0);
        for (size_t f = 1; f < frames; ++f) step[f] = std::fabs(st[f * 2 + c] - st[(f - 1) * 2 + c]);
        // Running sums for the neighbourhood mean.
        std::vector<double> pre(frames + 1, 0.0);
        for (size_t f = 0; f < frames; ++f) pre[f + 1] = pre[f] + step[f];
        for (size_t f = 1; f < frames; ++f) {
            if (step[f] < floor) continue;
            const size_t a = f > half ? f - half : 0, b = std::min(frames, f + half);
            const double mean = (pre[b] - pre[a] - step[f]) / static_cast<double>(b - a - 1);
            if (step[f] > ratio * mean) {
                ++clicks;
                if (where) where->push_back(f);
                f += half;  // one click counted once
            }
        }
    }
    return clicks;
}

}  // namespace lx_test
