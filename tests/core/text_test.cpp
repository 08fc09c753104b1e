/*
 * Checks that trimming strips spaces, tabs and line breaks from the ends but keeps inner spaces
 * and multi-byte text, and that formatting returns a long result whole.
 */
#include "engine/core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, TrimDropsBlanksAtBothEndsOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"", ""}, Case{"   ", ""}, Case{"a", "a"}, Case{" \t a b \r\n", "a b"},
                          Case{"翎墟 ", "翎墟"}, Case{"\n x", "x"}})
        EXPECT_EQ(lx::trim(c.in), c.out) << "'" << c.in << "'";
}

TEST(Text, FormatFillsShortAndLongTextsWhole) {
    EXPECT_EQ(lx::format("修为 %.0f%%", 45.0), "修为 45%");
    EXPECT_EQ(lx::format("%s", ""), "");
    // Longer than any stack buffer: nothing is cut.
    const std::string name(2000, 'x');
    const std::string out = lx::format("[%s|%d]", name.c_str(), 7);
    // The four extra characters are "[", "|", "7" and "]", 2004 in total.
    EXPECT_EQ(out.size(), name.size() + 4);
    EXPECT_EQ(out, "[" + name + "|7]");
}

}  // namespace
