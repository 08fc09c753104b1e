/*
 * Turns script text into timed input events, and events back into the same text, so a recorded
 * session can be played again. The reader checks the file and hands over its raw bytes. The parser
 * walks them line by line, carries pointer and finger positions along to fill in what a line
 * leaves out, then sorts the lines and stamps modifiers. The recorder leaves out events the
 * grammar has no form for, so a change to a line's form has to be made on both sides.
 */
#include "engine/input/input_script.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lx {

namespace {

bool parse_double(const std::string& s, double& out) {
    // strtod converts nothing from an empty string and leaves end at the terminator, so the test
    // below would take it for a valid 0.
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // nan or inf would break the time order and every later line with it.
    return end && *end == '\0' && std::isfinite(out);
}

std::string fmt_num(double v) {
    char buf[64];
    // Twelve digits keep a recorded time on its physics tick even days into a session.
    std::snprintf(buf, sizeof buf, "%.12g", v);
    return buf;
}

// Sorts the lines by time (stable) and gives every key event the Ctrl and Shift state that the
// script's own Ctrl and Shift lines hold at its time: the recorder writes the modifiers as keys.
void finish_lines(std::vector<ScriptLine>& out) {
    // Stability matters for lines that share a time: with "1 key Ctrl down" written before "1 key
    // C down", C stays after Ctrl and gets ctrl set.
    std::stable_sort(out.begin(), out.end(),
                     [](const ScriptLine& a, const ScriptLine& b) { return a.time < b.time; });
    bool ctrl = false, shift = false;
    for (ScriptLine& l : out) {
        if (l.kind != ScriptLine::Kind::Event || l.event.type != InputEvent::Type::Key) continue;
        // The state changes before it is stamped, so a Ctrl press carries ctrl true and its
        // release carries ctrl false.
        if (l.event.key == Key::Ctrl) ctrl = l.event.pressed;
        if (l.event.key == Key::Shift) shift = l.event.pressed;
        l.event.ctrl = ctrl;
        l.event.shift = shift;
    }
}

}  // namespace

bool read_input_script_file(const std::string& path, std::string& text, std::string& error) {
    text.clear();
    std::error_code ec;
    // The error code overload does not throw for a path it cannot examine; that path falls through
    // to the open below, which reports it.
    if (std::filesystem::is_directory(path, ec)) {
        error = "is a folder, not a script";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be read";
        return false;
    }
    // Read in slices up to one byte past the bound: a device like /dev/zero never ends, and its size
    // says nothing.
    char buf[1 << 16];
    // A short last read puts the stream in a fail state, but gcount still counts its bytes, so
    // they are appended before the loop tests the stream. The <= gives a file of exactly the limit
    // one more, empty read, which tells it from a longer one.
    while (in && text.size() <= MAX_INPUT_SCRIPT_BYTES) {
        in.read(buf, sizeof buf);
        text.append(buf, static_cast<size_t>(in.gcount()));
    }
    if (text.size() > MAX_INPUT_SCRIPT_BYTES) {
        text.clear();
        error = "is larger than " + std::to_string(MAX_INPUT_SCRIPT_BYTES >> 20) +
                " MB; an input script is a text of timed lines";
        return false;
    }
    // A normal end of file sets failbit as well, so badbit is what marks a real error. Use the
    // text only after true, as it may be partial here.
    if (in.bad()) {
        error = "cannot be read";
        return false;
    }
    return true;
}

// Appends to `out` without clearing it, and the final sort covers all it holds, so pass an empty
// vector.
bool parse_input_script(const std::string& text, std::vector<ScriptLine>& out, std::string& error) {
    std::istringstream in(text);
    std::string raw;
    int line_no = 0;
    Vec2 mouse{0.0f};
    std::map<int, Vec2> fingers;
    // Lines kept before an error are sorted and stamped just as after a full parse. The reported
    // number counts blank and comment lines too.
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(line_no) + ": " + what;
        finish_lines(out);
        return false;
    };
    while (std::getline(in, raw)) {
        ++line_no;
        // The file is read in binary, so a CRLF ending leaves a CR that would become part of a
        // text line's content.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string body = raw;
        // text lines keep everything after the keyword, '#' included
        std::istringstream ls(body);
        std::string time_s, kind;
        if (!(ls >> time_s)) continue;
        if (time_s[0] == '#') continue;
        ScriptLine sl;
        sl.line = line_no;
        if (!parse_double(time_s, sl.time) || sl.time < 0.0) return fail("bad time '" + time_s + "'");
        if (!(ls >> kind)) return fail("missing event kind");
        std::vector<std::string> args;
        if (kind == "text") {
            // One space separates the keyword from the text; any more belong to the text (a typed
            // space is a commit of " ").
            std::string rest;
            // With nothing after the keyword, rest stays empty and the line commits an empty text.
            // Two spaces before "hi" give " hi".
            std::getline(ls, rest);
            if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.erase(0, 1);
            sl.event = InputEvent::make_text(rest);
            out.push_back(sl);
            continue;
        }
        // A '#' counts at the start of a word: "key A down # jump" gives two arguments, while
        // "dump a#1" keeps its name whole.
        for (std::string a; ls >> a;) {
            if (a[0] == '#') break;
            args.push_back(a);
        }
        // The argument count must match exactly, so surplus words fail the line as missing ones
        // do.
        auto nums = [&](size_t from, size_t count, double* dst) {
            if (args.size() != from + count) return false;
            for (size_t i = 0; i < count; ++i)
                if (!parse_double(args[from + i], dst[i])) return false;
            return true;
        };
        if (kind == "key") {
            if (args.size() != 2) return fail("key needs NAME down|up");
            Key k = key_from_name(args[0]);
            if (k == Key::Unknown) return fail("unknown key '" + args[0] + "'");
            if (args[1] != "down" && args[1] != "up") return fail("key state must be down or up");
            sl.event = InputEvent::make_key(k, args[1] == "down");
        } else if (kind == "mouse_motion") {
            double d[2];
            if (!nums(0, 2, d)) return fail("mouse_motion needs DX DY");
            Vec2 rel(static_cast<float>(d[0]), static_cast<float>(d[1]));
            // After a click at 100 50, a motion of 5 -3 yields position 105 47; with no earlier
            // pointer line the sum starts at 0 0.
            mouse += rel;
            sl.event = InputEvent::make_mouse_motion(mouse, rel);
        } else if (kind == "mouse_button") {
            double d[2];
            if (args.size() != 4 || !nums(2, 2, d)) return fail("mouse_button needs left|right down|up X Y");
            MouseButton b = args[0] == "left"     ? MouseButton::Left
                            : args[0] == "right"  ? MouseButton::Right
                            : args[0] == "middle" ? MouseButton::Middle
                                                  : MouseButton::None;
            if (b == MouseButton::None) return fail("unknown mouse button '" + args[0] + "'");
            if (args[1] != "down" && args[1] != "up") return fail("button state must be down or up");
            mouse = Vec2(static_cast<float>(d[0]), static_cast<float>(d[1]));
            sl.event = InputEvent::make_mouse_button(b, args[1] == "down", mouse);
        } else if (kind == "touch") {
            double d[3];
            if (args.size() != 4 || !nums(1, 3, d)) return fail("touch needs down|move|up FINGER X Y");
            // The range is tested before the cast, since converting a double that int cannot hold
            // is undefined. The floor test refuses 1.5.
            if (d[0] < 0 || d[0] > 63 || d[0] != std::floor(d[0]))
                return fail("finger must be a whole number 0..63");
            int finger = static_cast<int>(d[0]);
            Vec2 pos(static_cast<float>(d[1]), static_cast<float>(d[2]));
            if (args[0] == "down" || args[0] == "up") {
                sl.event = InputEvent::make_touch(finger, args[0] == "down", pos);
                if (args[0] == "down")
                    fingers[finger] = pos;
                else
                    fingers.erase(finger);
            } else if (args[0] == "move") {
                // A finger put down at 10 10 and moved to 14 7 gets relative 4 -3. A move with no
                // known start gets zero motion.
                Vec2 last = fingers.count(finger) ? fingers[finger] : pos;
                sl.event = InputEvent::make_drag(finger, pos, pos - last);
                fingers[finger] = pos;
            } else {
                return fail("touch state must be down, move or up");
            }
        } else if (kind == "gyro") {
            double d[3];
            if (!nums(0, 3, d)) return fail("gyro needs WX WY WZ");
            sl.event = InputEvent::make_gyro(
                Vec3(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])));
        } else if (kind == "pad") {
            if (args.size() != 3 || (args[0] != "button" && args[0] != "axis"))
                return fail("pad needs button NAME down|up or axis NAME VALUE");
            if (args[0] == "button") {
                PadButton b;
                // The triggers are axes: their button form is the game's reading of them.
                if (!pad_button_from_name(args[1], b) || b == PadButton::LeftTrigger ||
                    b == PadButton::RightTrigger)
                    return fail("unknown pad button '" + args[1] + "'");
                if (args[2] != "down" && args[2] != "up") return fail("pad button state must be down or up");
                sl.event = InputEvent::make_pad_button(b, args[2] == "down");
            } else {
                PadAxis a;
                if (!pad_axis_from_name(args[1], a)) return fail("unknown pad axis '" + args[1] + "'");
                double v = 0.0;
                if (!parse_double(args[2], v) || v < -1.0 || v > 1.0)
                    return fail("pad axis value must be a number from -1 to 1");
                sl.event = InputEvent::make_pad_axis(a, static_cast<float>(v));
            }
        } else if (kind == "dump" || kind == "screenshot") {
            // The name is a single word, so it cannot contain spaces.
            if (args.size() != 1) return fail(kind + " needs a file name");
            sl.kind = kind == "dump" ? ScriptLine::Kind::Dump : ScriptLine::Kind::Screenshot;
            sl.path = args[0];
        } else if (kind == "quit") {
            sl.kind = ScriptLine::Kind::Quit;
        } else {
            return fail("unknown event kind '" + kind + "'");
        }
        out.push_back(sl);
    }
    finish_lines(out);
    return true;
}

// A return inside the switch drops the event before anything is appended, so no partial line is
// left in text_. The time must be finite and not negative, or the parser refuses the line.
void InputRecorder::record(double time, const InputEvent& e) {
    std::string line = fmt_num(time) + " ";
    auto xy = [](Vec2 p) { return fmt_num(p.x) + " " + fmt_num(p.y); };
    switch (e.type) {
        case InputEvent::Type::Key:
            // Unknown is named "", which would leave the parser one argument instead of two and
            // end the replay's parse there.
            if (e.echo || e.key == Key::Unknown) return;
            line += std::string("key ") + key_name(e.key) + (e.pressed ? " down" : " up");
            break;
        case InputEvent::Type::MouseMotion:
            // The position is not written; the parser rebuilds one by summing the offsets.
            line += "mouse_motion " + xy(e.relative);
            break;
        case InputEvent::Type::MouseButton: {
            const char* b = e.button == MouseButton::Left     ? "left"
                            : e.button == MouseButton::Right  ? "right"
                            : e.button == MouseButton::Middle ? "middle"
                                                              : nullptr;
            // Wheel steps have no word in the grammar, and an unknown button name fails the parse.
            if (!b) return;
            line += std::string("mouse_button ") + b + (e.pressed ? " down " : " up ") + xy(e.position);
            break;
        }
        case InputEvent::Type::PadButton:
            // The parser refuses triggers as buttons; their movement is recorded through the pad
            // axis lines.
            if (e.pad_button == PadButton::LeftTrigger || e.pad_button == PadButton::RightTrigger) return;
            line +=
                std::string("pad button ") + pad_button_name(e.pad_button) + (e.pressed ? " down" : " up");
            break;
        case InputEvent::Type::PadAxis: {
            // A float's own digits: -0.8 stays -0.8, not its double's -0.800000011921.
            char v[32];
            std::snprintf(v, sizeof v, "%.7g", static_cast<double>(e.axis_value));
            line += std::string("pad axis ") + pad_axis_name(e.pad_axis) + " " + v;
        } break;
        case InputEvent::Type::Touch:
            line += std::string("touch ") + (e.pressed ? "down " : "up ") + std::to_string(e.finger) + " " +
                    xy(e.position);
            break;
        case InputEvent::Type::Drag:
            // The relative motion is left out because the parser derives it from the finger's
            // previous position.
            line += "touch move " + std::to_string(e.finger) + " " + xy(e.position);
            break;
        case InputEvent::Type::Gyro:
            line += "gyro " + fmt_num(e.rotation_rate.x) + " " + fmt_num(e.rotation_rate.y) + " " +
                    fmt_num(e.rotation_rate.z);
            break;
        case InputEvent::Type::Text:
            // A line break would split the event in two, and the second half would be parsed as a
            // line of its own.
            if (e.text.find('\n') != std::string::npos) return;
            line += "text " + e.text;
            break;
    }
    text_ += line + "\n";
}

}  // namespace lx
