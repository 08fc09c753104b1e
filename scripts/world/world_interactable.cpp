/*
 * Builds the props a player can use in the world and carries them from idle to used.
 * setup_interactable comes first and takes effect once: it fixes the kind, lets one builder make
 * the meshes and joins the groups, after which _process moves the kinds that turn or bob. Use
 * arrives either through interact_by_player or, for elemental attacks, through on_element_hit, and
 * both meet in the shared activated flag, which keeps one-time rewards from being paid twice and
 * blanks the prompt. The builders leave highlight_mesh behind, and through its material the later
 * steps change a prop's glow.
 */
#include "scripts/world/world_interactable.h"

#include <cmath>
#include <cstdio>

#include "engine/core/engine.h"
#include "engine/core/scene_tree.h"
#include "engine/resources/mesh.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/core/game_events.h"
#include "scripts/world/ancient_architecture.h"

namespace lingxu {

using AA = AncientArchitecture;
using lx::Color;
using lx::Ref;
using lx::Vec3;

namespace {

constexpr float TWO_PI = float(lx::TAU);
constexpr float DEG2RAD = float(lx::PI / 180.0);
// Full turns take about 7.0 s for the herb, 3.5 s for the relay crystal and 4.5 s for the wind
// ring.
constexpr float HERB_SPIN_RAD_PER_S = 0.9f;
constexpr float RELAY_SPIN_RAD_PER_S = 1.8f;
constexpr float RING_SPIN_RAD_PER_S = 1.4f;

// A fresh instance of the shared aura effect; nothing else of the contract is set here.
Ref<lx::ShaderMaterial> aura_material(const Color& core, const Color& edge, float boost) {
    auto m = std::make_shared<lx::ShaderMaterial>();
    m->shader = lx::Shader::load("shaders/sword_aura_vfx");
    m->set_shader_parameter("core_color", core);
    m->set_shader_parameter("edge_color", edge);
    m->set_shader_parameter("emission_boost", boost);
    return m;
}

// The material goes in as an override, which is where _highlight_material later looks for it. The
// returned pointer lets the caller adjust the piece after it has been placed under its parent.
lx::MeshInstance3D* add_piece(lx::Node* parent, Ref<lx::Mesh> mesh, const Ref<lx::Material>& mat,
                              const Vec3& pos, const Vec3& rot_deg = Vec3(0.0f)) {
    auto* mi = parent->add<lx::MeshInstance3D>("MeshInstance3D");
    mi->set_mesh(std::move(mesh));
    mi->set_material_override(mat);
    mi->set_position(pos);
    if (rot_deg != Vec3(0.0f)) mi->set_rotation_degrees(rot_deg);
    return mi;
}

// Keeps the running angle within one turn, since a float that grew for hours would lose the small
// steps added each frame. An angle of 6.3 comes back as about 0.017.
float wrap_angle(float a) { return std::fmod(a, TWO_PI); }

}  // namespace

// Builds nothing yet: until setup_interactable runs the node has no kind-specific meshes and
// _process skips it.
WorldInteractable::WorldInteractable() : lx::Node3D(NODE_NAME) {}

WorldInteractable::~WorldInteractable() = default;

// Takes a plain int, so a number outside the known kinds is possible and reads as UNKNOWN.
const char* WorldInteractable::kind_name(int k) {
    switch (k) {
        case HERB:
            return "HERB";
        case FURNACE:
            return "FURNACE";
        case VINE_CHEST:
            return "VINE_CHEST";
        case HYDRO_RELAY:
            return "HYDRO_RELAY";
        case SWORD_MONUMENT:
            return "SWORD_MONUMENT";
        case WIND_RING:
            return "WIND_RING";
        default:
            return "UNKNOWN";
    }
}

// ---- set-up ---------------------------------------------------------------------------------------

void WorldInteractable::setup_interactable(int p_kind, const Vec3& pos, const std::string& title) {
    // A second call is ignored entirely, its position and title included. Running it again would
    // build the meshes twice and connect the signal twice.
    if (setup_done_) return;
    setup_done_ = true;
    kind = p_kind;
    set_position(pos);
    label_title = title;
    // A random starting phase, so that several relays do not bob in step.
    spin_time = lx::Engine::get().randf() * double(TWO_PI);

    add_to_group(GROUP_INTERACTABLES);
    // The kinds that on_element_hit can answer. They share one reach set here, while the herb,
    // furnace and wind ring builders set their own.
    if (kind == VINE_CHEST || kind == HYDRO_RELAY || kind == SWORD_MONUMENT) {
        add_to_group(GROUP_ELEMENTAL_TARGETS);
        trigger_radius = 3.6;
    }
    switch (kind) {
        case HERB:
            _build_herb();
            break;
        case FURNACE:
            _build_furnace();
            break;
        case VINE_CHEST:
            _build_vine_chest();
            break;
        case HYDRO_RELAY:
            _build_hydro_relay();
            break;
        case SWORD_MONUMENT:
            _build_sword_monument();
            break;
        case WIND_RING:
            _build_wind_ring();
            break;
        // An unknown kind gets no meshes but is still placed and listed among the interactables.
        default:
            break;
    }

    // Connected after the builder has run, so the handler finds highlight_mesh in place. Without
    // GameEvents the prop works but does not react to the spirit eye.
    if (GameEvents* ge = GameEvents::instance())
        ge->perspective_changed.connect(
            this, [this](bool first_person, bool eye_on) { _on_spirit_eye_changed(first_person, eye_on); });
}

void WorldInteractable::_build_herb() {
    trigger_radius = 2.6;
    // The whole herb turns, so the stalks go under one pivot at the prop's origin.
    spin_body_ = add<lx::Node3D>("HerbBody");
    const Ref<lx::Material> stem =
        AA::make_emissive_material(Color(0.25f, 0.85f, 0.52f), Color(0.18f, 0.95f, 0.62f), 2.2f, 0.3f);
    const Ref<lx::Material> cap =
        AA::make_emissive_material(Color(0.65f, 0.38f, 0.95f), Color(0.55f, 0.35f, 1.0f), 2.8f, 0.25f, true);
    // Three stalks 2.1 rad apart, close to a third of a turn each, on a circle of 0.25 m.
    for (float a : {0.0f, 2.1f, 4.2f}) {
        const Vec3 at(0.25f * std::cos(a), 0.0f, 0.25f * std::sin(a));
        add_piece(spin_body_, lx::make_cylinder_mesh(0.06f, 0.09f, 0.45f, 8, 1), stem,
                  at + Vec3(0, 0.22f, 0));
        // Each pass overwrites highlight_mesh, so the last cap remains. All three caps share one
        // material, so a glow change made through that one shows on the others too.
        highlight_mesh = add_piece(spin_body_, lx::make_cylinder_mesh(0.28f, 0.34f, 0.14f, 12, 1), cap,
                                   at + Vec3(0, 0.48f, 0));
    }
}

void WorldInteractable::_build_furnace() {
    // This builder assigns no highlight_mesh; when that is null the spirit-eye handler returns
    // early.
    trigger_radius = 4.2;
    // Built under the prop and merged into it, so the furnace costs a few draw calls and one
    // collider; its smoke plume is moved over and keeps emitting.
    lx::Node3D* furnace = add_child(AA::build_alchemy_furnace());
    AA::batch_static_hierarchy(furnace, this);
}

void WorldInteractable::_build_vine_chest() {
    AA::_add_solid_box(
        this, Vec3(1.5f, 0.95f, 1.05f), Vec3(0.0f, 0.48f, 0.0f),
        AA::make_stylized_material(AA::STYLE_LACQUER, Color(0.45f, 0.16f, 0.1f), Color(0.65f, 0.26f, 0.14f),
                                   Color(0.98f, 0.82f, 0.36f), 0.3f, 0.2f));
    const Ref<lx::Material> lid =
        AA::make_emissive_material(Color(0.92f, 0.72f, 0.24f), Color(0.95f, 0.72f, 0.2f), 1.4f, 0.25f, true);
    // CHEST_LID_Y is the closed height, and opening the chest sets the lid from the same constant,
    // so both places have to agree on it.
    chest_lid_ = AA::_add_solid_box(this, Vec3(1.58f, 0.22f, 1.12f), Vec3(0.0f, CHEST_LID_Y, 0.0f), lid,
                                    Vec3(0.0f), false);
    highlight_mesh = chest_lid_;

    // The rods hang under one node so that a single free removes them all. The pointer doubles as
    // the lock: while it is set the chest refuses to open.
    vine_cage_node = add<lx::Node3D>("VineCage");
    const Ref<lx::Material> thorn =
        AA::make_emissive_material(Color(0.16f, 0.52f, 0.18f), Color(0.14f, 0.42f, 0.12f), 0.7f, 0.65f);
    // Six rods, 60 degrees apart, on an ellipse around the chest that is wider in x than in z. For
    // k = 1 the rod stands at x 0.43, z 0.59 and is tilted about 24 degrees around x and 14 around
    // z.
    for (int k = 0; k < 6; ++k) {
        const float a = float(k) * 60.0f * DEG2RAD;
        lx::MeshInstance3D* rod =
            AA::_add_solid_cylinder(vine_cage_node, 0.07f, 0.11f, 1.65f,
                                    Vec3(0.85f * std::cos(a), 0.75f, 0.68f * std::sin(a)), thorn, 8, false);
        rod->set_rotation_degrees(Vec3(28.0f * std::sin(a), 0.0f, 28.0f * std::cos(a)));
    }
}

void WorldInteractable::_build_hydro_relay() {
    // Centred at half its 2.8 m height, which puts the column's foot at the prop's origin.
    AA::_add_solid_cylinder(
        this, 0.38f, 0.48f, 2.8f, Vec3(0.0f, 1.4f, 0.0f),
        AA::make_stylized_material(AA::STYLE_SURFACE, Color(0.68f, 0.78f, 0.82f), Color(0.38f, 0.58f, 0.66f),
                                   Color(0.35f, 0.92f, 1.0f), 0.35f, 0.15f),
        8);
    const Ref<lx::Material> crystal =
        AA::make_emissive_material(Color(0.22f, 0.68f, 0.95f), Color(0.18f, 0.55f, 1.0f), 2.2f, 0.15f, true);
    // Pointing down: the wide end on top.
    relay_crystal_ = AA::_add_solid_cylinder(this, 0.26f, 0.04f, 0.95f, Vec3(0.0f, RELAY_CRYSTAL_Y, 0.0f),
                                             crystal, 6, false);
    // The crystal is also the part _process bobs and turns, and the part that brightens when
    // lightning activates the relay.
    highlight_mesh = relay_crystal_;
}

void WorldInteractable::_build_sword_monument() {
    const Ref<lx::Material> stone =
        AA::make_stylized_material(AA::STYLE_SURFACE, Color(0.75f, 0.84f, 0.85f), Color(0.45f, 0.62f, 0.66f),
                                   Color(0.4f, 0.96f, 0.95f), 0.32f, 0.18f);
    // The plinth's top is at about 0.645 and the blade below starts at 0.5 (centre 2.8, height
    // 4.6), so the blade is sunk into the stone and shows no gap.
    AA::_add_solid_cylinder(this, 1.45f, 1.75f, 0.65f, Vec3(0.0f, 0.32f, 0.0f), stone, 8);
    const Ref<lx::Material> blade =
        AA::make_emissive_material(Color(0.38f, 0.88f, 0.95f), Color(0.22f, 0.78f, 0.95f), 1.6f, 0.2f, true);
    highlight_mesh = AA::_add_solid_box(this, Vec3(0.85f, 4.6f, 0.28f), Vec3(0.0f, 2.8f, 0.0f), blade);
    AA::_add_solid_box(this, Vec3(1.65f, 0.32f, 0.42f), Vec3(0.0f, 1.45f, 0.0f), stone, Vec3(0.0f), false);
}

void WorldInteractable::_build_wind_ring() {
    trigger_radius = 4.8;
    // The ring spins in its own plane: the pivot turns about z, the torus stands upright in it.
    spin_body_ = add<lx::Node3D>("WindRingPivot");
    lx::MeshInstance3D* ring =
        add_piece(spin_body_, lx::make_torus_mesh(3.4f, 3.85f, 32, 12),
                  aura_material(Color(0.72f, 1.0f, 0.92f), Color(0.18f, 0.88f, 0.76f), 3.4f), Vec3(0.0f),
                  Vec3(90.0f, 0.0f, 0.0f));
    ring->set_cast_shadows_setting(lx::ShadowCasting::Off);
    // The ring carries a shader material, so _highlight_material finds no standard material on it
    // and the spirit eye leaves its look alone.
    highlight_mesh = ring;
}

// ---- per frame --------------------------------------------------------------------------------------

void WorldInteractable::_process(double delta) {
    if (!setup_done_) return;
    spin_time += delta;
    const float dt = float(delta);
    switch (kind) {
        case HERB:
            // A picked herb is hidden and stops turning; after regrowing it goes on from the angle
            // it had.
            if (!activated && spin_body_) {
                spin_angle_ = wrap_angle(spin_angle_ + HERB_SPIN_RAD_PER_S * dt);
                spin_body_->set_rotation(Vec3(0.0f, spin_angle_, 0.0f));
            }
            break;
        case HYDRO_RELAY:
            if (relay_crystal_) {
                spin_angle_ = wrap_angle(spin_angle_ + RELAY_SPIN_RAD_PER_S * dt);
                // The bob is 0.16 m up and down with a period of about 2.5 s. It is set from the
                // fixed rest height each frame, not added to the last position, so it cannot
                // drift.
                relay_crystal_->set_position(
                    Vec3(0.0f, RELAY_CRYSTAL_Y + 0.16f * float(std::sin(2.5 * spin_time)), 0.0f));
                relay_crystal_->set_rotation(Vec3(0.0f, spin_angle_, 0.0f));
            }
            break;
        case WIND_RING:
            if (spin_body_) {
                spin_angle_ = wrap_angle(spin_angle_ + RING_SPIN_RAD_PER_S * dt);
                spin_body_->set_rotation(Vec3(0.0f, 0.0f, spin_angle_));
            }
            break;
        default:
            break;
    }
}

// ---- what others call -------------------------------------------------------------------------------

std::string WorldInteractable::get_prompt_text() const {
    // Used props go silent. A herb gets its prompt back because regrowing clears activated.
    if (activated && kind != FURNACE && kind != WIND_RING) return "";
    switch (kind) {
        case HERB:
            return "【交互 / F】采撷 九叶紫玉灵芝";
        case FURNACE:
            return "【交互 / F】开启八卦紫金丹炉炼制破境丹";
        case VINE_CHEST:
            // The cage pointer picks the text, the same test interact_by_player makes, so prompt
            // and behaviour change together.
            return vine_cage_node ? "荆棘禁制缠绕（切换【离火八卦盘】或火符焚毁藤蔓）"
                                  : "【交互 / F】开启上古仙匣";
        case HYDRO_RELAY:
            return "沧溟导雷古柱（使用【太虚飞剑】雷属性战技激活）";
        case SWORD_MONUMENT:
            return "【交互 / 飞剑攻击】点亮 " + label_title;
        default:
            return "";
    }
}

void WorldInteractable::interact_by_player() {
    GameEvents* ge = GameEvents::instance();
    switch (kind) {
        case HERB: {
            if (activated) return;
            // Set before the herb is awarded, so another press while it is regrowing gives
            // nothing. The node is hidden and not removed, since it has to come back when the
            // timer fires.
            activated = true;
            hide();
            if (ge) ge->add_herb(1);
            if (lx::SceneTree* t = tree()) {
                auto timer = t->create_timer(HERB_REGROW_SECONDS);
                // Owned by the prop: a herb removed with its scene never wakes again.
                timer->timeout.connect(this, [this]() {
                    activated = false;
                    show();
                });
            }
            break;
        }
        case FURNACE:
            // No activated test here: every use is passed on, and the furnace itself never becomes
            // used up.
            if (ge) ge->refine_alchemy_pill();
            break;
        case VINE_CHEST:
            // Leaves before activated is set, so a chest tried while caged can still be opened
            // later.
            if (vine_cage_node) {
                if (ge)
                    ge->toast("仙匣被木属性荆棘封锁！请切换2号法宝【离火八卦盘】焚毁！",
                              Color(1.0f, 0.56f, 0.25f));
                return;
            }
            if (activated) return;
            activated = true;
            if (ge) {
                // Counted before the experience call, so whatever that call informs finds the new
                // pill already there.
                ge->pill_count += 1;
                ge->add_cultivation_exp(35.0, "开启上古秘宝仙匣（获破境丹 x1）");
            }
            if (chest_lid_) chest_lid_->set_position(Vec3(0.0f, CHEST_LID_Y + CHEST_LID_RAISE, 0.0f));
            break;
        case SWORD_MONUMENT:
            _activate_sword_monument();
            break;
        default:
            break;  // the relay answers lightning only; a wind ring's boost is the player's
    }
}

bool WorldInteractable::on_element_hit(const std::string& elem) {
    // The return value tells the caller whether the hit changed the prop: used props, wrong
    // elements and kinds that take no element give false.
    if (activated) return false;
    GameEvents* ge = GameEvents::instance();
    switch (kind) {
        case VINE_CHEST:
            // Fire only matters to the cage. A chest without one ignores it and has to be opened
            // by hand.
            if (!vine_cage_node || elem != ELEMENT_FIRE) return false;
            if (ge)
                ge->reaction_triggered.emit(global_position() + Vec3(0.0f, 1.2f, 0.0f), "🔥 焚天破禁!",
                                            Color(1.0f, 0.5f, 0.16f));
            vine_cage_node->queue_free();
            // interact_by_player tests this pointer, not the node, so it must be null before the
            // call below, or the chest would answer with the sealed toast instead of opening.
            vine_cage_node = nullptr;
            interact_by_player();  // the cage is gone, so this opens the chest in the same step
            return true;
        case HYDRO_RELAY: {
            if (elem != ELEMENT_LIGHTNING) return false;
            activated = true;
            if (ge)
                ge->reaction_triggered.emit(global_position() + Vec3(0.0f, 2.5f, 0.0f), "⚡ 沧溟导雷激活!",
                                            Color(0.45f, 0.92f, 1.0f));
            if (lx::StandardMaterial3D* m = _highlight_material()) {
                m->emission_energy_multiplier = 6.5f;
                // The fields above are written directly, so changed() is needed to announce the
                // edit; the same holds wherever this file alters a material.
                m->changed();
            }
            if (ge) {
                ge->add_beast_core(1);
                ge->add_cultivation_exp(30.0, "破解沧溟水雷古阵");
            }
            return true;
        }
        case SWORD_MONUMENT:
            // Any element lights the monument. The activated test at the top means a repeated hit
            // does not get this far.
            _activate_sword_monument();
            return true;
        default:
            return false;
    }
}

void WorldInteractable::_activate_sword_monument() {
    // Both the interaction and an elemental hit lead here, and the interaction does not test the
    // flag first. This check keeps a monument from being registered twice or growing a second
    // beam.
    if (activated) return;
    activated = true;
    if (lx::StandardMaterial3D* m = _highlight_material()) {
        m->emission = Color(0.35f, 1.0f, 0.92f);
        m->emission_energy_multiplier = 5.8f;
        m->changed();
    }
    // The beam is centred at half its height so that it rises from the prop's origin.
    sky_beam_node = add_piece(this, lx::make_cylinder_mesh(0.45f, 0.75f, MONUMENT_BEAM_HEIGHT, 16, 1),
                              aura_material(Color(0.75f, 1.0f, 0.96f), Color(0.22f, 0.86f, 1.0f), 4.5f),
                              Vec3(0.0f, MONUMENT_BEAM_HEIGHT * 0.5f, 0.0f));
    sky_beam_node->set_name("SkyBeam");
    sky_beam_node->set_cast_shadows_setting(lx::ShadowCasting::Off);
    if (GameEvents* ge = GameEvents::instance()) ge->register_monument_lit();
}

void WorldInteractable::_on_spirit_eye_changed(bool /*first_person*/, bool spirit_eye_on) {
    // Null for a prop without a highlight mesh or with another type of material; such a prop
    // ignores the spirit eye.
    lx::StandardMaterial3D* m = _highlight_material();
    if (!m) return;
    // A used prop no longer needs finding, so it is not drawn through walls. Both fields are
    // written on every change, which is how switching the eye off takes the effect back.
    const bool through_walls = spirit_eye_on && !activated;
    m->no_depth_test = through_walls;
    m->emission_energy_multiplier = through_walls ? SPIRIT_EYE_ENERGY : PLAIN_ENERGY;
    m->changed();
}

lx::StandardMaterial3D* WorldInteractable::_highlight_material() const {
    if (!highlight_mesh) return nullptr;
    // The cast gives null for a missing override as well as for a shader material, so callers need
    // only one test. The pointer does not keep the material alive: use it at once and do not store
    // it.
    return dynamic_cast<lx::StandardMaterial3D*>(highlight_mesh->material_override().get());
}

nlohmann::json WorldInteractable::dump_state() const {
    auto r4 = [](double v) { return std::round(v * 10000.0) / 10000.0; };
    const Vec3 p = global_position();
    nlohmann::json j{
        {"kind", kind_name(kind)}, {"title", label_title},        {"position", {r4(p.x), r4(p.y), r4(p.z)}},
        {"activated", activated},  {"prompt", get_prompt_text()}, {"visible", visible()}};
    // Only chests have this key; a reader of the dump must not expect it on other kinds.
    if (kind == VINE_CHEST) j["caged"] = is_caged();
    return j;
}

}  // namespace lingxu
