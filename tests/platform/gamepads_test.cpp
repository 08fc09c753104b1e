// Gamepads against SDL's own virtual controller: plugged in, its buttons and sticks read as the
// standard layout's, unplugged, and plugged in again.
#include "engine/platform/gamepads.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/input/input.h"

namespace {

class GamepadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No window and no real devices: only the virtual pad this test makes.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        ASSERT_TRUE(pads.start());
    }
    // Attaches a virtual pad with the standard layout's buttons and axes.
    SDL_Joystick* plug() {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        if (!SDL_IsGameController(index)) {
            // Older SDLs know no layout for a virtual pad: give it the standard one.
            char guid[64];
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
            const std::string mapping =
                std::string(guid) +
                ",Virtual pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,"
                "leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,"
                "lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5,";
            EXPECT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
        }
        virtual_index = index;
        SDL_Joystick* j = SDL_JoystickOpen(index);
        EXPECT_NE(j, nullptr) << SDL_GetError();
        pump();
        return j;
    }
    void pump() {
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
        pads.poll([this](const lx::InputEvent& e) {
            events.push_back(e);
            lx::Input::get().feed(e);
        });
    }
    lx::platform::Gamepads pads;
    std::vector<lx::InputEvent> events;
    int virtual_index = -1;
};

}  // namespace

TEST_F(GamepadsTest, AVirtualPadIsOpenedReadAndLetGoWhenUnplugged) {
    lx::Input& in = lx::Input::get();
    SDL_Joystick* j = plug();
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(pads.count(), 1);
    EXPECT_EQ(in.pads_connected(), 1);

    events.clear();
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    pump();
    EXPECT_TRUE(in.is_pad_button_pressed(lx::PadButton::A));
    EXPECT_TRUE(in.is_pad_button_pressed(lx::PadButton::DpadUp));
    EXPECT_FLOAT_EQ(in.pad_axis(lx::PadAxis::LeftX), -1.0f);
    EXPECT_FLOAT_EQ(in.pad_axis(lx::PadAxis::RightTrigger), 1.0f);
    EXPECT_TRUE(in.is_pad_button_pressed(lx::PadButton::RightTrigger));  // read as a button too
    EXPECT_EQ(in.last_device(), lx::Input::Device::Pad);
    bool saw_a = false;
    for (const lx::InputEvent& e : events)
        saw_a = saw_a || (e.type == lx::InputEvent::Type::PadButton && e.pad_button == lx::PadButton::A);
    EXPECT_TRUE(saw_a);

    // Unplugged while held: counted out, and nothing stays pressed.
    SDL_JoystickClose(j);
    ASSERT_EQ(SDL_JoystickDetachVirtual(virtual_index), 0) << SDL_GetError();
    pump();
    EXPECT_EQ(pads.count(), 0);
    EXPECT_EQ(in.pads_connected(), 0);
    EXPECT_FALSE(in.is_pad_button_pressed(lx::PadButton::A));
    EXPECT_FLOAT_EQ(in.pad_axis(lx::PadAxis::LeftX), 0.0f);

    // Plugged in again: a pad once more.
    SDL_Joystick* again = plug();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pads.count(), 1);
    SDL_JoystickSetVirtualButton(again, SDL_CONTROLLER_BUTTON_START, 1);
    pump();
    EXPECT_TRUE(in.is_pad_button_pressed(lx::PadButton::Start));
    SDL_JoystickClose(again);
    SDL_JoystickDetachVirtual(virtual_index);
    pump();
    in.release_all();
}
