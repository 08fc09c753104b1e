// The HUD's player-facing texts, built from plain values so the exact wording can be checked
// without a screen. Every text here is shown as is; the HUD only decides when to show it.
#pragma once

#include <string>

#include "engine/core/math.h"

namespace lingxu::hud_text {

// Toast line until the first toast arrives, and its colour.
extern const char* const WELCOME_TOAST;
extern const lx::Color WELCOME_TOAST_COLOR;

std::string realm(const std::string& realm_name);
std::string resources(int herbs, int cores, int pills, int monuments_lit, int total_monuments);
// "⚡ 渡劫突破!" at full experience, else the percentage (max_exp below 1 counts as 1).
std::string breakthrough(double exp, double max_exp);
std::string altitude(double height, double max_altitude);
// fps is cut to a whole number; weather is the preset name, or the storm's while a tribulation runs.
// The frame-rate line; a 3D render scale below 1 shows at its end as a percentage.
std::string fps_line(double fps, const std::string& tier_name, const std::string& weather,
                     double render_scale = 1.0);
std::string tribulation_banner(int wave, int total_waves);
std::string boss_name(const std::string& name);
// "画质: " and the first two characters of the tier's full name.
std::string quality_button(const std::string& tier_name);
std::string view_button(bool first_person);
std::string spirit_eye_button(bool spirit_eye_on);
std::string fly_button(bool flying);
std::string interact_button(const std::string& hint);
// Badge before the first sync report: the host of `server_url` (scheme, port and path dropped).
std::string cloud_badge_connecting(const std::string& server_url);

// Talisman: the title of the talisman an element tag names, and the toast of a completed one.
std::string talisman_title(const std::string& element);
std::string talisman_cast(const std::string& title);

// Cloud panel texts. The three information lines end in line breaks except the last.
std::string cloud_info_versions(const std::string& apk_version, const std::string& res_version);
std::string cloud_info_values(double move_speed, double fly_speed, double damage_mult, double exp_mult,
                              int tribulation_waves);
std::string cloud_info_announcement(const std::string& announcement);
std::string hotfix_button(const std::string& version, int size_kb);
std::string hotfix_info(const std::string& version, const std::string& changelog);
std::string apk_button(const std::string& version);
std::string apk_info(const std::string& version, const std::string& changelog);

// The first `count` UTF-8 characters of `text`.
std::string utf8_prefix(const std::string& text, size_t count);

}  // namespace lingxu::hud_text
