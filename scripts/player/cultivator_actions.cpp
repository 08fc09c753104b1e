// The player's firing acts (primary attack, treasure skills, ultimate, talisman casts), the aim
// assist that bends third-person shots toward the best enemy, and the interaction scan that drives
// the prompt, the context interaction and the wind-ring boost. Props are reached only through
// InteractableProp; enemies through the group "enemies".
#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/core/scene_tree.h"
#include "engine/core/tween.h"
#include "engine/scene/camera_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/combat/elemental_projectile.h"
#include "scripts/core/game_events.h"
#include "scripts/core/interactable_prop.h"
#include "scripts/player/cultivator_player.h"

namespace lingxu {

using lx::Color;
using lx::Vec3;

namespace {

const Color NO_QI_SKILL_COLOR(1.0f, 0.58f, 0.42f);
const Color NO_QI_ULTIMATE_COLOR(1.0f, 0.55f, 0.42f);
const Color SWORD_SKILL_COLOR(0.45f, 0.94f, 1.0f);
const Color DISC_SKILL_COLOR(1.0f, 0.55f, 0.22f);
const Color GOURD_SKILL_COLOR(0.38f, 0.98f, 0.76f);
const Color WIND_RING_COLOR(0.48f, 1.0f, 0.88f);

constexpr double GOURD_SHIELD_HP = 55.0;
constexpr double GOURD_SHIELD_S = 10.0;
constexpr double GOURD_HEAL = 28.0;
constexpr double WIND_RING_REARM_BELOW = 0.2;
constexpr float FIRST_PERSON_MUZZLE = 0.8f;
constexpr float TALISMAN_MUZZLE = 0.75f;

// The aim turned about the world's vertical by `degrees` (positive turns toward -x from -z, the
// same sense as the camera's yaw).
Vec3 turned(const Vec3& dir, double degrees) {
    const double a = lx::deg_to_rad(degrees);
    const double c = std::cos(a), s = std::sin(a);
    return Vec3(float(c * dir.x + s * dir.z), dir.y, float(-s * dir.x + c * dir.z));
}

}  // namespace

// ---- aim and muzzle ------------------------------------------------------------------------------

Vec3 CultivatorPlayer::_camera_forward() const {
    if (!camera_3d) return Vec3(0, 0, -1);
    const Vec3 f = -camera_3d->global_transform().basis.z();
    const float len = glm::length(f);
    return len > 1e-6f ? f / len : Vec3(0, 0, -1);
}

Vec3 CultivatorPlayer::_camera_position() const {
    return camera_3d ? camera_3d->global_position() : global_position() + Vec3(0, 1.58f, 0);
}

Vec3 CultivatorPlayer::_get_muzzle_position() const {
    const GameEvents* ge = GameEvents::instance();
    if (ge && ge->is_first_person) return _camera_position() + _camera_forward() * FIRST_PERSON_MUZZLE;
    return global_position() + Vec3(0, float(CHEST_HEIGHT), 0);
}

Vec3 CultivatorPlayer::_get_aim_direction() const {
    const Vec3 forward = _camera_forward();
    const GameEvents* ge = GameEvents::instance();
    if (ge && ge->is_first_person) return forward;  // the eye aims; no help
    lx::SceneTree* tr = tree();
    if (!tr) return forward;

    // No line-of-sight test: an enemy behind a wall still draws the shot.
    const Vec3 muzzle = global_position() + Vec3(0, float(CHEST_HEIGHT), 0);
    double best = AIM_ASSIST_MIN_DOT;
    Vec3 chosen = forward;
    for (lx::Node* member : tr->get_nodes_in_group(GROUP_ENEMIES)) {
        auto* enemy = dynamic_cast<lx::Node3D*>(member);
        if (!enemy || !enemy->is_visible_in_tree()) continue;
        const Vec3 to = enemy->global_position() + Vec3(0, float(AIM_POINT_HEIGHT), 0) - muzzle;
        const float len = glm::length(to);
        if (!(len < AIM_ASSIST_RANGE) || len < 1e-6f) continue;
        const Vec3 dir = to / len;
        const double score = glm::dot(forward, dir);
        if (score > best) {  // strictly: on a tie the enemy met first keeps the shot
            best = score;
            chosen = dir;
        }
    }
    return chosen;
}

// ---- casting -------------------------------------------------------------------------------------

void CultivatorPlayer::_play_cast_hand_kick() {
    if (!fp_right_hand || !fp_hands_root || !fp_hands_root->is_visible_in_tree()) return;
    if (hand_kick_tween_) hand_kick_tween_->kill();
    Vec3 p = fp_right_hand->position();
    p.z = -0.56f;
    fp_right_hand->set_position(p);
    p.z = -0.44f;
    hand_kick_tween_ = fp_right_hand->create_tween();
    hand_kick_tween_->tween_property(fp_right_hand, &lx::Node3D::position, &lx::Node3D::set_position, p, 0.18)
        .set_trans(lx::Trans::Linear);
}

ElementalProjectile* CultivatorPlayer::_fire_projectile(const Vec3& start, const Vec3& direction,
                                                        const std::string& element, double speed,
                                                        double damage) {
    lx::Node3D* root = world_root.get();
    if (!root) return nullptr;
    // In the world before set-up: the bolt places and orients itself in world space.
    auto* bolt = root->add<ElementalProjectile>();
    bolt->setup(root, start, direction, element, speed, damage);
    return bolt;
}

void CultivatorPlayer::trigger_primary_attack() {
    if (attack_cd > 0.0 || !world_root.is_valid()) return;
    GameEvents* ge = GameEvents::instance();
    const int slot = ge ? ge->active_treasure_index : 0;
    attack_cd = ATTACK_CD;
    _play_cast_hand_kick();
    _fire_projectile(_get_muzzle_position(), _get_aim_direction(), TREASURE_INFO[slot].element, ATTACK_SPEED,
                     ATTACK_DAMAGE);
}

void CultivatorPlayer::trigger_treasure_skill() {
    // The cooldown is tested first: a press while it runs says nothing, even without the qi.
    if (skill_cd > 0.0 || !world_root.is_valid()) return;
    GameEvents* ge = GameEvents::instance();
    if (qi < SKILL_QI) {
        if (ge) ge->toast("真元不足，无法催动法宝战技！", NO_QI_SKILL_COLOR);
        return;
    }
    qi -= SKILL_QI;
    skill_cd = SKILL_CD;
    _play_cast_hand_kick();
    const Vec3 muzzle = _get_muzzle_position();
    const Vec3 aim = _get_aim_direction();

    switch (ge ? ge->active_treasure_index : 0) {
        case 1:
            for (double deg : {-16.0, -8.0, 0.0, 8.0, 16.0})
                _fire_projectile(muzzle, turned(aim, deg), ELEMENT_FIRE, 30.0, 28.0);
            if (ge) ge->toast("【离火焚天阵】真火燎原！", DISC_SKILL_COLOR);
            break;
        case 2:
            shield_hp = GOURD_SHIELD_HP;
            shield_timer = GOURD_SHIELD_S;
            if (shield_sphere_mesh) shield_sphere_mesh->show();
            hp = std::min(max_hp, hp + GOURD_HEAL);
            _fire_projectile(muzzle, aim, ELEMENT_WATER_ICE, 28.0, 30.0);
            if (ge)
                ge->toast("【沧溟灵泉护体】气血恢复 + 寒冰水弹（击中湖面可凝冰成桥）！", GOURD_SKILL_COLOR);
            break;
        default:
            for (double deg : {-10.0, 0.0, 10.0})
                _fire_projectile(muzzle, turned(aim, deg), ELEMENT_LIGHTNING, 42.0, 32.0);
            if (ge) ge->toast("【太虚雷剑诀】三剑齐发！", SWORD_SKILL_COLOR);
            break;
    }
}

void CultivatorPlayer::trigger_treasure_ultimate() {
    if (ultimate_cd > 0.0 || !world_root.is_valid()) return;
    GameEvents* ge = GameEvents::instance();
    if (qi < ULTIMATE_QI) {
        if (ge) ge->toast("真元不足 28 点，无法施展本命神通大招！", NO_QI_ULTIMATE_COLOR);
        return;
    }
    qi -= ULTIMATE_QI;
    ultimate_cd = ULTIMATE_CD;
    _play_cast_hand_kick();
    const TreasureInfo& info = TREASURE_INFO[ge ? ge->active_treasure_index : 0];

    // A ring of eight above the player, 8 m out along the (assisted) aim, each leaning in.
    const Vec3 centre = global_position() + Vec3(0, 9.5f, 0) + _get_aim_direction() * 8.0f;
    lx::Engine& engine = lx::Engine::get();
    for (int i = 0; i < 8; ++i) {
        const double a = lx::deg_to_rad(45.0 * i);
        const float c = float(std::cos(a)), s = float(std::sin(a));
        const Vec3 start = centre + Vec3(3.5f * c, float(engine.randf_range(0.0, 3.0)), 3.5f * s);
        const Vec3 dir = glm::normalize(Vec3(-0.22f * c, -1.0f, -0.22f * s));
        _fire_projectile(start, dir, info.element, ULTIMATE_SPEED, ULTIMATE_DAMAGE);
    }
    if (ge) ge->toast(std::string("本命神通 —— 【") + info.name + " · 万法归宗】！", info.color);
}

void CultivatorPlayer::_on_talisman_cast(const std::string& spell_type) {
    if (!world_root.is_valid()) return;
    _play_cast_hand_kick();
    // Drawn with the eye, cast with the eye: no aim assist.
    const Vec3 forward = _camera_forward();
    const Vec3 start = _camera_position() + forward * TALISMAN_MUZZLE;
    for (double deg : {-5.0, 0.0, 5.0})
        _fire_projectile(start, turned(forward, deg), spell_type, TALISMAN_SPEED, TALISMAN_DAMAGE);
}

// ---- interaction ---------------------------------------------------------------------------------

void CultivatorPlayer::_scan_nearby_interactables() {
    GameEvents* ge = GameEvents::instance();
    lx::SceneTree* tr = tree();
    nearest_interactable.reset();
    InteractableProp* nearest = nullptr;
    double best = 999.0;
    const Vec3 me = global_position();

    if (tr) {
        for (lx::Node* member : tr->get_nodes_in_group(GROUP_INTERACTABLES)) {
            auto* node = dynamic_cast<lx::Node3D*>(member);
            auto* prop = dynamic_cast<InteractableProp*>(member);
            if (!node || !prop || !node->is_inside_tree()) continue;
            const double d = glm::distance(me, node->global_position());
            if (d > prop->trigger_radius) continue;
            if (prop->kind == InteractableProp::WIND_RING) {
                // Staying inside re-arms the boost whenever it is nearly spent.
                if (boost_timer <= WIND_RING_REARM_BELOW) {
                    boost_timer = WIND_RING_BOOST_S;
                    qi = std::min(max_qi, qi + WIND_RING_QI);
                    if (ge) ge->toast("穿行【罡风灵流环】！御剑极速推进，真元恢复 +45！", WIND_RING_COLOR);
                }
                continue;
            }
            // Strictly nearer: of two at the same distance the one met first stays.
            if (d < best && !prop->get_prompt_text().empty()) {
                best = d;
                nearest = prop;
                nearest_interactable = node;
            }
        }
    }

    const std::string prompt = nearest ? nearest->get_prompt_text() : std::string();
    if (!_prompt_ever_sent || prompt != _last_prompt_txt) {
        _prompt_ever_sent = true;
        _last_prompt_txt = prompt;
        if (ge) ge->prompt_changed.emit(prompt);
    }
}

void CultivatorPlayer::trigger_context_interact() {
    lx::Node3D* node = nearest_interactable.get();
    if (!node || node->is_queued_for_deletion()) return;
    if (auto* prop = dynamic_cast<InteractableProp*>(node)) prop->interact_by_player();
}

}  // namespace lingxu
