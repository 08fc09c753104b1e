#include "engine/io/json.h"

#include "engine/core/log.h"
#include "engine/io/user_data.h"

namespace lx {

namespace {

// Far deeper than any file of ours. Copying, comparing or printing a value recurses once per level,
// so a document nested deeper (a few hundred KB of brackets) would overflow the stack later.
constexpr int MAX_DEPTH = 256;

// Counts brackets outside strings; exact for valid JSON, and invalid text fails to parse anyway.
bool nested_too_deep(const std::string& text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

bool parse_json(const std::string& text, nlohmann::json& out, std::string* error) {
    if (nested_too_deep(text)) {
        out = nlohmann::json();
        if (error) *error = "nested deeper than " + std::to_string(MAX_DEPTH) + " levels";
        return false;
    }
    try {
        out = nlohmann::json::parse(text);
        if (error) error->clear();
        return true;
    } catch (const nlohmann::json::exception& e) {
        out = nlohmann::json();
        if (error) *error = e.what();
        return false;
    }
}

std::string to_json_text(const nlohmann::json& value, int indent, char indent_char) {
    return value.dump(indent, indent_char, false, nlohmann::json::error_handler_t::replace);
}

bool read_user_json(const std::string& name, nlohmann::json& out, std::string* error) {
    std::string text;
    if (!UserData::instance().read_text(name, text)) {
        out = nlohmann::json();
        if (error) *error = "cannot read '" + name + "'";
        return false;
    }
    std::string why;
    if (!parse_json(text, out, &why)) {
        LX_LOG_WARN("io", "bad JSON in user file '%s': %s", name.c_str(), why.c_str());
        if (error) *error = why;
        return false;
    }
    return true;
}

bool write_user_json(const std::string& name, const nlohmann::json& value, int indent, char indent_char) {
    return UserData::instance().write_text(name, to_json_text(value, indent, indent_char));
}

}  // namespace lx
