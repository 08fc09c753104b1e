#include "engine/io/json.h"

#include "engine/core/log.h"
#include "engine/io/user_data.h"

namespace lx {

bool parse_json(const std::string& text, nlohmann::json& out, std::string* error) {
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
