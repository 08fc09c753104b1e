// Scripted input: a text file of timed events, one per line, '#' starts a comment.
//   T key NAME down|up            T mouse_motion DX DY         T mouse_button left|right down|up X Y
//   T touch down|move|up FINGER X Y                              T gyro WX WY WZ
//   T pad button NAME down|up     T pad axis NAME VALUE (SDL's game-controller names, -1..1)
//   T text UTF8...                T dump FILE   T screenshot FILE   T quit
// T is game time in seconds. The same format is written by the recorder, so any play replays: a text
// line's text is everything after the one space behind "text", and key lines take the Ctrl and Shift
// state that the script's own Ctrl and Shift lines hold at their time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/input/input_event.h"

namespace lx {

struct ScriptLine {
    enum class Kind { Event, Dump, Screenshot, Quit };
    double time = 0.0;
    Kind kind = Kind::Event;
    InputEvent event;  // Kind::Event
    std::string path;  // Dump, Screenshot
    int line = 0;      // source line, for messages
};

// Parses a whole script. Lines come back sorted by time (stable). On a bad line returns false with
// "line N: what is wrong" in `error` and the lines parsed so far.
bool parse_input_script(const std::string& text, std::vector<ScriptLine>& out, std::string& error);

// The largest script read: far beyond any recording (an hour of play is a few MB), and a bound on
// what a wrong path (/dev/zero, a video) can cost.
constexpr size_t MAX_INPUT_SCRIPT_BYTES = size_t(64) << 20;
// Reads a script file whole. False with a message for a file that cannot be read, a folder, or one
// larger than MAX_INPUT_SCRIPT_BYTES (never more than that is read).
bool read_input_script_file(const std::string& path, std::string& text, std::string& error);

// Writes events as script lines (the recorder). Mouse motion is written relative, touches absolute.
class InputRecorder {
  public:
    void record(double time, const InputEvent& event);
    const std::string& text() const { return text_; }

  private:
    std::string text_ = "# recorded input\n";
};

}  // namespace lx
