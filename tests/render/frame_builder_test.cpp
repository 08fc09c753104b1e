// The frame builder on the null server's state, without GL: what is culled, how draws are sorted
// and batched into instanced calls, the shadow splits' ranges and atlas tiles, and the figures.
#include "engine/render/frame_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "engine/core/log.h"

namespace lx {
namespace {

// Stands in for a backend's object cache: surfaces get serials and triangle counts, programs are
// made per material and variant with the switches the builder reads.
class FakeResources : public FrameResources {
  public:
    MeshView mesh(const Ref<Mesh>& m) override {
        if (!m) return {};
        std::vector<GpuSurface>& s = surfaces_[m.get()];
        if (s.empty()) {
            for (size_t i = 0; i < m->surface_count(); ++i) {
                GpuSurface g;
                g.serial = ++serial_;
                g.triangles = int(m->surface(i).arrays.triangle_count());
                g.vao = g.serial;
                s.push_back(g);
            }
        }
        return {s.data(), s.size(), m->aabb()};
    }
    MultiMeshView multimesh(const Ref<MultiMesh>& mm) override {
        if (!mm || !mm->mesh) return {};
        const MeshView mv = mesh(mm->mesh);
        std::vector<uint32_t>& vaos = multi_vaos_[mm.get()];
        vaos.assign(mv.count, 900);
        Vec3 lo(1e30f), hi(-1e30f);
        for (const Transform3D& t : mm->transforms()) {
            const AABB b = transform_aabb(mv.aabb, t.to_mat4());
            lo = glm::min(lo, b.position);
            hi = glm::max(hi, b.end());
        }
        const AABB box = mm->instance_count() ? AABB{lo, hi - lo} : AABB{};
        return {mv, vaos.data(), mm->instance_count(), box};
    }
    ProgramInfo* program(const Material* m, uint32_t variant) override {
        ProgramInfo& p = programs_[{m, variant}];
        if (!p.serial) {
            p.serial = int(programs_.size());
            p.ok = true;
            p.modes.reads_time = animated.count(m) > 0;
            if (m && m->kind() == Material::Kind::Standard) {
                const auto* s = static_cast<const StandardMaterial3D*>(m);
                p.modes.transparent = s->transparency == Transparency::Alpha;
            }
        }
        return &p;
    }
    const Ref<Mesh>& sky_box() override { return sky_box_; }
    const Material* sky_material() override { return &sky_; }

    std::set<const Material*> animated;  // their programs read TIME

  private:
    std::map<const Mesh*, std::vector<GpuSurface>> surfaces_;
    std::map<const MultiMesh*, std::vector<uint32_t>> multi_vaos_;
    std::map<std::pair<const Material*, uint32_t>, ProgramInfo> programs_;
    uint32_t serial_ = 0;
    Ref<Mesh> sky_box_ = make_box_mesh(Vec3(2.0f));
    ShaderMaterial sky_;
};

class FrameBuilderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_log_level(LogLevel::Error);
        CameraState cam;  // at the origin, looking down -z
        cam.far = 500.0f;
        scene.camera_set(cam);
    }

    Ref<StandardMaterial3D> material(Color c, Transparency t = Transparency::Disabled) {
        auto m = std::make_shared<StandardMaterial3D>();
        m->albedo_color = c;
        m->transparency = t;
        return m;
    }
    InstanceId add(const Ref<Mesh>& mesh, Vec3 at, Ref<Material> mat = nullptr,
                   ShadowCasting cast = ShadowCasting::On) {
        const InstanceId id = scene.instance_create();
        scene.instance_set_mesh(id, mesh);
        scene.instance_set_transform(id, Transform3D(at));
        if (mat) scene.instance_set_material_override(id, mat);
        scene.instance_set_cast_shadows(id, cast);
        return id;
    }
    void add_sun(ShadowMode mode) {
        const LightId sun = scene.light_create(LightType::Directional);
        LightSettings ls;
        ls.shadow_enabled = true;
        ls.shadow_mode = mode;
        ls.shadow_max_distance = 100.0f;
        scene.light_set(sun, ls);
        scene.light_set_transform(sun, Transform3D(Basis::looking_at(Vec3(0.3f, -1.0f, -0.2f)), Vec3(0.0f)));
    }
    void build(int w = 160, int h = 90) {
        ++frame.index;
        frame.stats = RenderStats{};
        frame.default_material_counted = false;
        frame.setup(scene, w, h);
        frame.setup_shadows(scene, w, h);
        frame.setup_probes(scene);
        frame.build_draws(frame.main_view(scene.camera()), scene, res);
    }

    NullRenderServer scene;
    FakeResources res;
    FrameBuilder frame;
    Ref<Mesh> box = make_box_mesh(Vec3(1.0f));
};

TEST_F(FrameBuilderTest, OnlyWhatTheCameraSeesIsDrawnAndShadowOnlyCastersOnlyCast) {
    struct Case {
        Vec3 at;
        ShadowCasting cast;
        bool drawn;
    };
    const Case cases[] = {
        {{0, 0, -10}, ShadowCasting::On, true},           // ahead
        {{0, 0, 10}, ShadowCasting::On, false},           // behind
        {{60, 0, -10}, ShadowCasting::On, false},         // far off to the side
        {{0, 0, -600}, ShadowCasting::On, false},         // past the far plane
        {{0, 0, -10}, ShadowCasting::ShadowsOnly, false}  // ahead, but only its shadow is wanted
    };
    for (const Case& c : cases) {
        NullRenderServer fresh;
        fresh.camera_set(scene.camera());
        const InstanceId id = fresh.instance_create();
        fresh.instance_set_mesh(id, box);
        fresh.instance_set_transform(id, Transform3D(c.at));
        fresh.instance_set_cast_shadows(id, c.cast);
        frame.setup(fresh, 160, 90);
        frame.setup_shadows(fresh, 160, 90);
        frame.setup_probes(fresh);
        frame.build_draws(frame.main_view(fresh.camera()), fresh, res);
        EXPECT_EQ(frame.opaque_batches.size(), c.drawn ? 1u : 0u) << c.at.x << "," << c.at.z;
    }

    // with a sun, a shadow-only caster in the view is in the splits though not in the main pass
    add_sun(ShadowMode::Orthogonal);
    add(box, {0, 0, -10}, nullptr, ShadowCasting::ShadowsOnly);
    build();
    EXPECT_TRUE(frame.opaque_batches.empty());
    ASSERT_EQ(frame.shadow_count, 1);
    EXPECT_EQ(frame.shadow_batches[0].size() + frame.shadow_mover_batches.size(), 1u);
    EXPECT_EQ(frame.stats.main_draw_calls, 0);
    EXPECT_EQ(frame.stats.shadow_draw_calls, 1);
}

TEST_F(FrameBuilderTest, SameMeshAndMaterialDrawAsOneInstancedCallPerMaterial) {
    const auto red = material(Color(1, 0, 0)), blue = material(Color(0, 0, 1));
    for (int i = 0; i < 12; ++i)
        add(box, {float(i % 4) - 1.5f, float(i / 4) - 1.0f, -12.0f}, i % 2 ? red : blue);
    build();
    ASSERT_EQ(frame.opaque_batches.size(), 2u);
    uint32_t instances = 0;
    for (const Batch& b : frame.opaque_batches) {
        EXPECT_EQ(b.count, 6u);
        instances += b.count;
        // the batch's transforms are its own run of the instance buffer
        for (uint32_t k = 0; k < b.count; ++k) EXPECT_LT(b.first + k, frame.inst_data.size());
    }
    EXPECT_EQ(instances, 12u);
    EXPECT_EQ(frame.stats.main_draw_calls, 2);
    EXPECT_EQ(frame.stats.materials, 2);
    EXPECT_EQ(frame.stats.triangles, 12 * 12);  // a box has 12 triangles
    EXPECT_TRUE(frame.sky_batch.empty());       // no environment: no sky

    // under a procedural sky, the sky draws apart: one box around the eye, not counted
    auto env = std::make_shared<Environment>();
    env->sky_material = std::make_shared<ProceduralSkyMaterial>();
    scene.environment_set(scene.environment_create(), env);
    build();
    EXPECT_EQ(frame.stats.main_draw_calls, 2);
    ASSERT_EQ(frame.sky_batch.size(), 1u);
    EXPECT_EQ(frame.sky_batch[0].item->kind, DrawKind::Sky);
}

TEST_F(FrameBuilderTest, OpaqueDrawsGoFrontToBackAndTransparentOnesBackToFront) {
    const auto solid = material(Color(1, 1, 1));
    const auto glass = material(Color(1, 1, 1, 0.5f), Transparency::Alpha);
    const float depths[] = {30.0f, 5.0f, 60.0f, 15.0f};
    for (float d : depths) {
        add(box, {0, 0, -d}, solid);
        add(box, {2, 0, -d}, glass);
    }
    build();
    // transparent ones sort back to front (and, being alike, still batch: one run in that order)
    std::vector<float> glass_depths, solid_depths;
    for (const DrawItem& d : frame.transparent) glass_depths.push_back(-frame.objects[d.object].model[3].z);
    for (const DrawItem& d : frame.opaque) solid_depths.push_back(-frame.objects[d.object].model[3].z);
    ASSERT_EQ(glass_depths.size(), 4u);
    EXPECT_TRUE(std::is_sorted(glass_depths.rbegin(), glass_depths.rend()));
    ASSERT_EQ(solid_depths.size(), 4u);
    EXPECT_TRUE(std::is_sorted(solid_depths.begin(), solid_depths.end()));
    // the instance buffer follows the sorted order, so the instanced call keeps it
    ASSERT_EQ(frame.transparent_batches.size(), 1u);
    const Batch& run = frame.transparent_batches[0];
    for (uint32_t k = 0; k < run.count; ++k)
        EXPECT_FLOAT_EQ(-frame.inst_data[run.first + k][3].z, glass_depths[k]);
}

TEST_F(FrameBuilderTest, ShadowSplitsCoverTheirRangesInTheirOwnAtlasTiles) {
    struct Case {
        ShadowMode mode;
        int splits;
    };
    for (const Case c : {Case{ShadowMode::Orthogonal, 1}, Case{ShadowMode::Parallel2Splits, 2},
                         Case{ShadowMode::Parallel4Splits, 4}}) {
        NullRenderServer fresh;
        fresh.camera_set(scene.camera());
        const LightId sun = fresh.light_create(LightType::Directional);
        LightSettings ls;
        ls.shadow_enabled = true;
        ls.shadow_mode = c.mode;
        ls.shadow_max_distance = 100.0f;
        fresh.light_set(sun, ls);
        fresh.light_set_transform(sun, Transform3D(Basis::looking_at(Vec3(0.3f, -1.0f, -0.2f)), Vec3(0.0f)));
        frame.setup(fresh, 160, 90);
        frame.setup_shadows(fresh, 160, 90);
        ASSERT_EQ(frame.shadow_count, c.splits);
        EXPECT_FLOAT_EQ(frame.shadow_splits[c.splits - 1],
                        100.0f);  // the last split ends at the max distance
        EXPECT_EQ(frame.shadow_tile, c.splits == 1 ? 4096 : 2048);
        float start = scene.camera().near;
        for (int i = 0; i < c.splits; ++i) {
            const float end = frame.shadow_splits[i];
            EXPECT_GT(end, start);
            // a point on the view axis inside the split lands inside the split's tile of the atlas
            const Vec3 p(0.0f, 0.0f, -(start + end) * 0.5f);
            const Vec4 uv = frame.shadow_mats[i] * Vec4(p, 1.0f);
            const float x0 = c.splits == 1 ? 0.0f : float(i % 2) * 0.5f,
                        y0 = c.splits == 1 ? 0.0f : float(i / 2) * 0.5f;
            const float side = c.splits == 1 ? 1.0f : 0.5f;
            EXPECT_GT(uv.x, x0) << "split " << i;
            EXPECT_LT(uv.x, x0 + side) << "split " << i;
            EXPECT_GT(uv.y, y0) << "split " << i;
            EXPECT_LT(uv.y, y0 + side) << "split " << i;
            EXPECT_TRUE(split_visible(frame.shadow_cull[i], AABB{p - Vec3(0.5f), Vec3(1.0f)}));
            start = end;
        }
    }
}

TEST_F(FrameBuilderTest, ACasterOnlyEntersTheSplitsWhoseVolumeItCanShade) {
    add_sun(ShadowMode::Parallel4Splits);
    add(box, {0, 0, -3});   // near: the first split
    add(box, {0, 0, -80});  // far: the last split
    add(box, {0, 0, 300});  // well behind the camera and out of every split
    build();
    ASSERT_EQ(frame.shadow_count, 4);
    EXPECT_EQ(frame.shadow_casters.size(), 3u);  // listed once, culled per split
    int total = 0;
    for (int i = 0; i < 4; ++i) total += int(frame.shadow_batches[i].size());
    EXPECT_GE(frame.shadow_batches[0].size(), 1u);
    EXPECT_GE(frame.shadow_batches[3].size(), 1u);
    EXPECT_LT(total, 3 * 4);  // not every caster in every split
    EXPECT_EQ(frame.stats.shadow_draw_calls, total);
}

// Stands in for the backend's side of the kept shadow map: a frame drawn from the kept map that is
// not current draws the settled casters into it. Returns whether this frame did.
bool draw_kept(FrameBuilder& f) {
    if (!f.shadow_kept || f.shadow_settled_current) return false;
    f.shadow_settled_drawn = f.shadow_settled_key;
    return true;
}

TEST_F(FrameBuilderTest, TheSingleShadowMapIsDrawnAgainOnlyWhenASettledCasterComesGoesOrMoves) {
    add_sun(ShadowMode::Orthogonal);
    const InstanceId hall = add(box, {0, 0, -10});
    const InstanceId walker = add(box, {2, 0, -12});
    auto step = [&](float walker_x) {
        scene.instance_set_transform(walker, Transform3D(Vec3(walker_x, 0, -12)));
        build();
        return draw_kept(frame);
    };
    // the walker moves every frame: once the hall has kept still long enough the kept map holds
    // it and is not drawn again, while the walker is drawn over it each frame
    int redrawn = 0;
    for (uint64_t i = 0; i < SHADOW_SETTLE_FRAMES + 10; ++i) redrawn += step(2.0f + 0.1f * float(i)) ? 1 : 0;
    ASSERT_TRUE(frame.shadow_kept);
    EXPECT_LE(redrawn, 2);  // the empty map at first, then the hall once it settled
    EXPECT_TRUE(frame.shadow_settled_current);
    ASSERT_EQ(frame.shadow_batches[0].size(), 1u);
    ASSERT_EQ(frame.shadow_mover_batches.size(), 1u);
    EXPECT_EQ(frame.stats.shadow_draw_calls, 1);  // only the walker's, the hall's is kept
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(step(9.0f + 0.1f * float(i)));

    // the walker stops: after a while it settles and goes into the kept map, drawn once more
    redrawn = 0;
    for (uint64_t i = 0; i < SHADOW_SETTLE_FRAMES + 5; ++i) redrawn += step(10.0f) ? 1 : 0;
    EXPECT_EQ(redrawn, 1);
    EXPECT_TRUE(frame.shadow_mover_batches.empty());
    EXPECT_EQ(frame.stats.shadow_draw_calls, 0);

    // the hall moves once: its old shadow must go at once; hidden, the same
    scene.instance_set_transform(hall, Transform3D(Vec3(0, 0, -11)));
    build();
    EXPECT_TRUE(draw_kept(frame));
    build();
    EXPECT_FALSE(draw_kept(frame));
    scene.instance_set_visible(walker, false);
    build();
    EXPECT_TRUE(draw_kept(frame));

    // a new mesh in the same place changes the kept map too
    scene.instance_set_visible(walker, true);
    for (uint64_t i = 0; i < SHADOW_SETTLE_FRAMES + 2; ++i) {
        build();
        draw_kept(frame);
    }
    scene.instance_set_mesh(walker, make_box_mesh(Vec3(2.0f)));
    build();
    EXPECT_TRUE(draw_kept(frame));
}

TEST_F(FrameBuilderTest, CastersThatMoveByThemselvesOrFaceTheCameraAreNeverKept) {
    add_sun(ShadowMode::Orthogonal);
    auto swaying = std::make_shared<ShaderMaterial>();
    res.animated.insert(swaying.get());
    auto facing = material(Color(1, 1, 1));
    facing->billboard = true;
    add(box, {0, 0, -10}, swaying);
    add(box, {3, 0, -10}, facing);
    add(box, {-3, 0, -10});
    for (uint64_t i = 0; i < SHADOW_SETTLE_FRAMES + 3; ++i) {
        build();
        draw_kept(frame);
    }
    EXPECT_EQ(frame.shadow_batches[0].size(), 1u);     // the plain box
    EXPECT_EQ(frame.shadow_mover_batches.size(), 2u);  // the swaying one and the facing one

    // the lowest tier's trade: the swaying one casts as it stood; what faces the camera still moves
    frame.shadow_still_animated = true;
    build();
    EXPECT_EQ(frame.shadow_batches[0].size(), 2u);
    EXPECT_EQ(frame.shadow_mover_batches.size(), 1u);
}

TEST_F(FrameBuilderTest, TheKeptSplitHoldsUnderSmallTurnsAndStepsAndAlwaysCoversTheView) {
    add_sun(ShadowMode::Orthogonal);
    CameraState cam = scene.camera();
    cam.far = 500.0f;
    auto pose = [&](float yaw_deg, Vec3 at) {
        cam.transform = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(yaw_deg)), at);
        scene.camera_set(cam);
        frame.setup(scene, 160, 90);
        frame.setup_shadows(scene, 160, 90);
        return frame.shadow_vps[0];
    };
    ASSERT_EQ((pose(0.0f, Vec3(0.0f)), frame.shadow_count), 1);
    EXPECT_TRUE(frame.shadow_keepable);
    // the view slice (near to the shadow distance) lies inside the map wherever the camera is
    int unchanged = 0;
    Mat4 last = pose(0.0f, Vec3(0.0f));
    for (int i = 1; i <= 200; ++i) {
        const float yaw = float(i) * 0.5f;
        const Vec3 at(float(i) * 0.25f, 0.0f, -float(i) * 0.1f);
        const Mat4 vp = pose(yaw, at);
        unchanged += vp == last ? 1 : 0;
        EXPECT_EQ(frame.shadow_kept, vp == last);  // drawn afresh in a frame where it moved
        last = vp;
        const Transform3D t = cam.transform;
        const float tan_y = std::tan(float(deg_to_rad(cam.fov)) * 0.5f), tan_x = tan_y * 160.0f / 90.0f;
        for (float z : {cam.near, 100.0f})
            for (int sy : {-1, 1})
                for (int sx : {-1, 1}) {
                    const Vec4 uv =
                        frame.shadow_mats[0] * Vec4(t.xform(Vec3(sx * tan_x * z, sy * tan_y * z, -z)), 1.0f);
                    EXPECT_TRUE(uv.x > 0.0f && uv.x < 1.0f && uv.y > 0.0f && uv.y < 1.0f && uv.z > 0.0f &&
                                uv.z < 1.0f)
                        << "pose " << i;
                }
    }
    // half a degree and a quarter metre a frame: the split stays put for most frames
    EXPECT_GT(unchanged, 150);

    // four splits are drawn fresh every frame
    NullRenderServer fresh;
    fresh.camera_set(scene.camera());
    const LightId sun = fresh.light_create(LightType::Directional);
    LightSettings ls;
    ls.shadow_enabled = true;
    ls.shadow_mode = ShadowMode::Parallel4Splits;
    fresh.light_set(sun, ls);
    frame.setup(fresh, 160, 90);
    frame.setup_shadows(fresh, 160, 90);
    EXPECT_FALSE(frame.shadow_keepable);
}

TEST_F(FrameBuilderTest, AMultiMeshDrawsAllItsInstancesInOneCall) {
    auto mm = std::make_shared<MultiMesh>();
    mm->mesh = box;
    mm->set_instance_count(50);
    for (int i = 0; i < 50; ++i)
        mm->set_instance_transform(size_t(i),
                                   Transform3D(Vec3(float(i % 10) - 5.0f, 0.0f, -10.0f - float(i / 10))));
    const InstanceId id = scene.instance_create();
    scene.instance_set_multimesh(id, mm);
    build();
    ASSERT_EQ(frame.opaque_batches.size(), 1u);
    EXPECT_EQ(frame.opaque_batches[0].item->kind, DrawKind::Multi);
    EXPECT_EQ(frame.opaque_batches[0].count, 50u);
    EXPECT_EQ(frame.opaque_batches[0].item->vao, 900u);  // the multimesh's own vertex array
    EXPECT_EQ(frame.stats.triangles, 50 * 12);
}

// A near and a far version of one thing split the distance at one edge: exactly one shows, in the
// main pass and in the shadow splits alike (the far version casts in the far split, measured from
// the camera), and the renderer's distance factor moves the edge.
TEST_F(FrameBuilderTest, VisibilityRangesPickOneVersionForTheViewAndItsShadowsScaledByTheFactor) {
    add_sun(ShadowMode::Parallel4Splits);
    const Ref<Mesh> coarse = make_box_mesh(Vec3(1.0f));  // the far version: its own surface
    const GpuSurface* near_surface = res.mesh(box).surfaces;
    const GpuSurface* far_surface = res.mesh(coarse).surfaces;
    for (float z : {20.0f, 70.0f}) {  // one pair near the camera, one beyond the edge
        const InstanceId n = add(box, {0, 0, -z}), f = add(coarse, {0, 0, -z});
        scene.instance_set_visibility_range(n, 0.0f, 40.0f);
        scene.instance_set_visibility_range(f, 40.0f, 0.0f);
    }
    // how many of the items listed draw the near (or far) version, and at which depths
    auto versions = [&](const std::vector<DrawItem>& items, const GpuSurface* s) {
        std::vector<float> depths;
        for (const DrawItem& d : items)
            if (d.surface == s) depths.push_back(-frame.objects[d.object].model[3].z);
        std::sort(depths.begin(), depths.end());
        return depths;
    };
    auto split_sees = [&](int split, float z) {
        for (const Batch& b : frame.shadow_batches[split])
            for (uint32_t k = 0; k < b.count; ++k)
                if (std::fabs(-frame.inst_data[b.first + k][3].z - z) < 0.01f) return true;
        return false;
    };
    using Depths = std::vector<float>;
    build();
    EXPECT_EQ(versions(frame.opaque, near_surface), Depths{20.0f});
    EXPECT_EQ(versions(frame.opaque, far_surface), Depths{70.0f});
    EXPECT_EQ(versions(frame.shadow_casters, near_surface), Depths{20.0f});
    EXPECT_EQ(versions(frame.shadow_casters, far_surface), Depths{70.0f});
    ASSERT_EQ(frame.shadow_count, 4);
    EXPECT_TRUE(split_sees(3, 70.0f));  // the far version casts in the last split
    EXPECT_TRUE(split_sees(0, 20.0f) || split_sees(1, 20.0f) || split_sees(2, 20.0f));

    // at 0.4 the edge is 16 m off: both pairs show their far versions, and cast them
    scene.set_lod_distance_factor(0.4f);
    build();
    EXPECT_TRUE(versions(frame.opaque, near_surface).empty());
    EXPECT_EQ(versions(frame.opaque, far_surface), (Depths{20.0f, 70.0f}));
    EXPECT_TRUE(versions(frame.shadow_casters, near_surface).empty());
    EXPECT_EQ(versions(frame.shadow_casters, far_surface), (Depths{20.0f, 70.0f}));
    // at 2 it is 80 m off: both near
    scene.set_lod_distance_factor(2.0f);
    build();
    EXPECT_EQ(versions(frame.opaque, near_surface), (Depths{20.0f, 70.0f}));
    EXPECT_TRUE(versions(frame.opaque, far_surface).empty());
    EXPECT_EQ(versions(frame.shadow_casters, near_surface), (Depths{20.0f, 70.0f}));
    EXPECT_FLOAT_EQ(scene.lod_distance_factor(), 2.0f);
    scene.set_lod_distance_factor(100.0f);  // clamped
    EXPECT_FLOAT_EQ(scene.lod_distance_factor(), 4.0f);
}

// Out of its range an instance is neither drawn nor cast, even where a split would see it; the
// range is measured to the nearest point of the instance's bounds.
TEST_F(FrameBuilderTest, AnInstanceOutOfItsRangeNeitherDrawsNorCasts) {
    add_sun(ShadowMode::Orthogonal);
    const InstanceId far_only = add(box, {0, 0, -10});
    scene.instance_set_visibility_range(far_only, 30.0f, 0.0f);  // too near for it
    const InstanceId near_only = add(box, {0, 0, -60});
    scene.instance_set_visibility_range(near_only, 0.0f, 50.0f);  // too far for it
    build();
    EXPECT_TRUE(frame.opaque.empty());
    EXPECT_TRUE(frame.shadow_casters.empty() && frame.shadow_movers.empty());
    EXPECT_EQ(frame.stats.main_draw_calls, 0);
    EXPECT_EQ(frame.stats.shadow_draw_calls, 0);

    // moved into range, each one draws and casts again (as movers, over the kept map)
    scene.instance_set_transform(far_only, Transform3D(Vec3(0, 0, -35)));
    scene.instance_set_transform(near_only, Transform3D(Vec3(0, 0, -45)));
    build();
    EXPECT_EQ(frame.opaque.size(), 2u);
    EXPECT_EQ(frame.shadow_casters.size() + frame.shadow_movers.size(), 2u);
    // a long wall from 10 to 70 m off is 10 m away, however far its middle
    const InstanceId wall = add(make_box_mesh(Vec3(1.0f, 1.0f, 60.0f)), {0, 0, -40});
    scene.instance_set_visibility_range(wall, 0.0f, 12.0f);
    build();
    EXPECT_EQ(frame.opaque.size(), 3u);
    scene.instance_set_visibility_range(wall, 0.0f, 9.0f);
    build();
    EXPECT_EQ(frame.opaque.size(), 2u);
    scene.instance_set_visibility_range(wall, 0.0f, 0.0f);  // no range any more
    build();
    EXPECT_EQ(frame.opaque.size(), 3u);

    // measured from a box of their own instead, two pieces of different bounds switch together:
    // here the wall (its own bounds 10 m off) and the box 45 m off, both from a box 30 to 50 m off
    const AABB shared{Vec3(-5, -5, -10), Vec3(10, 10, 20)};  // in the wall's space, centred at 40
    scene.instance_set_visibility_range(wall, 0.0f, 25.0f, shared);
    scene.instance_set_visibility_range(near_only, 0.0f, 25.0f, AABB{Vec3(-5, -5, -5), Vec3(10, 10, 20)});
    build();
    EXPECT_EQ(frame.opaque.size(), 1u);    // only the far-only box: 30 m > 25 for both
    scene.set_lod_distance_factor(1.25f);  // 31.25 m: both (and the far-only one's begin is 37.5)
    build();
    ASSERT_EQ(frame.opaque.size(), 2u);
    for (const DrawItem& d : frame.opaque) EXPECT_LT(frame.objects[d.object].model[3].z, -39.0f);
}

// The null server counts the version the camera's place picks, and counts again when the camera
// crosses an edge.
TEST(NullServerRanges, HeadlessFiguresCountTheVersionTheCameraPicks) {
    NullRenderServer rs;
    CameraState cam;
    rs.camera_set(cam);
    const Ref<Mesh> box = make_box_mesh(Vec3(1.0f)), ball = make_sphere_mesh(0.5f, 1.0f, 8, 4);
    const InstanceId n = rs.instance_create(), f = rs.instance_create();
    rs.instance_set_mesh(n, box);
    rs.instance_set_mesh(f, ball);
    rs.instance_set_transform(n, Transform3D(Vec3(0, 0, -30)));
    rs.instance_set_transform(f, Transform3D(Vec3(0, 0, -30)));
    rs.instance_set_visibility_range(n, 0.0f, 40.0f);
    rs.instance_set_visibility_range(f, 40.0f, 0.0f);
    rs.draw_frame();
    EXPECT_EQ(rs.stats().draw_calls, 1);
    EXPECT_EQ(rs.stats().triangles, 12);
    cam.transform.origin = Vec3(0, 0, 20);  // 50 m off
    rs.camera_set(cam);
    rs.draw_frame();
    EXPECT_EQ(rs.stats().draw_calls, 1);
    EXPECT_EQ(rs.stats().triangles, int(ball->triangle_count()));
    rs.set_lod_distance_factor(2.0f);  // the edge at 80 m: the box again
    rs.draw_frame();
    EXPECT_EQ(rs.stats().triangles, 12);
}

// The shaders' sky is built from the same numbers: each of the shape's defines carries its value.
TEST(SkyModel, TheShadersGetEveryNumberOfTheShape) {
    const std::string g = sky_shape_glsl();
    for (auto [name, value] : {std::pair{"LX_SKY_GROUND_BLEND_FROM", SkyShape::ground_blend_from},
                               {"LX_SKY_GROUND_BLEND_TO", SkyShape::ground_blend_to},
                               {"LX_SKY_HALO_WITHOUT_DISC", SkyShape::halo_without_disc}}) {
        const std::string key = std::string("#define ") + name + " ";
        const size_t at = g.find(key);
        ASSERT_NE(at, std::string::npos) << name;
        const std::string literal = g.substr(at + key.size(), g.find('\n', at) - at - key.size());
        EXPECT_NE(literal.find_first_of(".e"), std::string::npos) << name << ": " << literal;  // a float
        EXPECT_EQ(std::strtof(literal.c_str(), nullptr), value) << name;
    }
}

// Ground and sky meet without a step: across the blend below the horizon the colour moves from
// the ground's to the sky's in small steps, and a flat background is the same everywhere.
TEST(SkyModel, GroundMeetsSkyInABlendAndAFlatBackgroundIsFlat) {
    SkyParams s;
    s.top = Vec3(0.1f, 0.2f, 0.8f);
    s.horizon = Vec3(0.9f, 0.7f, 0.4f);
    s.ghorizon = Vec3(0.2f, 0.4f, 0.1f);
    s.gbottom = Vec3(0.05f);
    s.sky_curve = s.ground_curve = 0.15f;
    s.sky_energy = s.ground_energy = 1.0f;
    auto at = [&](float y) { return sky_color(s, glm::normalize(Vec3(std::sqrt(1.0f - y * y), y, 0.0f))); };
    EXPECT_LT(glm::length(at(0.0f) - s.horizon), 1e-4f);
    float worst = 0.0f;
    for (float y = -0.2f; y < 0.02f; y += 0.005f)
        worst = std::max(worst, glm::length(at(y + 0.005f) - at(y)));
    EXPECT_LT(worst, 0.1f);
    const Vec3 mid = at(0.5f * (SkyShape::ground_blend_from + SkyShape::ground_blend_to));
    EXPECT_GT(glm::length(mid - s.ghorizon), 0.2f);  // neither half alone
    EXPECT_GT(glm::length(mid - s.horizon), 0.2f);

    s.procedural = false;
    s.sun = true;
    s.sun_dir = Vec3(0, 0.2f, -1.0f);
    for (float y : {1.0f, 0.0f, -0.06f, -1.0f}) EXPECT_EQ(at(y), s.top);
}

}  // namespace
}  // namespace lx
