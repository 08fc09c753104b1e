// Renderer handles record the server that made them: a handle kept from a replaced server is
// refused by its successor (a contract breach naming the handle and the caller) instead of reaching
// the successor's object in the same slot; a freed handle is refused too, once per cause.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/contract.h"
#include "engine/core/log.h"
#include "engine/render/render_state.h"

// Out of line and exported, so the breach can name it as the caller.
__attribute__((noinline)) void render_handles_test_hide(lx::RenderServer& rs, lx::InstanceId id) {
    rs.instance_set_visible(id, false);
    asm volatile("");  // not a tail call: this frame stays on the stack
}
__attribute__((noinline)) void render_handles_test_hide_light(lx::RenderServer& rs, lx::LightId id) {
    rs.light_set_visible(id, false);
    asm volatile("");
}

namespace lx {
namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RenderHandles : public ::testing::Test {
  protected:
    void SetUp() override {
        set_log_level(LogLevel::Error);
        was_ = contract_abort();
        set_contract_abort(false);
    }
    void TearDown() override {
        set_contract_abort(was_);
        RenderServer::set(nullptr);
    }
    bool was_ = false;
};

// One kind of handle: made on the old server, then used on the new one where a live object of the
// same kind sits in the same slot; `intact` says whether that object was left alone.
struct Kind {
    const char* name;
    std::function<void(StatefulRenderServer& old_rs, StatefulRenderServer& new_rs)> misuse;
};

TEST_F(RenderHandles, AHandleFromAReplacedServerIsRefusedAndTheNewServersObjectIsLeftAlone) {
    const Kind kinds[] = {
        {"instance",
         [](StatefulRenderServer& a, StatefulRenderServer& b) {
             const InstanceId stale = a.instance_create();
             const InstanceId mine = b.instance_create();
             ASSERT_EQ(stale.index, mine.index);
             ASSERT_NE(stale, mine);  // same slot and count, another server
             b.instance_set_transform(stale, Transform3D(Vec3(9.0f)));
             b.instance_set_visible(stale, false);
             b.instance_free(stale);
             ASSERT_NE(b.instance_state(mine), nullptr);
             EXPECT_TRUE(b.instance_state(mine)->visible);
             EXPECT_EQ(b.instance_state(mine)->xform.origin, Vec3(0.0f));
         }},
        {"light",
         [](StatefulRenderServer& a, StatefulRenderServer& b) {
             const LightId stale = a.light_create(LightType::Directional);
             const LightId mine = b.light_create(LightType::Directional);
             LightSettings dark;
             dark.energy = 0.0f;
             b.light_set(stale, dark);
             b.light_free(stale);
             ASSERT_NE(b.light_state(mine), nullptr);
             EXPECT_FLOAT_EQ(b.light_state(mine)->settings.energy, 1.0f);
         }},
        {"texture",
         [](StatefulRenderServer& a, StatefulRenderServer& b) {
             const uint8_t px[4] = {1, 2, 3, 4};
             const TextureId stale = a.texture_create(1, 1, TextureFormat::RGBA8, px, false);
             b.texture_create(1, 1, TextureFormat::RGBA8, px, false);
             b.texture_free(stale);
             EXPECT_EQ(b.live_textures(), 1u);
         }},
        {"probe",
         [](StatefulRenderServer& a, StatefulRenderServer& b) {
             const ProbeId stale = a.probe_create();
             b.probe_create();
             b.probe_free(stale);
             EXPECT_EQ(b.live_probes(), 1u);
         }},
        {"particles",
         [](StatefulRenderServer& a, StatefulRenderServer& b) {
             const ParticlesId stale = a.particles_create();
             b.particles_create();
             b.particles_free(stale);
             EXPECT_EQ(b.live_particles(), 1u);
         }},
        {"environment",
         [](StatefulRenderServer& a, StatefulRenderServer& b) {
             const EnvironmentId stale = a.environment_create();
             b.environment_create();
             b.environment_free(stale);
             EXPECT_EQ(b.live_environments(), 1u);
         }},
        {"canvas material",
         [](StatefulRenderServer& a, StatefulRenderServer& b) {
             auto mat = std::make_shared<ShaderMaterial>();
             const MaterialId stale = a.material_for_canvas(mat);
             const MaterialId mine = b.material_for_canvas(mat);
             b.material_free(stale);
             EXPECT_EQ(b.material_for_canvas(mat), mine);  // still the same live handle
         }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        NullRenderServer old_rs, new_rs;
        ASSERT_NE(old_rs.serial(), new_rs.serial());
        const size_t before = contract_breach_count();
        ::testing::internal::CaptureStderr();
        k.misuse(old_rs, new_rs);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_GT(contract_breach_count(), before);
        EXPECT_NE(err.find("was made by another renderer"), std::string::npos) << err;
    }
}

TEST_F(RenderHandles, AfterRenderServerSetTheOldServersHandlesAreRefusedNamingTheCaller) {
    const InstanceId old_id = RenderServer::get().instance_create();
    RenderServer::set(nullptr);  // a fresh server in the old one's place
    auto& rs = static_cast<StatefulRenderServer&>(RenderServer::get());
    const InstanceId mine = rs.instance_create();
    ASSERT_EQ(old_id.index, mine.index);
    ::testing::internal::CaptureStderr();
    for (int frame = 0; frame < 30; ++frame) render_handles_test_hide(rs, old_id);  // every frame: one line
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rs.instance_state(mine)->visible);
    EXPECT_EQ(
        count(err, "instance_set_visible: handle " + to_string(old_id) + " was made by another renderer"), 1u)
        << err;
    EXPECT_EQ(count(err, "(called from render_handles_test_hide("), 1u) << err;
    // the handle says who made it
    EXPECT_NE(to_string(old_id).find("owner "), std::string::npos);
    EXPECT_NE(old_id.owner(), mine.owner());
}

TEST_F(RenderHandles, AFreedOrNullHandleIsRefusedAsDeadOnceByCause) {
    NullRenderServer rs;
    const LightId light = rs.light_create(LightType::Omni);
    rs.light_free(light);
    const LightId reused = rs.light_create(LightType::Omni);
    ASSERT_EQ(light.index, reused.index);
    ::testing::internal::CaptureStderr();
    for (int frame = 0; frame < 10; ++frame) {
        render_handles_test_hide_light(rs, light);
        rs.light_set_visible(LightId(), false);  // another caller: another cause
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rs.light_state(reused)->visible);
    EXPECT_EQ(count(err, "light_set_visible: dead handle " + to_string(light)), 1u) << err;
    EXPECT_EQ(count(err, "light_set_visible: null handle"), 1u) << err;
}

}  // namespace
}  // namespace lx
