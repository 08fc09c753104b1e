#include "scripts/ui/hud_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace lingxu::hud_text {

const char* const WELCOME_TOAST =
    "欢迎入驻【翎墟宗】！穿过山门踏入演武场，可登临翎墟主殿、西峰五层藏经阁与东峰丹器殿！";
const lx::Color WELCOME_TOAST_COLOR{1.0f, 0.92f, 0.58f, 1.0f};

namespace {

std::string format(const char* pattern, ...) {
    char buf[512];
    va_list args;
    va_start(args, pattern);
    const int n = std::vsnprintf(buf, sizeof buf, pattern, args);
    va_end(args);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    // Long names from a server: format again into a buffer of the right size.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_start(args, pattern);
    std::vsnprintf(out.data(), out.size(), pattern, args);
    va_end(args);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

std::string realm(const std::string& realm_name) { return format("翎墟宗 ·【%s】", realm_name.c_str()); }

std::string resources(int herbs, int cores, int pills, int monuments_lit, int total_monuments) {
    return format("灵芝:%d  妖丹:%d  破境丹:%d  剑碑:%d/%d", herbs, cores, pills, monuments_lit,
                  total_monuments);
}

std::string breakthrough(double exp, double max_exp) {
    if (exp >= max_exp) return "⚡ 渡劫突破!";
    return format("修为 %.0f%%", exp / std::max(max_exp, 1.0) * 100.0);
}

std::string altitude(double height, double max_altitude) {
    return format("海拔 %.0fm / %.0fm", height, max_altitude);
}

std::string fps_line(double fps, const std::string& tier_name, const std::string& weather,
                     double render_scale) {
    std::string line = format("%d FPS | %s | %s", static_cast<int>(fps), tier_name.c_str(), weather.c_str());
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
    std::string host = server_url;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) host = host.substr(scheme + 3);
    const size_t end = host.find_first_of("/?#");
    if (end != std::string::npos) host = host.substr(0, end);
    const size_t at = host.rfind('@');  // never show credentials written into an address
    if (at != std::string::npos) host = host.substr(at + 1);
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close != std::string::npos) host = host.substr(0, close + 1);
    } else {
        const size_t colon = host.find(':');
        if (colon != std::string::npos) host = host.substr(0, colon);
    }
    return "☁ 云端：连接 " + host + " ...";
}

std::string utf8_prefix(const std::string& text, size_t count) {
    size_t i = 0;
    size_t chars = 0;
    while (i < text.size() && chars < count) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        i = std::min(text.size(), i + len);
        ++chars;
    }
    return text.substr(0, i);
}

}  // namespace lingxu::hud_text
