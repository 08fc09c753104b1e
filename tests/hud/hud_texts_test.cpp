#include <gtest/gtest.h>
#include "scripts/ui/hud_texts.h"
TEST(HudTexts, Placeholder) { EXPECT_EQ(lingxu::hud_text::utf8_prefix("极高 · 满血", 2), "极高"); }
