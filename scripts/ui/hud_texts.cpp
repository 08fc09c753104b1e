/*
 * Turns plain numbers, flags and strings into the finished lines the HUD shows. The functions keep
 * no state, so equal arguments give equal text. Most of them fill a fixed printf-style pattern
 * through lx::format, which is why strings go in as c_str() and rounded values as int; outside
 * text is passed as an argument and not as the pattern. utf8_prefix is the shared helper for
 * cutting text between characters instead of inside one.
 */
#include "scripts/ui/hud_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "engine/core/text.h"

namespace lingxu::hud_text {

const char* const WELCOME_TOAST =
    "欢迎入驻【翎墟宗】！穿过山门踏入演武场，可登临翎墟主殿、西峰五层藏经阁与东峰丹器殿！";
const lx::Color WELCOME_TOAST_COLOR{1.0f, 0.92f, 0.58f, 1.0f};

using lx::format;

std::string realm(const std::string& realm_name) { return format("翎墟宗 ·【%s】", realm_name.c_str()); }

std::string resources(int herbs, int cores, int pills, int monuments_lit, int total_monuments) {
    return format("灵芝:%d  妖丹:%d  破境丹:%d  剑碑:%d/%d", herbs, cores, pills, monuments_lit,
                  total_monuments);
}

std::string breakthrough(double exp, double max_exp) {
    // Full is tested against the raw max_exp, before the floor of 1 applies: 0 of 0 counts as
    // full, while 0.25 of 0.5 gives 0.25 / 1 = 25%.
    if (exp >= max_exp) return "⚡ 渡劫突破!";
    return format("修为 %.0f%%", exp / std::max(max_exp, 1.0) * 100.0);
}

std::string altitude(double height, double max_altitude) {
    return format("海拔 %.0fm / %.0fm", height, max_altitude);
}

std::string fps_line(double fps, const std::string& tier_name, const std::string& weather,
                     double render_scale) {
    std::string line = format("%d FPS | %s | %s", static_cast<int>(fps), tier_name.c_str(), weather.c_str());
    // From 0.995 up the percentage would round to 100, so it is left out: 0.99 adds 99%, 0.996
    // adds nothing.
    if (render_scale < 0.995)
        line += format(" | 渲染 %d%%", static_cast<int>(std::lround(render_scale * 100.0)));
    return line;
}

std::string tribulation_banner(int wave, int total_waves) {
    return format("⚡ 九霄雷劫降世 · 第 %d / %d 重天雷 ⚡", wave, total_waves);
}

std::string boss_name(const std::string& name) { return format("【护山灵兽 · %s】", name.c_str()); }

std::string quality_button(const std::string& tier_name) { return "画质: " + utf8_prefix(tier_name, 2); }

std::string view_button(bool first_person) {
    return first_person ? "👁 切第三人称 [V]" : "👁 切第一人称 [V]";
}

std::string spirit_eye_button(bool spirit_eye_on) {
    return spirit_eye_on ? "✨ 灵眼·开启中" : "✨ 神识灵眼 [Tab]";
}

std::string fly_button(bool flying) { return flying ? "🗡 收剑\n落尘" : "🗡 御剑\n起飞"; }

std::string interact_button(const std::string& hint) { return "🖐 " + hint; }

std::string cloud_badge_connecting(const std::string& server_url) {
    // The cuts depend on their order. The path goes before the '@' search, because a path or query
    // can hold an '@' of its own, and the user part goes before the colon search, because a colon
    // can also stand between user and password.
    std::string host = server_url;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) host = host.substr(scheme + 3);
    const size_t end = host.find_first_of("/?#");
    if (end != std::string::npos) host = host.substr(0, end);
    const size_t at = host.rfind('@');  // never show credentials written into an address
    if (at != std::string::npos) host = host.substr(at + 1);
    // A bracketed IPv6 host has colons inside it, so it is cut after the closing bracket and not
    // at the first colon.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close != std::string::npos) host = host.substr(0, close + 1);
    } else {
        const size_t colon = host.find(':');
        if (colon != std::string::npos) host = host.substr(0, colon);
    }
    return "☁ 云端：连接 " + host + " ...";
}

std::string talisman_title(const std::string& element) {
    if (element == "LIGHTNING") return "⚡【五雷天心正法符】";
    if (element == "WATER_ICE") return "❄【玄冥凝渊寒冰符】";
    // The fallback: any tag other than the two above gets the fire title, an empty one included.
    return "🔥【九天离火焚天符】";
}

std::string talisman_cast(const std::string& title) { return format("符成敕令！激发 %s！", title.c_str()); }

std::string cloud_info_versions(const std::string& apk_version, const std::string& res_version) {
    return format("安装包版本: v%s   |   当前热更资源版本: v%s\n", apk_version.c_str(), res_version.c_str());
}

std::string cloud_info_values(double move_speed, double fly_speed, double damage_mult, double exp_mult,
                              int tribulation_waves) {
    return format("当前生效数值: 移速 %.1f · 御剑 %.1f · 伤害倍率 x%.2f · 修为倍率 x%.2f · 雷劫 %d 重\n",
                  move_speed, fly_speed, damage_mult, exp_mult, tribulation_waves);
}

std::string cloud_info_announcement(const std::string& announcement) {
    return format("全服公告: %s", announcement.c_str());
}

std::string hotfix_button(const std::string& version, int size_kb) {
    return format("⬇ 立即云热更至 v%s (%d KB)", version.c_str(), size_kb);
}

std::string hotfix_info(const std::string& version, const std::string& changelog) {
    return format("发现翎墟宗新云端热更包 v%s！\n更新说明：%s", version.c_str(), changelog.c_str());
}

std::string apk_button(const std::string& version) {
    return format("⬇ 浏览器下载新版 APK v%s", version.c_str());
}

std::string apk_info(const std::string& version, const std::string& changelog) {
    return format("发现新整包版本 v%s！\n更新内容：%s", version.c_str(), changelog.c_str());
}

std::string utf8_prefix(const std::string& text, size_t count) {
    // `i` counts bytes and `chars` counts characters. With three-byte Chinese characters and a
    // count of 2, `i` goes 0, 3, 6 and the result is six bytes long.
    size_t i = 0;
    size_t chars = 0;
    while (i < text.size() && chars < count) {
        // The lead byte alone gives the length of the character. A stray continuation byte (0x80
        // to 0xBF) falls through to length 1, so the loop still moves on.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // Held to the text's size, in case the last character is cut short.
        i = std::min(text.size(), i + len);
        ++chars;
    }
    return text.substr(0, i);
}

}  // namespace lingxu::hud_text
