// The HUD's texts from plain values: exact wording, placeholders in order, rounding.
#include "scripts/ui/hud_texts.h"

#include <gtest/gtest.h>

namespace t = lingxu::hud_text;

TEST(HudTexts, StatusTextsAreFilledInOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {t::realm("金丹期 · 宗师"), "翎墟宗 ·【金丹期 · 宗师】"},
        {t::resources(12, 0, 3, 2, 3), "灵芝:12  妖丹:0  破境丹:3  剑碑:2/3"},
        {t::breakthrough(45, 100), "修为 45%"},
        {t::breakthrough(100, 100), "⚡ 渡劫突破!"},
        {t::breakthrough(130, 100), "⚡ 渡劫突破!"},
        {t::breakthrough(0.4, 0.5), "修为 40%"},  // a maximum below 1 divides by 1
        {t::breakthrough(-1, 0), "修为 -100%"},
        {t::altitude(23.46, 150), "海拔 23m / 150m"},
        {t::altitude(-2.7, 300), "海拔 -3m / 300m"},
        {t::fps_line(119.9, "极高 · 满血高刷", "翎墟晚照"), "119 FPS | 极高 · 满血高刷 | 翎墟晚照"},
        {t::fps_line(24.2, "均衡 · 60帧续航", "翎墟晚照", 0.55),
         "24 FPS | 均衡 · 60帧续航 | 翎墟晚照 | 渲染 55%"},
        {t::fps_line(60, "高清 · 极速高刷", "星河清夜", 1.0), "60 FPS | 高清 · 极速高刷 | 星河清夜"},
        {t::tribulation_banner(9, 9), "⚡ 九霄雷劫降世 · 第 9 / 9 重天雷 ⚡"},
        {t::boss_name("镇山石傀"), "【护山灵兽 · 镇山石傀】"},
        {t::quality_button("高清 · 极速高刷"), "画质: 高清"},
        {t::quality_button("均衡 · 60帧续航"), "画质: 均衡"},
        {t::view_button(true), "👁 切第三人称 [V]"},
        {t::view_button(false), "👁 切第一人称 [V]"},
        {t::spirit_eye_button(true), "✨ 灵眼·开启中"},
        {t::spirit_eye_button(false), "✨ 神识灵眼 [Tab]"},
        {t::fly_button(true), "🗡 收剑\n落尘"},
        {t::fly_button(false), "🗡 御剑\n起飞"},
        {t::interact_button("开启仙匣 [F]"), "🖐 开启仙匣 [F]"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(HudTexts, LongServerTextIsNotCut) {
    const std::string name(900, 'x');
    EXPECT_EQ(t::boss_name(name), "【护山灵兽 · " + name + "】");
}

TEST(HudTexts, CloudBadgeNamesOnlyTheHost) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://cloud.lingxu.example", "cloud.lingxu.example"},
        {"http://127.0.0.1:8088/api", "127.0.0.1"},
        {"https://user:secret@ota.example.com:443/x?y", "ota.example.com"},
        {"https://[::1]:9000", "[::1]"},
        {"plain-host", "plain-host"},
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(t::cloud_badge_connecting(url), "☁ 云端：连接 " + host + " ...");
}

TEST(HudTexts, Utf8PrefixCountsCharactersNotBytes) {
    EXPECT_EQ(t::utf8_prefix("极高 · 满血高刷", 2), "极高");
    EXPECT_EQ(t::utf8_prefix("ab", 5), "ab");
    EXPECT_EQ(t::utf8_prefix("🗡x", 1), "🗡");
}
