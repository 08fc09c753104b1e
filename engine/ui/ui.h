// Everything the game needs from the UI toolkit, in one include.
#pragma once

#include "engine/ui/canvas_drawer.h"
#include "engine/ui/containers.h"
#include "engine/ui/control.h"
#include "engine/ui/controls.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_system.h"
