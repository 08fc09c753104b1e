// The tribulation director comes with a later part of the game. The player and the HUD already call
// it where it belongs; until its header exists they compile those calls out through this one switch.
#pragma once

#if __has_include("scripts/world/tribulation_director.h")
#include "scripts/world/tribulation_director.h"
#define LINGXU_HAS_TRIBULATION_DIRECTOR 1
#else
#define LINGXU_HAS_TRIBULATION_DIRECTOR 0
#endif
