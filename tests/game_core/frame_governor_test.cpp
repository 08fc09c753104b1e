// Frame-rate keeping: dynamic resolution against simulated frame-time series, and the tier a
// device starts in (a software rasteriser by its name, a slow GPU by its first frames).
#include "scripts/core/frame_governor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/render/render_server.h"
#include "engine/render/render_state.h"
#include "scripts/world/lanhe_world_builder.h"
#include "services_fixture.h"

namespace {

using lingxu::DynamicResolution;

// A GPU whose frame costs `cpu` plus `gpu` at full scale, the GPU part going with the pixels.
struct SimulatedGpu {
    double cpu, gpu;
    double cost(double scale) const { return cpu + gpu * scale * scale; }
};

// Runs `frames` frames of the series at a 60 fps target; returns how often the scale changed.
int run(DynamicResolution& dr, const SimulatedGpu& g, int frames) {
    int changes = 0;
    for (int i = 0; i < frames; ++i) changes += dr.update(g.cost(dr.scale()), 1.0 / 60.0) ? 1 : 0;
    return changes;
}

TEST(DynamicResolution, StepsDownUnderLoadAndBackUpWithHeadroom) {
    DynamicResolution dr;
    dr.reset(1.0);
    // 44 ms at full size against 16.7 ms: down to the largest scale that fits, quickly and once.
    EXPECT_GE(run(dr, {0.004, 0.040}, 120), 1);
    EXPECT_LE(dr.scale(), 0.6 + 1e-9);
    EXPECT_GE(dr.scale(), DynamicResolution::MIN_SCALE);
    EXPECT_LE(SimulatedGpu({0.004, 0.040}).cost(dr.scale()), 1.0 / 60.0 * DynamicResolution::MISS);
    // Held there: no hunting up and down under the same load.
    EXPECT_EQ(run(dr, {0.004, 0.040}, 600), 0);
    EXPECT_FALSE(dr.starved());
    // The load lifts: back up in steps to the ceiling, and no further.
    run(dr, {0.004, 0.006}, 1200);
    EXPECT_DOUBLE_EQ(dr.scale(), 1.0);
    // Far too slow even at half size: the lowest scale, and a cheaper tier is called for.
    run(dr, {0.010, 0.200}, 300);
    EXPECT_DOUBLE_EQ(dr.scale(), DynamicResolution::MIN_SCALE);
    EXPECT_TRUE(dr.starved());
}

// Multisampling multiplies the per-pixel part, as on a rasteriser that shades every sample.
double cost_with_samples(const SimulatedGpu& g, const DynamicResolution& dr) {
    return g.cpu + g.gpu * dr.scale() * dr.scale() * (dr.multisampling() ? 1.7 : 1.0);
}

TEST(DynamicResolution, MultisamplingGoesBelowTheLowestScaleAndComesBackFirst) {
    DynamicResolution dr;
    dr.reset(1.0, true);
    EXPECT_TRUE(dr.multisampling());
    // Too slow at half size with samples, fast enough without: the last rung, and no cheaper tier.
    const SimulatedGpu heavy{0.004, 0.045};
    for (int i = 0; i < 300; ++i) dr.update(cost_with_samples(heavy, dr), 1.0 / 60.0);
    EXPECT_DOUBLE_EQ(dr.scale(), DynamicResolution::MIN_SCALE);
    EXPECT_FALSE(dr.multisampling());
    EXPECT_FALSE(dr.starved());
    // Headroom: the samples come back before any larger scale, then the scale climbs.
    const SimulatedGpu light{0.002, 0.006};
    bool scaled_before_samples = false;
    for (int i = 0; i < 1500; ++i) {
        dr.update(cost_with_samples(light, dr), 1.0 / 60.0);
        if (!dr.multisampling() && dr.scale() > DynamicResolution::MIN_SCALE + 1e-9)
            scaled_before_samples = true;
    }
    EXPECT_FALSE(scaled_before_samples);
    EXPECT_TRUE(dr.multisampling());
    EXPECT_DOUBLE_EQ(dr.scale(), 1.0);
    // Too slow even on the last rung: starved, so a cheaper tier is called for.
    for (int i = 0; i < 400; ++i) dr.update(cost_with_samples({0.010, 0.200}, dr), 1.0 / 60.0);
    EXPECT_FALSE(dr.multisampling());
    EXPECT_TRUE(dr.starved());
    // A tier without samples has no such rung: starved at the lowest scale.
    dr.reset(1.0, false);
    for (int i = 0; i < 300; ++i) dr.update(cost_with_samples({0.010, 0.200}, dr), 1.0 / 60.0);
    EXPECT_FALSE(dr.multisampling());
    EXPECT_DOUBLE_EQ(dr.scale(), DynamicResolution::MIN_SCALE);
    EXPECT_TRUE(dr.starved());
}

TEST(DynamicResolution, TheTiersScaleIsTheCeilingAndUnmeasuredFramesChangeNothing) {
    DynamicResolution dr;
    dr.reset(0.9);
    run(dr, {0.001, 0.001}, 600);
    EXPECT_DOUBLE_EQ(dr.scale(), 0.9);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(dr.update(0.0, 1.0 / 60.0));
    EXPECT_DOUBLE_EQ(dr.scale(), 0.9);
}

TEST(SoftwareRasteriser, KnownByItsRendererName) {
    for (const char* soft : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Google SwiftShader",
                             "Microsoft Basic Render Driver", "Software Rasterizer"})
        EXPECT_TRUE(lx::is_software_rasteriser(soft)) << soft;
    for (const char* hw :
         {"", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "NVIDIA GeForce RTX 3060/PCIe/SSE2",
          "Adreno (TM) 650", "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)"})
        EXPECT_FALSE(lx::is_software_rasteriser(hw)) << hw;
}

// Draws nothing but says it is a real device of the given name.
class NamedDevice : public lx::NullRenderServer {
  public:
    explicit NamedDevice(std::string name) : name_(std::move(name)) {}
    bool is_null() const override { return false; }
    std::string device_name() const override { return name_; }

  private:
    std::string name_;
};

class StartTier : public ServicesTest {
  protected:
    void start_on(const std::string& device, bool real_clock = true) {
        lx::RenderServer::set(std::make_unique<NamedDevice>(device));
        lx::Engine::get()._set_deterministic(!real_clock);
        lx::Engine::get()._set_frame_cost(0.0);
        start();
        tree->set_main_scene(lingxu::create_main_scene);
        toasts.clear();
    }
    void TearDown() override {
        ServicesTest::TearDown();
        lx::Engine::get()._set_frame_cost(0.0);
        lx::Engine::get()._set_deterministic(false);
        lx::RenderServer::set(nullptr);
    }
    // Frames that each cost `cost` seconds to make.
    void frames(int n, double cost) {
        for (int i = 0; i < n; ++i) {
            lx::Engine::get()._set_frame_cost(cost);
            tree->process_frame(1.0 / 60.0);
        }
    }
    int auto_toasts() const {
        int n = 0;
        for (const auto& t : toasts) n += t.text.find("自动选用") != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(StartTier, ASoftwareRasteriserStartsInSmoothAndSaysSoOnce) {
    start_on("llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(gfx->current_tier, int(lingxu::QualityTier::SMOOTH));
    EXPECT_EQ(gfx->auto_tier_reason, "software_rasteriser");
    EXPECT_EQ(lx::Engine::get().max_fps(), 60);
    frames(30, 0.3);
    EXPECT_EQ(auto_toasts(), 1);
    EXPECT_EQ(toasts.front().text, "已按本机图形性能自动选用【均衡 · 60帧续航】");
    // Too slow for 60 fps: dynamic resolution goes down to its floor, then draws without
    // multisampling, and shows on the renderer.
    EXPECT_DOUBLE_EQ(gfx->render_scale_in_use(), DynamicResolution::MIN_SCALE);
    EXPECT_FLOAT_EQ(lx::RenderServer::get().render_scale(), 0.5f);
    EXPECT_EQ(gfx->msaa_in_use(), 0);
    EXPECT_EQ(lx::RenderServer::get().msaa(), 0);
    // The player's pick wins and stays, however slow the frames.
    gfx->cycle_quality_tier();
    EXPECT_EQ(gfx->current_tier, int(lingxu::QualityTier::ULTRA));
    frames(700, 0.3);
    EXPECT_EQ(gfx->current_tier, int(lingxu::QualityTier::ULTRA));
    EXPECT_TRUE(gfx->tier_chosen_by_player);
    EXPECT_EQ(auto_toasts(), 1);
}

// Known slow before its first frame, a software rasteriser starts each tier on the last rung and
// climbs only when its frames leave room: from the ceiling down would be seconds of slideshow.
TEST_F(StartTier, ASoftwareRasteriserStartsOnTheLastRungAndClimbsWithHeadroom) {
    start_on("llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_DOUBLE_EQ(gfx->render_scale_in_use(), DynamicResolution::MIN_SCALE);
    EXPECT_FLOAT_EQ(lx::RenderServer::get().render_scale(), 0.5f);
    EXPECT_EQ(lx::RenderServer::get().msaa(), 0);
    frames(400, 0.004);  // room to spare at 60 fps: multisampling back, then up to SMOOTH's 0.9
    EXPECT_EQ(lx::RenderServer::get().msaa(), 2);
    EXPECT_DOUBLE_EQ(gfx->render_scale_in_use(), 0.9);
    // a tier the player picks starts low too
    gfx->cycle_quality_tier();
    EXPECT_EQ(gfx->current_tier, int(lingxu::QualityTier::ULTRA));
    EXPECT_FLOAT_EQ(lx::RenderServer::get().render_scale(), 0.5f);
    EXPECT_EQ(lx::RenderServer::get().msaa(), 0);
}

TEST_F(StartTier, ASlowGpuStepsDownFromItsFirstFramesAndAFastOneStays) {
    start_on("Mesa Intel(R) UHD Graphics 620 (KBL GT2)");
    EXPECT_EQ(gfx->current_tier, int(lingxu::QualityTier::ULTRA));
    frames(600, 0.12);  // 8 fps where ULTRA aims at 120
    EXPECT_EQ(gfx->current_tier, int(lingxu::QualityTier::SMOOTH));
    EXPECT_EQ(gfx->auto_tier_reason, "first_frames");
    EXPECT_EQ(auto_toasts(), 1);
    TearDown();
    start_on("NVIDIA GeForce RTX 3060/PCIe/SSE2");
    frames(600, 0.004);
    EXPECT_EQ(gfx->current_tier, int(lingxu::QualityTier::ULTRA));
    EXPECT_DOUBLE_EQ(gfx->render_scale_in_use(), 1.0);
    EXPECT_EQ(auto_toasts(), 0);
}

TEST_F(StartTier, AFixedFrameTimeRunKeepsTheTableStartOnAnyDevice) {
    // Replays and pictures must come out alike on every machine.
    start_on("llvmpipe (LLVM 15.0.6, 256 bits)", false);
    EXPECT_EQ(gfx->current_tier, int(lingxu::QualityTier::ULTRA));
    frames(60, 0.0);
    EXPECT_EQ(gfx->current_tier, int(lingxu::QualityTier::ULTRA));
    EXPECT_EQ(auto_toasts(), 0);
}

}  // namespace
