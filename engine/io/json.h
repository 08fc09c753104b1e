// JSON helpers that never throw: bad text is reported through a flag and an error message, and
// text that is not valid UTF-8 is written with replacement characters instead of aborting.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace lx {

// Documents nested deeper than 256 levels are refused like bad text.
bool parse_json(const std::string& text, nlohmann::json& out, std::string* error = nullptr);
// indent < 0: one line. indent_char '\t' with indent 1 gives one tab per level.
std::string to_json_text(const nlohmann::json& value, int indent = -1, char indent_char = ' ');

// Files in the per-user data folder (UserData); writes are atomic.
bool read_user_json(const std::string& name, nlohmann::json& out, std::string* error = nullptr);
bool write_user_json(const std::string& name, const nlohmann::json& value, int indent = -1,
                     char indent_char = ' ');

}  // namespace lx
