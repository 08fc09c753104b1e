// The canvas drawer's frame: a draw after finish() breaks its contract (the list's commands no
// longer know where their vertices start) and is left out, reported once with its caller.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/contract.h"
#include "engine/core/log.h"
#include "engine/ui/canvas_drawer.h"

// Out of line and exported, so the breach can name it as the caller.
__attribute__((noinline)) void drawer_test_late_draw(lx::CanvasDrawer& d, int what) {
    const lx::Rect2 r{{4, 4}, {20, 10}};
    switch (what) {
        case 0:
            d.draw_rect(r, lx::Color(1, 0, 0, 1));
            break;
        case 1:
            d.draw_circle({10, 10}, 5.0f, lx::Color(0, 1, 0, 1));
            break;
        case 2:
            d.draw_line({0, 0}, {30, 30}, lx::Color(1, 1, 1, 1), 2.0f);
            break;
        default:
            d.draw_polygon({{0, 0}, {10, 0}, {5, 8}}, lx::Color(0, 0, 1, 1));
            break;
    }
    asm volatile("");  // not a tail call: this frame stays on the stack
}

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(CanvasDrawerTest, ADrawAfterTheFrameIsFinishedIsABreachAndLeavesTheListAsItWas) {
    lx::set_log_level(lx::LogLevel::Error);
    const bool was = lx::contract_abort();
    lx::set_contract_abort(false);
    lx::CanvasList list;
    lx::CanvasDrawer d(list);
    d.draw_rect({{0, 0}, {40, 20}}, lx::Color(0.2f, 0.3f, 0.4f, 1));
    EXPECT_FALSE(d.finished());
    d.finish();
    EXPECT_TRUE(d.finished());
    const size_t vertices = list.vertices.size(), indices = list.indices.size(),
                 commands = list.commands.size();
    ASSERT_GT(vertices, 0u);

    const size_t before = lx::contract_breach_count();
    ::testing::internal::CaptureStderr();
    for (int frame = 0; frame < 20; ++frame)
        for (int what = 0; what < 4; ++what) drawer_test_late_draw(d, what);
    const std::string err = ::testing::internal::GetCapturedStderr();
    lx::set_contract_abort(was);

    EXPECT_EQ(list.vertices.size(), vertices);
    EXPECT_EQ(list.indices.size(), indices);
    EXPECT_EQ(list.commands.size(), commands);
    EXPECT_EQ(lx::contract_breach_count(), before + 4);  // one cause per drawing function
    for (const char* fn : {"draw_rect", "draw_circle", "draw_line", "draw_polygon"})
        EXPECT_EQ(count(err, std::string(fn) +
                                 ": drawing into a canvas list after its drawer's frame was finished"),
                  1u)
            << err;
    EXPECT_EQ(count(err, "(called from drawer_test_late_draw(lx::CanvasDrawer&, int))"), 4u) << err;
}

}  // namespace
