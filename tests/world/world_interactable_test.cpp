// The props one by one in a running tree with the real GameEvents: each kind's body, reach, groups
// and prompt; what interacting and each element do; the herb's regrowth; the spirit eye; the idle
// animation.
#include "scripts/world/world_interactable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/scene/gpu_particles_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/ancient_architecture.h"
#include "tests/game_core/services_fixture.h"
#include "tests/sect/sect_test_util.h"

namespace lingxu {
namespace {

using lx::Color;
using lx::Vec3;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using K = InteractableProp;

// One simulated frame at 60 steps a second. Waits are written as seconds divided by this and cut
// to an int, so 24.9 s becomes about 1494 frames and frames(30) is half a second.
constexpr double DT = 1.0 / 60.0;

// One reaction_triggered emission, held by value. The signal hands over references, so the
// position, text and colour are copied and can still be compared once the emitting call has
// returned.
struct Reaction {
    Vec3 pos;
    std::string text;
    Color color;
};

// Shared setup for the prop tests: a started tree, a parent node for the props and recorders for
// two signals. GoogleTest builds a new fixture for each test, so both recorders start empty and no
// count carries over from one test to the next.
class Props : public ServicesTest {
  protected:
    // The order matters: the base setup and start() come before the tree is used, and both signals
    // are connected before a test can make a prop, so no emission is missed.
    void SetUp() override {
        ServicesTest::SetUp();
        lx::set_log_level(lx::LogLevel::Error);
        start();
        // A plain node left at its default transform, so the position given to make() is also the
        // prop's global position.
        world = tree->root()->add<lx::Node3D>("LanheWorld");
        ge->reaction_triggered.connect([this](const Vec3& p, const std::string& t, const Color& c) {
            reactions.push_back({p, t, c});
        });
        // Keeps each emission as a (lit, total) pair in the order it arrived, so a test can check
        // the whole sequence and also that no extra emission took place.
        ge->monument_progress_changed.connect([this](int lit, int total) {
            progress.push_back({lit, total});
        });
    }

    // Adds the prop to the running tree first and sets its kind up second, so setup works on a
    // node that already has its parent. The default position is non-zero on all three axes, so a
    // check that mixes up local and global coordinates fails instead of passing by chance at the
    // origin.
    WorldInteractable* make(int kind, const Vec3& pos = Vec3(4.0f, 6.0f, -2.0f),
                            const std::string& title = "") {
        WorldInteractable* p = world->add<WorldInteractable>();
        p->setup_interactable(kind, pos, title);
        return p;
    }
    // Each round runs the frame and then its end step. The end step is needed for nodes queued for
    // deletion: without it an opened chest's cage would still be found.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            tree->process_frame(DT);
            tree->end_frame();
        }
    }
    // Gives null when the highlight carries another material type, as the wind ring's shader
    // material does. The highlight mesh itself must exist, so a furnace, which has none, can't be
    // passed in.
    lx::StandardMaterial3D* highlight(WorldInteractable* p) {
        return dynamic_cast<lx::StandardMaterial3D*>(p->highlight_mesh->material_override().get());
    }
    // Everything the economy counts, to tell "nothing changed".
    std::vector<double> economy() const {
        // Tests read this by position: 0 experience, 1 herbs, 2 beast cores, 3 pills, 4 lit
        // monuments. Add new values at the end, or checks such as before[2] and before[3] will
        // look at the wrong one.
        return {ge->cultivation_exp, double(ge->herb_count), double(ge->beast_core_count),
                double(ge->pill_count), double(ge->monuments_lit)};
    }

    lx::Node3D* world = nullptr;
    std::vector<Reaction> reactions;
    std::vector<std::pair<int, int>> progress;
};

// Makes one prop of each kind from a table. They all stay in the tree until the end, which is why
// the group must then hold exactly six.
TEST_F(Props, EachKindHasItsReachGroupsAndPrompt) {
    struct Case {
        int kind;
        double reach;
        bool elemental;
        std::string prompt;
    };
    // The prompts are compared in full. Of these six, only the monument's contains the title
    // passed to make(); the wind ring's is empty, which means nothing is offered.
    const Case cases[] = {
        {K::HERB, 2.6, false, "【交互 / F】采撷 九叶紫玉灵芝"},
        {K::FURNACE, 4.2, false, "【交互 / F】开启八卦紫金丹炉炼制破境丹"},
        {K::VINE_CHEST, 3.6, true, "荆棘禁制缠绕（切换【离火八卦盘】或火符焚毁藤蔓）"},
        {K::HYDRO_RELAY, 3.6, true, "沧溟导雷古柱（使用【太虚飞剑】雷属性战技激活）"},
        {K::SWORD_MONUMENT, 3.6, true, "【交互 / 飞剑攻击】点亮 【翎墟天枢剑碑】"},
        {K::WIND_RING, 4.8, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WorldInteractable::kind_name(c.kind));
        WorldInteractable* p = make(c.kind, Vec3(1, 2, 3), "【翎墟天枢剑碑】");
        EXPECT_EQ(p->kind, c.kind);
        EXPECT_DOUBLE_EQ(p->trigger_radius, c.reach);
        EXPECT_TRUE(p->is_in_group(GROUP_INTERACTABLES));
        EXPECT_EQ(p->is_in_group(GROUP_ELEMENTAL_TARGETS), c.elemental);
        EXPECT_EQ(p->get_prompt_text(), c.prompt);
        EXPECT_EQ(p->global_position(), Vec3(1, 2, 3));
        EXPECT_EQ(p->label_title, "【翎墟天枢剑碑】");
        // The animation clock may start anywhere from 0 up to, but not including, a full turn.
        // Tests that step frames must therefore measure from the value they find and not assume
        // zero.
        EXPECT_GE(p->spin_time, 0.0);
        EXPECT_LT(p->spin_time, 2.0 * lx::PI);
        // Code that touches the highlight has to allow for null, since a furnace is built without
        // one.
        EXPECT_EQ(p->highlight_mesh != nullptr, c.kind != K::FURNACE);
        // Props nobody can stand on or bump into have no collider of their own.
        const size_t bodies = test::find_all<lx::StaticBody3D>(p).size();
        EXPECT_EQ(bodies > 0, c.kind == K::VINE_CHEST || c.kind == K::HYDRO_RELAY ||
                                  c.kind == K::SWORD_MONUMENT || c.kind == K::FURNACE);
    }
    // The shared interface reaches them all.
    EXPECT_EQ(tree->group_size(GROUP_INTERACTABLES), 6u);
    for (lx::Node* n : tree->get_nodes_in_group(GROUP_ELEMENTAL_TARGETS))
        EXPECT_NE(dynamic_cast<InteractableProp*>(n), nullptr);
}

// Every piece of every body: where it stands, its size, whether it collides, and its material
// (pooled pieces are the very object the factory gives for that request; own ones carry the values
// but are the prop's alone, so its glow can change without touching the pool or another prop).
TEST_F(Props, EveryPieceHasItsSizeColliderAndMaterial) {
    using AA = AncientArchitecture;
    // The four values that define a glowing piece. The same four are passed to the material
    // factory below to get the pooled object to compare with.
    struct Emissive {
        Color albedo, emission;
        float energy, rough;
    };
    // One row per group of equal pieces. A row with sty set is checked by material identity alone
    // and its emi is ignored; a row without it is checked value by value against emi, and own then
    // says whether the object may be the pooled one.
    struct Case {
        int kind;
        float y;  // centre height in the prop's frame
        int count;
        Vec3 size;  // mesh bounds
        bool collides;
        bool own;
        Emissive emi;               // when the piece glows
        lx::Ref<lx::Material> sty;  // the pooled stylised material otherwise
    };
    // These three requests must repeat the prop's own arguments exactly. The later comparison is
    // of objects, not of values, so changing one colour on either side makes the row fail.
    const auto chest_box =
        AA::make_stylized_material(AA::STYLE_LACQUER, Color(0.45f, 0.16f, 0.1f), Color(0.65f, 0.26f, 0.14f),
                                   Color(0.98f, 0.82f, 0.36f), 0.3f, 0.2f);
    const auto pillar =
        AA::make_stylized_material(AA::STYLE_SURFACE, Color(0.68f, 0.78f, 0.82f), Color(0.38f, 0.58f, 0.66f),
                                   Color(0.35f, 0.92f, 1.0f), 0.35f, 0.15f);
    const auto stone =
        AA::make_stylized_material(AA::STYLE_SURFACE, Color(0.75f, 0.84f, 0.85f), Color(0.45f, 0.62f, 0.66f),
                                   Color(0.4f, 0.96f, 0.95f), 0.32f, 0.18f);
    const Emissive none{};
    // The height picks the piece, so two different pieces of one kind must not share a centre
    // height. Size and height together show how parts meet: the 4.6 tall blade centred at 2.8 runs
    // from 0.5 to 5.1, so its foot sits inside the base, whose top is at 0.32 + 0.325 = 0.645.
    const Case cases[] = {
        {K::HERB,
         0.22f,
         3,
         Vec3(0.18f, 0.45f, 0.18f),
         false,
         false,
         {Color(0.25f, 0.85f, 0.52f), Color(0.18f, 0.95f, 0.62f), 2.2f, 0.3f},
         nullptr},
        {K::HERB,
         0.48f,
         3,
         Vec3(0.68f, 0.14f, 0.68f),
         false,
         true,
         {Color(0.65f, 0.38f, 0.95f), Color(0.55f, 0.35f, 1.0f), 2.8f, 0.25f},
         nullptr},
        {K::VINE_CHEST, 0.48f, 1, Vec3(1.5f, 0.95f, 1.05f), true, false, none, chest_box},
        {K::VINE_CHEST,
         1.02f,
         1,
         Vec3(1.58f, 0.22f, 1.12f),
         false,
         true,
         {Color(0.92f, 0.72f, 0.24f), Color(0.95f, 0.72f, 0.2f), 1.4f, 0.25f},
         nullptr},
        {K::VINE_CHEST,
         0.75f,
         6,
         Vec3(0.22f, 1.65f, 0.22f),
         false,
         false,
         {Color(0.16f, 0.52f, 0.18f), Color(0.14f, 0.42f, 0.12f), 0.7f, 0.65f},
         nullptr},
        {K::HYDRO_RELAY, 1.4f, 1, Vec3(0.96f, 2.8f, 0.96f), true, false, none, pillar},
        // Six sides with a corner on +z: 0.52 deep, 0.52 * sin 60 deg wide.
        {K::HYDRO_RELAY,
         3.25f,
         1,
         Vec3(0.4503f, 0.95f, 0.52f),
         false,
         true,
         {Color(0.22f, 0.68f, 0.95f), Color(0.18f, 0.55f, 1.0f), 2.2f, 0.15f},
         nullptr},
        {K::SWORD_MONUMENT, 0.32f, 1, Vec3(3.5f, 0.65f, 3.5f), true, false, none, stone},
        {K::SWORD_MONUMENT,
         2.8f,
         1,
         Vec3(0.85f, 4.6f, 0.28f),
         true,
         true,
         {Color(0.38f, 0.88f, 0.95f), Color(0.22f, 0.78f, 0.95f), 1.6f, 0.2f},
         nullptr},
        {K::SWORD_MONUMENT, 1.45f, 1, Vec3(1.65f, 0.32f, 0.42f), false, false, none, stone},
    };
    // Two props of the kind are made for each row, the second to tell shared materials from
    // private ones. No frame is stepped here: the idle animation moves the relay's crystal off its
    // rest height of 3.25, and the search by height would then miss it.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(WorldInteractable::kind_name(c.kind)) + " at y " + std::to_string(c.y));
        WorldInteractable* a = make(c.kind);
        WorldInteractable* b = make(c.kind);
        std::vector<lx::MeshInstance3D*> found;
        for (auto* mi : test::find_all<lx::MeshInstance3D>(a))
            if (std::fabs(mi->global_position().y - a->global_position().y - c.y) < 1e-4f)
                found.push_back(mi);
        // An assertion and not an expectation, because found[0] is used further down and must
        // exist.
        ASSERT_EQ(int(found.size()), c.count);
        for (auto* mi : found) {
            // Frustums are as wide as their larger radius; the tilted rods are measured in their
            // own frame.
            EXPECT_TRUE(test::near3(mi->mesh()->aabb().size, c.size));
            // The collider is looked for beneath the mesh node itself, so this proves which piece
            // is solid and not merely that the prop has a body somewhere.
            EXPECT_EQ(!test::find_all<lx::StaticBody3D>(mi).empty(), c.collides);
            for (auto* body : test::find_all<lx::StaticBody3D>(mi)) EXPECT_EQ(body->collision_layer(), 1u);
            const lx::Ref<lx::Material> mat = mi->material_override();
            // The continue moves on to the next mesh only. The twin check after the loop still
            // runs for these rows, with own false, so both props must hold the same stylised
            // object.
            if (c.sty) {
                EXPECT_EQ(mat, c.sty);
                continue;
            }
            auto* std_mat = dynamic_cast<lx::StandardMaterial3D*>(mat.get());
            ASSERT_NE(std_mat, nullptr);
            EXPECT_EQ(std_mat->albedo_color, c.emi.albedo);
            EXPECT_TRUE(std_mat->emission_enabled);
            EXPECT_EQ(std_mat->emission, c.emi.emission);
            EXPECT_FLOAT_EQ(std_mat->emission_energy_multiplier, c.emi.energy);
            EXPECT_FLOAT_EQ(std_mat->roughness, c.emi.rough);
            // Asks for the same four values again. A pooled piece must be that very object; an
            // owned piece must differ from it even though all its values match.
            const lx::Ref<lx::Material> pooled =
                AA::make_emissive_material(c.emi.albedo, c.emi.emission, c.emi.energy, c.emi.rough);
            EXPECT_EQ(mat == pooled, !c.own);
        }
        // Own glow is per prop: the same piece of a second prop of the kind has another object.
        std::vector<lx::MeshInstance3D*> twin;
        for (auto* mi : test::find_all<lx::MeshInstance3D>(b))
            if (std::fabs(mi->global_position().y - b->global_position().y - c.y) < 1e-4f) twin.push_back(mi);
        ASSERT_EQ(twin.size(), found.size());
        // Comparing the first piece of each is enough here: pooled pieces were each matched to the
        // pool above, and the one owned group with several pieces, the herb's caps, has its own
        // test for sharing.
        EXPECT_EQ(twin[0]->material_override() == found[0]->material_override(), !c.own);
    }
}

// The two aura users of the props: the wind ring and a lit monument's beam, each with a material
// instance of its own.
TEST_F(Props, WindRingAndBeamCarryTheirAuraValues) {
    // A missing parameter gives -1 in each channel, which no expected colour has, so the
    // comparison fails cleanly instead of following a null pointer. A value of another type makes
    // std::get throw, which also fails the test.
    auto colour = [](const lx::ShaderMaterial* m, const char* name) {
        const lx::ShaderValue* v = m->get_shader_parameter(name);
        return v ? std::get<Color>(*v) : Color(-1.0f, -1.0f, -1.0f);
    };
    auto boost = [](const lx::ShaderMaterial* m) {
        const lx::ShaderValue* v = m->get_shader_parameter("emission_boost");
        return v ? std::get<float>(*v) : -1.0f;
    };
    WorldInteractable* ring = make(K::WIND_RING);
    WorldInteractable* ring2 = make(K::WIND_RING);
    auto* rm = dynamic_cast<lx::ShaderMaterial*>(ring->highlight_mesh->material_override().get());
    ASSERT_NE(rm, nullptr);
    EXPECT_EQ(colour(rm, "core_color"), Color(0.72f, 1.0f, 0.92f));
    EXPECT_EQ(colour(rm, "edge_color"), Color(0.18f, 0.88f, 0.76f));
    EXPECT_FLOAT_EQ(boost(rm), 3.4f);
    // Two colours and the boost make up the three, so a parameter added to the aura without a
    // matching check shows up here.
    EXPECT_EQ(rm->parameters().size(), 3u);
    EXPECT_NE(ring2->highlight_mesh->material_override().get(), rm);
    // Torus of inner radius 3.4 and outer 3.85: 7.7 across, a tube 0.45 thick.
    EXPECT_TRUE(test::near3(ring->highlight_mesh->mesh()->aabb().size, Vec3(7.7f, 0.45f, 7.7f)));

    WorldInteractable* m = make(K::SWORD_MONUMENT);
    // The monument is lit first because the beam belongs to its lit state; without this call there
    // is no beam to inspect.
    m->interact_by_player();
    auto* bm = dynamic_cast<lx::ShaderMaterial*>(m->sky_beam_node->material_override().get());
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(colour(bm, "core_color"), Color(0.75f, 1.0f, 0.96f));
    EXPECT_EQ(colour(bm, "edge_color"), Color(0.22f, 0.86f, 1.0f));
    EXPECT_FLOAT_EQ(boost(bm), 4.5f);
    EXPECT_EQ(bm->parameters().size(), 3u);
    EXPECT_TRUE(test::near3(m->sky_beam_node->mesh()->aabb().size, Vec3(1.5f, 140.0f, 1.5f)));
}

// Follows one herb through picking, hiding and regrowth, with a pick tried in each state.
// Experience goes 45, 57 on the first pick, still 57 while hidden, then 69 after the regrowth, so
// the reward is given once per growth.
TEST_F(Props, HerbGivesTwelveThenHidesTwentyFiveSecondsThenReturns) {
    WorldInteractable* herb = make(K::HERB);
    const int herbs = ge->herb_count;
    herb->interact_by_player();
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, 45.0 + 12.0);
    EXPECT_EQ(ge->herb_count, herbs + 1);
    EXPECT_TRUE(herb->activated);
    EXPECT_FALSE(herb->visible());
    EXPECT_EQ(herb->get_prompt_text(), "");
    EXPECT_THAT(toast_texts(), ElementsAre("采撷翎墟灵芝 x1（修为 +12）"));

    herb->interact_by_player();  // picked: nothing
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, 57.0);

    // The two waits bracket the 25 second mark: about 24.9 s in the herb must still be gone, and
    // 0.2 s later it must be back. The countdown therefore has to keep running while the prop is
    // invisible.
    frames(int(24.9 / DT));
    EXPECT_TRUE(herb->activated);
    EXPECT_FALSE(herb->visible());
    frames(int(0.2 / DT));
    EXPECT_FALSE(herb->activated);
    EXPECT_TRUE(herb->visible());
    EXPECT_EQ(herb->get_prompt_text(), "【交互 / F】采撷 九叶紫玉灵芝");
    herb->interact_by_player();
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, 69.0);
}

// Stalks and caps are told apart by height alone, the caps sitting at 0.48.
TEST_F(Props, HerbBodyIsThreeStalksWithCapsSharingTheirOwnGlow) {
    WorldInteractable* herb = make(K::HERB);
    const auto meshes = test::find_all<lx::MeshInstance3D>(herb);
    ASSERT_EQ(meshes.size(), 6u);
    std::vector<lx::MeshInstance3D*> caps;
    for (auto* m : meshes)
        if (std::fabs(m->position().y - 0.48f) < 1e-4f) caps.push_back(m);
    ASSERT_EQ(caps.size(), 3u);
    // The highlight points at the last cap, but all three caps share one material, so changing the
    // glow through this single mesh changes the whole herb.
    EXPECT_EQ(herb->highlight_mesh, caps[2]);
    for (auto* c : caps) EXPECT_EQ(c->material_override(), caps[0]->material_override());
    // Own: not the pooled material of the same request.
    EXPECT_NE(caps[0]->material_override(),
              AncientArchitecture::make_emissive_material(Color(0.65f, 0.38f, 0.95f),
                                                          Color(0.55f, 0.35f, 1.0f), 2.8f, 0.25f));
    EXPECT_FLOAT_EQ(highlight(herb)->emission_energy_multiplier, 2.8f);
    // Height is dropped so that only the distance from the prop's upright axis is measured; the
    // cap stands 0.25 out from it.
    EXPECT_NEAR(glm::length(Vec3(caps[1]->position().x, 0, caps[1]->position().z)), 0.25f, 1e-4f);
}

// Hits a new chest with each element. The return value tells whether the chest took the hit: false
// must leave the chest and the economy as they were, true must finish the whole opening before the
// call returns.
TEST_F(Props, OnlyFireOpensACagedChestAndInTheSameStep) {
    struct Case {
        const char* elem;
        bool opens;
    };
    const Case cases[] = {{ELEMENT_LIGHTNING, false}, {ELEMENT_WATER_ICE, false}, {ELEMENT_FIRE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elem);
        WorldInteractable* chest = make(K::VINE_CHEST);
        // Kept before the hit, because the test later asks this node whether it is queued for
        // deletion. The pointer must not be used after the frame that follows.
        lx::Node3D* cage = chest->vine_cage_node;
        ASSERT_NE(cage, nullptr);
        EXPECT_EQ(test::find_all<lx::MeshInstance3D>(cage).size(), 6u);
        // Taken anew for each case, so the expected gains don't depend on what earlier chests gave
        // or on the order of the table.
        const auto before = economy();
        reactions.clear();
        toasts.clear();

        EXPECT_EQ(chest->on_element_hit(c.elem), c.opens);
        if (!c.opens) {
            EXPECT_EQ(economy(), before);
            EXPECT_TRUE(chest->is_caged());
            EXPECT_FALSE(chest->activated);
            EXPECT_THAT(reactions, IsEmpty());
            continue;
        }
        // Opened within the hit: one pill and 35 experience, the lid 0.35 m up.
        EXPECT_TRUE(chest->activated);
        EXPECT_FALSE(chest->is_caged());
        EXPECT_EQ(ge->pill_count, int(before[3]) + 1);
        EXPECT_DOUBLE_EQ(ge->cultivation_exp, before[0] + 35.0);
        // The lid rests at 1.02 and is raised by 0.35, giving 1.37. No frame has run yet, so the
        // move is immediate and not an animation.
        EXPECT_NEAR(chest->highlight_mesh->position().y, 1.37f, 1e-5f);
        ASSERT_EQ(reactions.size(), 1u);
        EXPECT_EQ(reactions[0].text, "🔥 焚天破禁!");
        EXPECT_EQ(reactions[0].pos, chest->global_position() + Vec3(0, 1.2f, 0));
        EXPECT_EQ(reactions[0].color, Color(1.0f, 0.5f, 0.16f));
        EXPECT_THAT(toast_texts(), ElementsAre("开启上古秘宝仙匣（获破境丹 x1）（修为 +35）"));
        EXPECT_EQ(chest->get_prompt_text(), "");
        // The cage goes at the end of the frame; an opened chest lets every bolt pass.
        EXPECT_TRUE(cage->is_queued_for_deletion());
        frames(1);
        EXPECT_EQ(chest->find_child("VineCage"), nullptr);
        // A second fire hit on the open chest is refused and must not pay out another pill.
        EXPECT_FALSE(chest->on_element_hit(ELEMENT_FIRE));
        EXPECT_EQ(ge->pill_count, int(before[3]) + 1);
    }
}

// The thorns block the player's hand as well as the wrong elements: the attempt gives a warning
// but no reward, and the lid stays at its rest height of 1.02.
TEST_F(Props, InteractingAtACagedChestOnlyShowsTheThornToast) {
    WorldInteractable* chest = make(K::VINE_CHEST);
    const auto before = economy();
    chest->interact_by_player();
    EXPECT_EQ(economy(), before);
    EXPECT_TRUE(chest->is_caged());
    EXPECT_FALSE(chest->activated);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "仙匣被木属性荆棘封锁！请切换2号法宝【离火八卦盘】焚毁！");
    EXPECT_EQ(toasts[0].color, Color(1.0f, 0.56f, 0.25f));
    EXPECT_NEAR(chest->highlight_mesh->position().y, 1.02f, 1e-6f);
}

// Tries everything that must not work first, then lightning, then more hits on the woken relay.
// The early attempts must not even raise a toast.
TEST_F(Props, LightningWakesARelayOnceAndLaterBoltsPass) {
    WorldInteractable* relay = make(K::HYDRO_RELAY);
    ge->cultivation_exp = 10.0;  // far from full, so no full-experience toast joins in
    const auto before = economy();
    relay->interact_by_player();
    EXPECT_FALSE(relay->on_element_hit(ELEMENT_FIRE));
    EXPECT_FALSE(relay->on_element_hit(ELEMENT_WATER_ICE));
    EXPECT_EQ(economy(), before);
    EXPECT_THAT(toasts, IsEmpty());

    EXPECT_TRUE(relay->on_element_hit(ELEMENT_LIGHTNING));
    EXPECT_TRUE(relay->activated);
    EXPECT_EQ(ge->beast_core_count, int(before[2]) + 1);
    // Two rewards add up: 25 for the beast core and 30 for the relay, so 10 becomes 65. The toasts
    // must come in that order too, the core's before the relay's.
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, before[0] + 25.0 + 30.0);
    EXPECT_THAT(toast_texts(), ElementsAre("炼化妖丹 x1（修为 +25）", "破解沧溟水雷古阵（修为 +30）"));
    ASSERT_EQ(reactions.size(), 1u);
    EXPECT_EQ(reactions[0].text, "⚡ 沧溟导雷激活!");
    EXPECT_EQ(reactions[0].pos, relay->global_position() + Vec3(0, 2.5f, 0));
    // The crystal is built with an energy of 2.2, so the jump to 6.5 is what shows a woken relay.
    EXPECT_FLOAT_EQ(highlight(relay)->emission_energy_multiplier, 6.5f);
    EXPECT_EQ(relay->get_prompt_text(), "");

    // Once active the relay refuses even lightning, so neither the core nor the reaction can be
    // had twice.
    for (const char* e : {ELEMENT_LIGHTNING, ELEMENT_FIRE}) EXPECT_FALSE(relay->on_element_hit(e));
    EXPECT_EQ(ge->beast_core_count, int(before[2]) + 1);
    EXPECT_EQ(reactions.size(), 1u);
}

// Lights four monuments, one in each way, although the count stops at three. The fourth must still
// flare, raise its beam and report progress, which is why (3, 3) is expected twice at the end.
TEST_F(Props, AMonumentIsLitByInteractionOrAnyElementThenLetsBoltsPass) {
    const char* ways[] = {"interact", ELEMENT_LIGHTNING, ELEMENT_FIRE, ELEMENT_WATER_ICE};
    int lit = 0;
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        WorldInteractable* m = make(K::SWORD_MONUMENT, Vec3(0, 66.36f, -76), "【翎墟天枢剑碑】");
        const double exp = ge->cultivation_exp;
        // The conversion to std::string makes this compare the characters; comparing the two C
        // strings directly would compare their addresses.
        if (std::string(way) == "interact")
            m->interact_by_player();
        else
            EXPECT_TRUE(m->on_element_hit(way));
        ++lit;
        EXPECT_TRUE(m->activated);
        EXPECT_EQ(ge->monuments_lit, std::min(lit, 3));
        // Experience is capped at the maximum, and several rewards of 28 in a row may reach it, so
        // the expected value is capped in the same way.
        EXPECT_DOUBLE_EQ(ge->cultivation_exp, std::min(exp + 28.0, ge->max_cultivation_exp));
        // The blade flares and a 140 m beam rises from the monument's foot.
        EXPECT_EQ(highlight(m)->emission, Color(0.35f, 1.0f, 0.92f));
        EXPECT_FLOAT_EQ(highlight(m)->emission_energy_multiplier, 5.8f);
        ASSERT_NE(m->sky_beam_node, nullptr);
        // The beam is placed by its centre: half of its 140 m length is 70, which puts the lower
        // end exactly at the prop's origin.
        EXPECT_EQ(m->sky_beam_node->global_position(), m->global_position() + Vec3(0, 70, 0));
        EXPECT_NEAR(m->sky_beam_node->mesh()->aabb().size.y, 140.0f, 1e-3f);
        EXPECT_NE(dynamic_cast<lx::ShaderMaterial*>(m->sky_beam_node->material_override().get()), nullptr);
        // Lit: no prompt, bolts pass, interacting again changes nothing.
        EXPECT_EQ(m->get_prompt_text(), "");
        // Taken after lighting, so the repeated hits and the second interaction are measured
        // against the lit state.
        const auto after = economy();
        for (const char* e : {ELEMENT_LIGHTNING, ELEMENT_FIRE, ELEMENT_WATER_ICE})
            EXPECT_FALSE(m->on_element_hit(e));
        m->interact_by_player();
        EXPECT_EQ(economy(), after);
        EXPECT_EQ(test::find_all<lx::MeshInstance3D>(m).size(), 4u);  // base, blade, guard, beam
    }
    EXPECT_THAT(progress, ElementsAre(std::pair{1, 3}, std::pair{2, 3}, std::pair{3, 3}, std::pair{3, 3}));
}

// Starts from zero experience so that three rewards of 28 add up to 84 uncapped and no toast other
// than the four listed appears. The all-lit toast must follow the third monument's own and not
// replace it.
TEST_F(Props, TheThirdMonumentRaisesTheAllLitToast) {
    ge->cultivation_exp = 0.0;
    const char* titles[3] = {"【翎墟天枢剑碑】", "【翎墟天璇剑碑】", "【翎墟天玑剑碑】"};
    for (int i = 0; i < 3; ++i)
        make(K::SWORD_MONUMENT, Vec3(float(i) * 10, 60, 0), titles[i])->interact_by_player();
    EXPECT_THAT(
        toast_texts(),
        ElementsAre("点亮翎墟三才剑碑 (1/3)（修为 +28）", "点亮翎墟三才剑碑 (2/3)（修为 +28）",
                    "点亮翎墟三才剑碑 (3/3)（修为 +28）", "三才剑阵贯通九霄！宗门护山灵气潮汐涌现！"));
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, 84.0);
    EXPECT_EQ(toasts.back().color, Color(0.38f, 0.96f, 1.0f));
}

// Traces which material is used first. With 3 herbs and 1 core, the first use takes 2 herbs, the
// second finds a single herb left and takes the core, and from the third on nothing is spent. The
// furnace is never marked activated, so it can be used again after each result.
TEST_F(Props, TheFurnaceRefinesWhileMaterialsLastAndKeepsItsPrompt) {
    WorldInteractable* furnace = make(K::FURNACE);
    ge->herb_count = 3;
    ge->beast_core_count = 1;
    ge->pill_count = 0;
    struct Step {
        int herbs, cores, pills;
        const char* toast;
    };
    const Step steps[] = {
        {1, 1, 1, "丹器殿炉火纯青！成功炼制【筑基破境丹】x1"},
        {1, 0, 2, "以妖丹入鼎！成功淬炼【筑基破境丹】x1"},
        {1, 0, 2, "灵材不足（需 2 株灵芝 或 1 枚妖丹）"},
        {1, 0, 2, "灵材不足（需 2 株灵芝 或 1 枚妖丹）"},
    };
    for (const Step& s : steps) {
        // Cleared for each step, so an old toast can't stand in for one that was not raised.
        toasts.clear();
        const double exp = ge->cultivation_exp;
        furnace->interact_by_player();
        EXPECT_EQ(ge->herb_count, s.herbs);
        EXPECT_EQ(ge->beast_core_count, s.cores);
        EXPECT_EQ(ge->pill_count, s.pills);
        EXPECT_DOUBLE_EQ(ge->cultivation_exp, exp);  // refining grants none
        ASSERT_FALSE(toasts.empty());
        EXPECT_EQ(toasts.back().text, s.toast);
        EXPECT_FALSE(furnace->activated);
        EXPECT_EQ(furnace->get_prompt_text(), "【交互 / F】开启八卦紫金丹炉炼制破境丹");
    }
    EXPECT_FALSE(furnace->on_element_hit(ELEMENT_FIRE));
}

TEST_F(Props, TheFurnaceIsBatchedIntoThePropWithItsSmokeLive) {
    WorldInteractable* furnace = make(K::FURNACE, Vec3(21.5f, 6.05f, 34.0f));
    // One whole frame is run before looking, so that work left for the end of the frame, such as
    // removing nodes, is done.
    frames(1);
    EXPECT_EQ(furnace->find_child("BronzeIncenseBurner"), nullptr);
    lx::Node* group = furnace->find_child("BatchedLingXuArchitecture", false);
    ASSERT_NE(group, nullptr);
    int batches = 0;
    for (auto* mi : test::find_all<lx::MeshInstance3D>(group))
        batches += mi->name().rfind("SectBatch_", 0) == 0;
    EXPECT_EQ(batches, 3);  // bronze, gold, embers
    auto* body = dynamic_cast<lx::StaticBody3D*>(group->find_child("SectCompoundCollider", false));
    ASSERT_NE(body, nullptr);
    // All solid parts of the furnace are merged into a single collision shape, centred at 6.05 +
    // 2.639 = 8.689.
    ASSERT_EQ(body->child_count(), 1u);
    EXPECT_NEAR(dynamic_cast<lx::Node3D*>(body->child(0))->global_position().y, 6.05f + 2.639f, 1e-3f);
    const auto smoke = test::find_all<lx::GPUParticles3D>(group);
    ASSERT_EQ(smoke.size(), 1u);
    EXPECT_TRUE(smoke[0]->emitting());
    // The smoke hangs directly under the batched group as a live emitter instead of being merged
    // into a mesh. Its height works out as 6.05 + 3.1175 = 9.1675.
    EXPECT_EQ(smoke[0]->parent(), group);
    EXPECT_NEAR(smoke[0]->global_position().y, 6.05f + 2.15f * 1.45f, 1e-3f);
}

TEST_F(Props, WindRingOffersNothingAndTakesNoHits) {
    WorldInteractable* ring = make(K::WIND_RING);
    const auto before = economy();
    ring->interact_by_player();
    for (const char* e : {ELEMENT_LIGHTNING, ELEMENT_FIRE, ELEMENT_WATER_ICE})
        EXPECT_FALSE(ring->on_element_hit(e));
    EXPECT_EQ(economy(), before);
    EXPECT_EQ(ring->get_prompt_text(), "");
    EXPECT_EQ(ring->highlight_mesh->cast_shadows_setting(), lx::ShadowCasting::Off);
    EXPECT_NE(dynamic_cast<lx::ShaderMaterial*>(ring->highlight_mesh->material_override().get()), nullptr);
    // Upright: flown through along z.
    const Vec3 axis = ring->highlight_mesh->global_transform().basis.xform(Vec3(0, 1, 0));
    EXPECT_NEAR(std::fabs(axis.z), 1.0f, 1e-4f);
}

// Switches the view on and off again with unused props, a lit monument, a ring and a furnace
// present. The last two have no standard highlight material, so the handler must pass over both
// without failing.
TEST_F(Props, SpiritEyeShowsUnusedPropsThroughWallsAndBackToPlainGlow) {
    const int kinds[] = {K::HERB, K::VINE_CHEST, K::HYDRO_RELAY, K::SWORD_MONUMENT};
    std::vector<WorldInteractable*> props;
    for (int k : kinds) props.push_back(make(k));
    WorldInteractable* lit = make(K::SWORD_MONUMENT);
    lit->interact_by_player();
    WorldInteractable* ring = make(K::WIND_RING);
    WorldInteractable* furnace = make(K::FURNACE);

    ge->perspective_changed.emit(false, true);
    for (auto* p : props) {
        SCOPED_TRACE(WorldInteractable::kind_name(p->kind));
        EXPECT_TRUE(highlight(p)->no_depth_test);
        EXPECT_FLOAT_EQ(highlight(p)->emission_energy_multiplier, 5.5f);
    }
    EXPECT_FALSE(highlight(lit)->no_depth_test);
    // The lit monument flared at 5.8 when it was lit; the signal brings it down to 2.2 and leaves
    // its depth test on.
    EXPECT_FLOAT_EQ(highlight(lit)->emission_energy_multiplier, 2.2f);

    ge->perspective_changed.emit(true, false);
    for (auto* p : props) {
        EXPECT_FALSE(highlight(p)->no_depth_test);
        // Leaving the view sets one common glow of 2.2 and does not restore what each prop was
        // built with, which was 2.8 for the herb, 1.4 for the chest lid and 1.6 for the blade.
        EXPECT_FLOAT_EQ(highlight(p)->emission_energy_multiplier, 2.2f);
    }
    EXPECT_EQ(furnace->highlight_mesh, nullptr);
    EXPECT_EQ(highlight(ring), nullptr);
    // Each prop's highlight is its own: the stylised and pooled pieces stayed untouched.
    EXPECT_NE(highlight(props[0]), highlight(make(K::HERB)));
}

// Measures half a second of turning, with a picked herb as the one that must stand still.
TEST_F(Props, IdleAnimationTurnsHerbsCrystalsAndRings) {
    WorldInteractable* herb = make(K::HERB);
    WorldInteractable* relay = make(K::HYDRO_RELAY);
    WorldInteractable* ring = make(K::WIND_RING);
    WorldInteractable* picked = make(K::HERB);
    picked->interact_by_player();
    // A turn by angle a about the upright axis takes (1, 0, 0) to (cos a, 0, -sin a), so atan2(-z,
    // x) gives a back.
    auto yaw_of = [](lx::Node3D* n) {
        const Vec3 x = n->global_transform().basis.xform(Vec3(1, 0, 0));
        return std::atan2(-x.z, x.x);
    };
    const float herb0 = yaw_of(herb->highlight_mesh), picked0 = yaw_of(picked->highlight_mesh);
    const double t0 = relay->spin_time;
    frames(30);  // half a second
    EXPECT_NEAR(relay->spin_time - t0, 0.5, 1e-9);
    // 0.45 rad in half a second is 0.9 rad/s. The crystal below turns at twice that, 0.9 rad in
    // the same time, and the ring at 1.4 rad/s, reaching 0.7.
    EXPECT_NEAR(yaw_of(herb->highlight_mesh) - herb0, 0.45f, 1e-3f);
    EXPECT_NEAR(yaw_of(picked->highlight_mesh), picked0, 1e-6f);
    lx::Node3D* crystal = relay->highlight_mesh;
    // The height follows from the clock's present value and is not added up frame by frame, so it
    // can be worked out for any starting phase and stays within 0.16 of 3.25.
    EXPECT_NEAR(crystal->position().y, 3.25f + 0.16f * std::sin(2.5 * relay->spin_time), 1e-4f);
    EXPECT_NEAR(yaw_of(crystal), 0.9f, 1e-3f);
    // The ring turns in its own plane: its axis stays along z while a point on it moves round.
    const Vec3 axis = ring->highlight_mesh->global_transform().basis.xform(Vec3(0, 1, 0));
    EXPECT_NEAR(std::fabs(axis.z), 1.0f, 1e-4f);
    const Vec3 rim = ring->highlight_mesh->global_transform().basis.xform(Vec3(1, 0, 0));
    EXPECT_NEAR(std::atan2(rim.y, rim.x), 0.7f, 1e-3f);
}

}  // namespace
}  // namespace lingxu
