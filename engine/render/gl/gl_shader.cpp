/*
 * Turns shader text, split by `// @` marks into common, vertex and fragment parts, into linked
 * GLSL 3.30 programs. parse_shader sorts the lines and takes_uniforms' records out of them;
 * fold_uniforms may then turn some uniforms into constants; program_source wraps the parts in the
 * preludes, with defines chosen by variant and render modes; link_program compiles and links;
 * finish_program looks up locations and assigns texture units. Up to program_source this is plain
 * string work, while everything from compile on needs a current GL context. A failure travels as
 * program name 0 together with a message, and finish_program leaves the new program in use.
 */
#include "engine/render/gl/gl_shader.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine/core/log.h"
#include "engine/render/sky_model.h"

namespace lx::gl {

namespace {

// [SECTION] parsing ------------------------------------------------------------------------------

std::string trim(const std::string& s) {
    // The text kept is the half-open range [a, b). A blank string drives a up to b, so the second
    // loop stops at once and the result is empty. The casts matter because isspace is undefined
    // for negative char values.
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The cast keeps bytes above 127, such as UTF-8 in shader comments, from reaching isalnum as
// negative numbers, which is undefined.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `word` stands in `code` as a name of its own (TIME, not LIFETIME or TIME_SCALE).
bool reads_word(const std::string& code, const char* word) {
    // In "LIFETIME + TIME" the first hit is at 4 and is refused because an E stands before it; the
    // search goes on from 5 and accepts the hit at 11. The text is not parsed as GLSL, so a word
    // inside a comment counts too.
    const size_t n = std::strlen(word);
    for (size_t at = code.find(word); at != std::string::npos; at = code.find(word, at + 1))
        if ((at == 0 || !is_word_char(code[at - 1])) &&
            (at + n >= code.size() || !is_word_char(code[at + n])))
            return true;
    return false;
}

// A type missing from this list is no error: take_uniforms still writes the declaration out with
// its original type text, and only the recorded type becomes Unknown.
UniformType type_of(const std::string& t) {
    if (t == "float") return UniformType::Float;
    if (t == "int") return UniformType::Int;
    if (t == "bool") return UniformType::Bool;
    if (t == "vec2") return UniformType::Vec2;
    if (t == "vec3") return UniformType::Vec3;
    if (t == "vec4") return UniformType::Vec4;
    if (t == "mat4") return UniformType::Mat4;
    if (t == "sampler2D") return UniformType::Sampler2D;
    return UniformType::Unknown;
}

// Reads the numbers out of a default such as `vec3(0.2, 0.4, 1.0)`, `2`, `true`; a single number
// fills every component (vec4(1.0) means all ones).
void parse_default(const std::string& expr, UniformDecl& u) {
    // Scans the expression character by character and collects numbers, stepping over type names,
    // brackets and commas. For `vec3(0.2, 0.4, 1.0)` the 3 is passed over as part of the name,
    // leaving 0.2, 0.4 and 1.0. Booleans become 1 and 0, so that one float array serves for each
    // type.
    std::vector<float> nums;
    const char* p = expr.c_str();
    while (*p) {
        if (std::strncmp(p, "true", 4) == 0) {
            nums.push_back(1.0f);
            p += 4;
            continue;
        }
        if (std::strncmp(p, "false", 5) == 0) {
            nums.push_back(0.0f);
            p += 5;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.') {
            // A digit that follows a letter or underscore belongs to a name, such as the 4 of
            // mat4, and must not be taken for a value. The pointer comparison comes first so that
            // p[-1] is not read before the start of the string.
            const bool name_char_before =
                p > expr.c_str() && (std::isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_');
            char* end = nullptr;
            float v = std::strtof(p, &end);
            // When strtof reads nothing, as for a lone sign or dot, end stays at p; falling
            // through to the step below keeps the loop moving.
            if (end != p && !name_char_before) {
                nums.push_back(v);
                p = end;
                continue;
            }
        }
        ++p;
    }
    // An expression without a number leaves the declaration as it was, with has_default untouched.
    if (nums.empty()) return;
    u.has_default = true;
    // One number goes into every entry, whatever the type, so a reader of vec2 or vec4 finds its
    // components set. Several numbers fill entries from the front, and those past the sixteenth
    // are ignored.
    if (nums.size() == 1)
        u.def.fill(nums[0]);
    else
        for (size_t i = 0; i < nums.size() && i < 16; ++i) u.def[i] = nums[i];
    // The fill above has just put the number into each entry, which is wrong for a matrix. Here
    // the entries are cleared and 0, 5, 10 and 15, the diagonal of a 4x4 matrix, get it back.
    if (u.type == UniformType::Mat4 && nums.size() == 1) {  // mat4(1.0) is the identity
        u.def.fill(0.0f);
        for (int i = 0; i < 4; ++i) u.def[i * 5] = nums[0];
    }
}

// Rewrites `uniform T name : hint = value;` as `uniform T name;` and records it.
std::string take_uniforms(const std::string& text, std::vector<UniformDecl>& out) {
    // Works line by line, so a declaration must begin and end on one line, and what follows its
    // semicolon is not carried over. Each line read gives exactly one line written, which keeps
    // the line numbers set by program_source's #line directives in step with the source.
    std::istringstream in(text);
    std::string line, result;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.rfind("uniform ", 0) == 0) {
            size_t semi = t.find(';');
            // 8 is the length of "uniform ". For `uniform float speed : hint_range(0, 1) = 0.5;`
            // this leaves `float speed : hint_range(0, 1) = 0.5`; cutting at the equals sign moves
            // 0.5 into def, and cutting at the colon leaves `float speed`.
            std::string decl = t.substr(8, semi == std::string::npos ? std::string::npos : semi - 8);
            std::string def;
            size_t eq = decl.find('=');
            if (eq != std::string::npos) {
                def = decl.substr(eq + 1);
                decl = decl.substr(0, eq);
            }
            size_t colon = decl.find(':');  // editor hints (hint_range, source_color) are dropped
            if (colon != std::string::npos) decl = decl.substr(0, colon);
            std::istringstream d(decl);
            std::string type, name;
            d >> type;
            // A precision qualifier is skipped and does not come back in the rewritten line, so
            // that the type is the first word both in the record and in the text fold_uniforms
            // looks for.
            if (type == "highp" || type == "mediump" || type == "lowp") d >> type;
            d >> name;
            // A line with no name after the type is not recorded; it falls through and is copied
            // as it stands, for the GLSL compiler to judge.
            if (!name.empty()) {
                UniformDecl u;
                u.name = name;
                u.type = type_of(type);
                if (!def.empty()) parse_default(def, u);
                out.push_back(u);
                // fold_uniforms searches for precisely this spelling and spacing, so change the
                // two together. The default is not written into the GLSL: a freshly linked program
                // starts with zero here, and the value in the record has to be uploaded.
                result += "uniform " + type + " " + name + ";\n";
                continue;
            }
        }
        result += line + "\n";
    }
    return result;
}

// Words are applied from left to right, so of two that set the same field the later one wins:
// "cull_back, cull_disabled" ends with cull = 2. Empty items, as from a trailing comma, are
// skipped. The blend words also imply transparent, with blend 1 for adding and 2 for multiplying.
void parse_render_modes(const std::string& list, RenderModes& m, const std::string& path) {
    std::string item;
    std::istringstream in(list);
    while (std::getline(in, item, ',')) {
        std::string w = trim(item);
        if (w.empty()) continue;
        if (w == "unshaded")
            m.unshaded = true;
        else if (w == "transparent" || w == "blend_mix")
            m.transparent = true;
        else if (w == "blend_add") {
            m.transparent = true;
            m.blend = 1;
        } else if (w == "blend_mul") {
            m.transparent = true;
            m.blend = 2;
        } else if (w == "cull_back")
            m.cull = 0;
        else if (w == "cull_front")
            m.cull = 1;
        else if (w == "cull_disabled")
            m.cull = 2;
        else if (w == "depth_test_disabled" || w == "no_depth_test")
            m.depth_test = false;
        else if (w == "depth_draw_never")
            m.depth_write = false;
        else if (w == "depth_draw_always")
            m.depth_write = true;
        else if (w == "shadows_disabled")
            m.shadows = false;
        else if (w == "fog_disabled")
            m.fog = false;
        else
            LX_LOG_WARN("render", "%s: unknown render mode '%s' ignored", path.c_str(), w.c_str());
    }
    // Done after the loop so that the order of the words does not matter: a transparent surface
    // writes no depth even when depth_draw_always is listed.
    if (m.transparent) m.depth_write = false;
}

// [SECTION] preludes -------------------------------------------------------------------------------

const char* HEADER = "#version 330 core\nprecision highp float;\nprecision highp int;\n";

// Goes into both stages of spatial and canvas programs, ahead of the shader's own code, so TIME,
// PI and the colour helpers can be used in any section. The helpers use a plain 2.2 power instead
// of the piecewise sRGB curve, and clamp at zero first because pow of a negative base is undefined
// in GLSL.
const char* SHARED_UNIFORMS = R"(
uniform mat4 lx_view;
uniform mat4 lx_projection;
uniform mat4 lx_view_projection;
uniform vec3 lx_camera_pos;
uniform vec2 lx_screen_size;
uniform float TIME;
const float PI = 3.14159265358979;
vec3 lx_srgb_to_linear(vec3 c) { return pow(max(c, vec3(0.0)), vec3(2.2)); }
vec3 lx_linear_to_srgb(vec3 c) { return pow(max(c, vec3(0.0)), vec3(1.0 / 2.2)); }
)";

// The capitalised globals are how a shader's vertex() talks to the engine: SPATIAL_VS_MAIN fills
// them, calls vertex() and reads most of them back. The shader's code is inserted after this text
// and before that main, which is why the prelude is in two pieces. lx_rand keeps 24 bits of the
// hash, which a float holds exactly, so its result is at least 0 and below 1.
const char* SPATIAL_VS = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
#ifdef LX_INSTANCED
layout(location = 4) in vec4 a_inst0;
layout(location = 5) in vec4 a_inst1;
layout(location = 6) in vec4 a_inst2;
layout(location = 7) in vec4 a_inst3;
#endif
uniform mat4 lx_model;
#ifdef LX_PARTICLES
uniform vec4 lx_p_params0;  // amount, lifetime, age of the emitter, explosiveness
uniform vec4 lx_p_params1;  // sphere radius, spread (radians), velocity min, velocity max
uniform vec4 lx_p_params2;  // scale min, scale max, scale end, seed
uniform vec4 lx_p_dir;      // direction, one_shot
uniform vec4 lx_p_gravity;  // acceleration in emitter space, fade in
uniform vec4 lx_p_color;    // colour; fade out in lx_p_dir.w's sibling below
uniform float lx_p_fade_out;
uint lx_hash(uint x) {
    x ^= x >> 16; x *= 0x7feb352du; x ^= x >> 15; x *= 0x846ca68bu; x ^= x >> 16;
    return x;
}
float lx_rand(inout uint s) { s = lx_hash(s); return float(s & 0xffffffu) / 16777216.0; }
#endif
out vec3 v_world_pos;
out vec3 v_world_normal;
out vec2 v_uv;
out vec4 v_color;
vec3 VERTEX;
vec3 NORMAL;
vec2 UV;
vec4 COLOR;
mat4 MODEL_MATRIX;
mat4 VIEW_MATRIX;
mat4 PROJECTION_MATRIX;
vec3 CAMERA_POSITION;
vec3 WORLD_OFFSET;
int INSTANCE_ID;
)";

// Particles keep no state: each is recomputed from its instance number and the emitter's age. With
// amount 4, lifetime 2 and explosiveness 0, instance 1 starts 0.5 s late; at emitter age 3 it has
// t = 2.5, cycle 1 and age 0.5. The cycle feeds the hash, so each rebirth differs, and an extra
// lx_rand call shifts every draw after it. Particles not alive get scale 0 and cover no pixels.
// Normals use cross products of the matrix columns, which stay perpendicular under uneven scale
// without an inverse; their length is left to the fragment stage.
const char* SPATIAL_VS_MAIN = R"(
void main() {
    VERTEX = a_position;
    NORMAL = a_normal;
    UV = a_uv;
    COLOR = a_color;
    VIEW_MATRIX = lx_view;
    PROJECTION_MATRIX = lx_projection;
    CAMERA_POSITION = lx_camera_pos;
    WORLD_OFFSET = vec3(0.0);
    INSTANCE_ID = gl_InstanceID;
#if defined(LX_INSTANCED)
    MODEL_MATRIX = lx_model * mat4(a_inst0, a_inst1, a_inst2, a_inst3);
#elif defined(LX_PARTICLES)
    {
        float amount = max(lx_p_params0.x, 1.0);
        float life = max(lx_p_params0.y, 1e-3);
        float idx = float(gl_InstanceID);
        float t = lx_p_params0.z - idx / amount * life * (1.0 - lx_p_params0.w);
        float cycle = floor(t / life);
        float age = t - cycle * life;
        bool alive = t >= 0.0 && (lx_p_dir.w < 0.5 || cycle < 1.0);
        uint s = lx_hash(uint(gl_InstanceID) * 747796405u + uint(max(cycle, 0.0)) * 2891336453u + uint(lx_p_params2.w));
        vec3 p0 = vec3(lx_rand(s), lx_rand(s), lx_rand(s)) * 2.0 - 1.0;
        p0 = normalize(p0 + vec3(1e-4)) * pow(lx_rand(s), 1.0 / 3.0) * lx_p_params1.x;
        vec3 d = normalize(lx_p_dir.xyz + vec3(0.0, 1e-5, 0.0));
        vec3 side = normalize(abs(d.y) < 0.99 ? cross(d, vec3(0.0, 1.0, 0.0)) : cross(d, vec3(1.0, 0.0, 0.0)));
        vec3 up = cross(side, d);
        float cone = acos(mix(1.0, cos(lx_p_params1.y), lx_rand(s)));
        float around = lx_rand(s) * 2.0 * PI;
        vec3 dir = d * cos(cone) + (side * cos(around) + up * sin(around)) * sin(cone);
        float speed = mix(lx_p_params1.z, lx_p_params1.w, lx_rand(s));
        vec3 pos = p0 + dir * speed * age + 0.5 * lx_p_gravity.xyz * age * age;
        float k = age / life;
        float scale = mix(lx_p_params2.x, lx_p_params2.y, lx_rand(s)) * mix(1.0, lx_p_params2.z, k);
        float fade = 1.0;
        if (lx_p_gravity.w > 0.0) fade *= clamp(k / lx_p_gravity.w, 0.0, 1.0);
        if (lx_p_fade_out > 0.0) fade *= clamp((1.0 - k) / lx_p_fade_out, 0.0, 1.0);
        if (!alive) scale = 0.0;
        MODEL_MATRIX = lx_model * mat4(vec4(scale, 0.0, 0.0, 0.0), vec4(0.0, scale, 0.0, 0.0),
                                       vec4(0.0, 0.0, scale, 0.0), vec4(pos, 1.0));
        COLOR *= vec4(lx_p_color.rgb, lx_p_color.a * fade);
    }
#else
    MODEL_MATRIX = lx_model;
#endif
    vertex();
    vec4 wp = MODEL_MATRIX * vec4(VERTEX, 1.0);
    wp.xyz += WORLD_OFFSET;
    mat3 m = mat3(MODEL_MATRIX);
    mat3 nm = mat3(cross(m[1], m[2]), cross(m[2], m[0]), cross(m[0], m[1]));
    v_world_pos = wp.xyz;
    v_world_normal = nm * NORMAL;
    v_uv = UV;
    v_color = COLOR;
    gl_Position = lx_view_projection * wp;
#ifdef LX_SKY
    gl_Position.z = gl_Position.w;  // on the far plane: it fills only what the world left clear
#endif
}
)";

// lx_shade adds sun, omni lights, ambient and reflections. lx_light_one multiplies by PI at the
// end to cancel the division in the diffuse term, so light of strength 1 falling straight on a
// white matte surface gives about 1. Shadows pick a split by view depth and fade over the last
// tenth of the range: with the last split ending at 100, from 90 to 100. Rough reflections read
// blurrier probe levels: roughness 0.5 with deepest level 6 reads level 2.5. The omni arrays and
// their loop share the fixed size 8. The LX_SKY_* names must be defined before this text.
const char* SPATIAL_FS = R"(
in vec3 v_world_pos;
in vec3 v_world_normal;
in vec2 v_uv;
in vec4 v_color;
layout(location = 0) out vec4 lx_frag;
// sky and ambient light
uniform vec3 lx_sky_top;
uniform vec3 lx_sky_horizon;
uniform vec3 lx_ground_bottom;
uniform vec3 lx_ground_horizon;
uniform vec4 lx_sky_params;   // sky curve, ground curve, sky energy, ground energy
uniform vec4 lx_sun_params;   // sun angle max (rad), sun curve, disc size (rad), sky on (1) / flat background (0)
uniform vec3 lx_sun_dir;      // towards the sun
uniform vec3 lx_sun_color;    // colour * energy
uniform int lx_sun_enabled;
uniform vec3 lx_amb_up;
uniform vec3 lx_amb_side;
uniform vec3 lx_amb_down;
uniform vec4 lx_env_params;   // reflections on, ambient energy, unused, unused
// the reflection probe of this draw (a captured cubemap in world directions)
uniform samplerCube lx_probe_map;
uniform mat4 lx_probe_xform;    // world -> box space (metres, box centre at 0, no scale)
uniform vec4 lx_probe_box;      // half extents, blend distance
uniform vec4 lx_probe_origin;   // capture point in box space, box projection on
uniform vec4 lx_probe_params;   // intensity, 0 none / 1 box without a capture yet / 2 captured, deepest mip
uniform vec4 lx_probe_ambient;  // interior light: rgb colour, a = 0 the sky's, 1 this colour, 2 the capture's
// directional shadows
uniform sampler2DShadow lx_shadow_map;
uniform mat4 lx_shadow_mats[4];
uniform vec4 lx_shadow_splits;  // view-depth end of each split
uniform vec4 lx_shadow_texel;   // world size of a texel per split
uniform vec4 lx_shadow_params;  // bias, normal bias, opacity, blur
uniform vec4 lx_shadow_biasv;   // depth bias per split
uniform int lx_shadow_count;
// omni lights
uniform int lx_omni_count;
uniform vec4 lx_omni_pos[8];    // xyz, range
uniform vec4 lx_omni_color[8];  // colour * energy, attenuation
// fog
uniform vec4 lx_fog_color;      // light colour * energy, enabled
uniform vec4 lx_fog_params;     // density, aerial perspective, sun scatter, sky affect
uniform vec4 lx_fog_params2;    // height, height density
uniform sampler2D SCREEN_TEXTURE;
uniform sampler2D DEPTH_TEXTURE;

vec3 ALBEDO;
float ALPHA;
vec3 EMISSION;
float ROUGHNESS;
float METALLIC;
float SPECULAR;
float RIM;
float RIM_TINT;
float SUBSURFACE;
float AO;
float ALPHA_SCISSOR_THRESHOLD;
vec3 NORMAL;
vec3 WORLD_POSITION;
vec3 VIEW;
vec2 UV;
vec4 COLOR;
vec4 FRAGCOORD;
vec2 SCREEN_UV;
vec3 CAMERA_POSITION;
bool FRONT_FACING;

float lx_curve(float c, float k) { return clamp(1.0 - pow(max(1.0 - c, 0.0), 1.0 / max(k, 1e-4)), 0.0, 1.0); }

// The procedural sky seen along `dir` (linear light); the sun disc only when asked. The LX_SKY_*
// numbers of its shape come from SkyShape, which the CPU copy of this sky (sky_color) reads too.
vec3 lx_sky_color_ex(vec3 dir, bool with_disc) {
    if (lx_sun_params.w < 0.5) return lx_sky_top;
    float v_angle = acos(clamp(dir.y, -1.0, 1.0));
    vec3 sky = mix(lx_sky_horizon, lx_sky_top, lx_curve(1.0 - v_angle / (PI * 0.5), lx_sky_params.x)) * lx_sky_params.z;
    if (lx_sun_enabled != 0) {
        float sun_angle = acos(clamp(dot(lx_sun_dir, dir), -1.0, 1.0));
        float size = lx_sun_params.z;
        if (with_disc && sun_angle < size) sky = lx_sun_color;
        else if (sun_angle < lx_sun_params.x) {
            float c2 = (sun_angle - size) / max(lx_sun_params.x - size, 1e-4);
            sky = mix(lx_sun_color * (with_disc ? 1.0 : LX_SKY_HALO_WITHOUT_DISC), sky, lx_curve(c2, lx_sun_params.y));
        }
    }
    vec3 ground = mix(lx_ground_horizon, lx_ground_bottom, lx_curve((v_angle - PI * 0.5) / (PI * 0.5), lx_sky_params.y)) * lx_sky_params.w;
    return mix(ground, sky, smoothstep(LX_SKY_GROUND_BLEND_FROM, LX_SKY_GROUND_BLEND_TO, dir.y));
}
vec3 lx_sky_color(vec3 dir) { return lx_sky_color_ex(dir, false); }

// How much the probe's light stands in for the sky's at `p`: 1 well inside its box, falling to 0 at
// the walls over the blend distance.
float lx_probe_weight(vec3 p) {
    if (lx_probe_params.y < 0.5) return 0.0;
    vec3 d = lx_probe_box.xyz - abs((lx_probe_xform * vec4(p, 1.0)).xyz);
    float inside = min(min(d.x, d.y), d.z);
    return lx_probe_box.w > 0.0 ? clamp(inside / lx_probe_box.w, 0.0, 1.0) : step(0.0, inside);
}

// The direction to look the capture up for a ray from `p` along `r`: with box projection, towards
// where the ray meets the box walls as seen from the capture point, so near walls reflect in place.
vec3 lx_probe_dir(vec3 p, vec3 r) {
    if (lx_probe_origin.w < 0.5) return r;
    mat3 rot = mat3(lx_probe_xform);
    vec3 lp = clamp((lx_probe_xform * vec4(p, 1.0)).xyz, -lx_probe_box.xyz, lx_probe_box.xyz);
    vec3 lr = rot * r;
    lr = mix(lr, vec3(1e-5), lessThan(abs(lr), vec3(1e-5)));
    vec3 far_t = max((lx_probe_box.xyz - lp) / lr, (-lx_probe_box.xyz - lp) / lr);
    float t = max(min(min(far_t.x, far_t.y), far_t.z), 0.0);
    return transpose(rot) * (lp + lr * t - lx_probe_origin.xyz);
}

// Light from the whole sky arriving at a surface facing `n` (the sky's alone, no probe).
vec3 lx_sky_ambient(vec3 n) {
    vec3 a = n.y >= 0.0 ? mix(lx_amb_side, lx_amb_up, n.y) : mix(lx_amb_side, lx_amb_down, -n.y);
    return a * lx_env_params.y;
}

// Ambient light arriving at a surface facing `n` here: the sky's, or inside an interior probe's box
// the probe's (its colour, or the capture's roughest level).
vec3 lx_ambient(vec3 n) {
    vec3 a = lx_sky_ambient(n);
    if (lx_probe_ambient.a < 0.5) return a;
    float w = lx_probe_weight(v_world_pos);
    if (w <= 0.0) return a;
    vec3 inner = lx_probe_ambient.rgb;
    if (lx_probe_ambient.a > 1.5 && lx_probe_params.y > 1.5)
        inner = textureLod(lx_probe_map, n, lx_probe_params.z).rgb * lx_probe_params.x;
    return mix(a, inner, w);
}

// Light reflected towards a viewer off a surface at `p` along `r` with roughness `rough`: the
// probe's capture inside its box (rougher reads blurrier levels), the sky elsewhere.
vec3 lx_reflected(vec3 p, vec3 r, float rough) {
#ifdef LX_LITE
    // the sky's ambient gradient stands in for the sky itself: no per-pixel sky function
    vec3 sky = lx_sky_ambient(r);
#else
    vec3 sky = mix(lx_sky_color(r), lx_sky_ambient(r), rough * rough);
#endif
    float w = lx_probe_weight(p);
    if (w <= 0.0) return sky;
    vec3 c;
    if (lx_probe_params.y > 1.5) {
        // each level doubles the texel's angle, roughly as the lobe widens with roughness
        float lod = clamp(rough, 0.0, 1.0) * max(lx_probe_params.z - 1.0, 0.0);
        c = textureLod(lx_probe_map, lx_probe_dir(p, r), lod).rgb * lx_probe_params.x;
    } else if (lx_probe_ambient.a > 0.5) {
        c = lx_probe_ambient.rgb;  // an interior not captured yet: its ambient, never the sky
    } else {
        return sky;
    }
    return mix(sky, c, w);
}

// What lies along `r` from `p` in the opaque scene behind a transparent surface, found by marching
// its depth (the desktop renderer's screen reflections): rgb the colour there, a how far it can be
// trusted (0 without a hit, off screen, or with the reflections off). Traced once per fragment and
// direction, so the lighting and a shader's own use share one trace.
vec4 lx_ssr_cache = vec4(0.0);
vec3 lx_ssr_cache_dir = vec3(0.0);
vec4 lx_screen_reflection(vec3 p, vec3 r) {
#ifdef LX_TRANSPARENT
    if (lx_env_params.z < 0.5) return vec4(0.0);
    if (dot(r, lx_ssr_cache_dir) > 0.9999) return lx_ssr_cache;
    lx_ssr_cache_dir = r;
    lx_ssr_cache = vec4(0.0);
    mat4 vp = lx_projection * lx_view;
    vec3 fwd = -vec3(lx_view[0][2], lx_view[1][2], lx_view[2][2]);
    float prev = 0.0;
    const int STEPS = 20;
    for (int i = 1; i <= STEPS; ++i) {
        float f = float(i) / float(STEPS);
        float t = 60.0 * f * f + 0.1;
        vec3 q = p + r * t;
        vec4 c = vp * vec4(q, 1.0);
        if (c.w <= 0.05) break;
        vec2 uv = c.xy / c.w * 0.5 + 0.5;
        if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) break;
        float d = texture(DEPTH_TEXTURE, uv).r;
        float scene = lx_projection[3][2] / (d * 2.0 - 1.0 + lx_projection[2][2]);
        float behind = dot(q - lx_camera_pos, fwd) - scene;
        if (behind > 0.0 && behind < 0.4 + (t - prev) * 1.5 && d < 1.0) {
            float lo = prev, hi = t;
            for (int k = 0; k < 4; ++k) {
                float m = 0.5 * (lo + hi);
                vec3 qm = p + r * m;
                vec4 cm = vp * vec4(qm, 1.0);
                vec2 um = cm.xy / cm.w * 0.5 + 0.5;
                float sm = lx_projection[3][2] / (texture(DEPTH_TEXTURE, um).r * 2.0 - 1.0 + lx_projection[2][2]);
                if (dot(qm - lx_camera_pos, fwd) - sm > 0.0) hi = m; else lo = m;
            }
            vec4 ch = vp * vec4(p + r * hi, 1.0);
            vec2 uh = ch.xy / ch.w * 0.5 + 0.5;
            vec2 edge = min(uh, 1.0 - uh);
            float conf = smoothstep(0.0, 0.08, min(edge.x, edge.y)) * (1.0 - smoothstep(36.0, 60.0, hi));
            lx_ssr_cache = vec4(min(texture(SCREEN_TEXTURE, uh).rgb, vec3(16.0)), conf);
            break;
        }
        prev = t;
    }
    return lx_ssr_cache;
#else
    return vec4(0.0);
#endif
}

// The direction to trace screen reflections along for a surface of normal `n`: fine ripples are
// calmed towards the mesh's own normal, since a mirror image broken up pixel by pixel reads as
// noise rather than as the bank beyond.
vec3 lx_screen_reflection_dir(vec3 n) {
    vec3 g = normalize(v_world_normal) * (gl_FrontFacing ? 1.0 : -1.0);
    return reflect(-VIEW, normalize(mix(g, n, 0.35)));
}

float lx_shadow(vec3 p, vec3 n) {
    if (lx_shadow_count == 0) return 1.0;
    float depth = dot(p - lx_camera_pos, -vec3(lx_view[0][2], lx_view[1][2], lx_view[2][2]));
    int split = 0;
    if (depth > lx_shadow_splits.x) split = 1;
    if (depth > lx_shadow_splits.y) split = 2;
    if (depth > lx_shadow_splits.z) split = 3;
    if (split >= lx_shadow_count || depth > lx_shadow_splits[lx_shadow_count - 1]) return 1.0;
    float texel = lx_shadow_texel[split];
    vec3 q = p + n * texel * lx_shadow_params.y * 1.5;
    vec4 sc = lx_shadow_mats[split] * vec4(q, 1.0);
    vec3 uvz = sc.xyz / sc.w;
    float tile = lx_shadow_count == 1 ? 1.0 : 0.5;
    vec2 ts = vec2(textureSize(lx_shadow_map, 0));
    float bias = lx_shadow_biasv[split];
    float r = max(lx_shadow_params.w, 0.3) * 1.2;
    float sum = 0.0;
    const vec2 taps[8] = vec2[8](vec2(-0.94, -0.40), vec2(0.95, -0.77), vec2(-0.09, -0.93), vec2(0.34, 0.29),
                                 vec2(-0.92, 0.46), vec2(0.44, 0.93), vec2(-0.24, 0.15), vec2(0.80, 0.12));
    // uvz.xy is already inside this split's tile; keep the kernel from crossing into a neighbour
    vec2 tile_min = floor(uvz.xy / tile) * tile + 1.5 / ts;
    vec2 tile_max = tile_min + tile - 3.0 / ts;
#ifdef LX_LITE
    // four taps, each a bilinear 2x2 comparison: a softer kernel at half the fetches
    const int tap_count = 4;
#else
    const int tap_count = 8;
#endif
    for (int i = 0; i < tap_count; ++i) {
        vec2 uv = clamp(uvz.xy + taps[i] * r / ts, tile_min, tile_max);
        sum += texture(lx_shadow_map, vec3(uv, uvz.z - bias));
    }
    float s = sum / float(tap_count);
    float fade = clamp((lx_shadow_splits[lx_shadow_count - 1] - depth) / (lx_shadow_splits[lx_shadow_count - 1] * 0.1), 0.0, 1.0);
    return mix(1.0, s, lx_shadow_params.z * fade);
}

float lx_omni_attenuation(float d, float range, float decay) {
    float nd = d / max(range, 1e-4);
    nd *= nd; nd *= nd;
    nd = max(1.0 - nd, 0.0);
    nd *= nd;
    return nd * pow(max(d, 1e-4), -decay);
}

// Colour of fog along the way to `p` and how much of it covers what lies there.
vec4 lx_fog_amount(vec3 p) {
    if (lx_fog_color.w < 0.5) return vec4(0.0);
    vec3 to = p - lx_camera_pos;
    float d = length(to);
    vec3 dir = to / max(d, 1e-4);
    float f = 1.0 - exp(-lx_fog_params.x * d);
    if (lx_fog_params2.y > 0.0) {
        float h = clamp((lx_fog_params2.x - p.y) * lx_fog_params2.y, 0.0, 1.0);
        f = max(f, h * (1.0 - exp(-d * 0.02)));
    }
    vec3 c = lx_fog_color.rgb;
#ifdef LX_LITE
    // fog lies along the horizon: the horizon's colour for the sky's share
    if (lx_fog_params.y > 0.0) c = mix(c, lx_sky_horizon * lx_sky_params.z, lx_fog_params.y);
#else
    if (lx_fog_params.y > 0.0) c = mix(c, lx_sky_color(dir), lx_fog_params.y);
#endif
    if (lx_fog_params.z > 0.0 && lx_sun_enabled != 0)
        c += lx_sun_color * pow(max(dot(dir, lx_sun_dir), 0.0), 8.0) * lx_fog_params.z;
    return vec4(c, clamp(f, 0.0, 1.0));
}
vec3 lx_fog(vec3 color, vec3 p) {
    vec4 f = lx_fog_amount(p);
    return mix(color, f.rgb, f.a);
}

float lx_ggx(float NdotH, float a) {
    float a2 = a * a;
    float d = NdotH * NdotH * (a2 - 1.0) + 1.0;
    return a2 / (PI * d * d + 1e-6);
}

vec3 lx_light_one(vec3 albedo, vec3 f0, float rough, vec3 N, vec3 V, vec3 L, vec3 light, float sss, float rim, float rim_tint) {
    float NdotL_raw = dot(N, L);
    float NdotL = max(NdotL_raw, 0.0);
    float wrap = sss > 0.0 ? max((NdotL_raw + sss) / (1.0 + sss), 0.0) : NdotL;
    vec3 H = normalize(L + V);
    float NdotH = max(dot(N, H), 0.0);
    float NdotV = max(dot(N, V), 1e-4);
    float a = max(rough * rough, 0.002);
    float k = a * 0.5;
    float vis = 0.25 / ((NdotL * (1.0 - k) + k) * (NdotV * (1.0 - k) + k) + 1e-5);
    vec3 F = f0 + (1.0 - f0) * pow(1.0 - max(dot(L, H), 0.0), 5.0);
    vec3 specular = lx_ggx(NdotH, a) * vis * F * NdotL;
    vec3 diffuse = albedo * wrap / PI;
    vec3 r = vec3(0.0);
    if (rim > 0.0) {
        float rim_light = pow(max(1e-4, 1.0 - NdotV), max(0.0, (1.0 - rough) * 16.0));
        r = rim_light * rim * mix(vec3(1.0), albedo, rim_tint) * NdotL * 0.3;
    }
    return (diffuse + specular + r) * light * PI;
}

float lx_mirror = 0.0;  // set by lx_shade

// Full lighting of a surface: sun with shadows, omni lights, sky ambient and reflections.
vec3 lx_shade(vec3 albedo, float rough, float metal, float specular, vec3 N, vec3 V, vec3 P, float ao, float rim,
              float rim_tint, float sss) {
    rough = clamp(rough, 0.02, 1.0);
    vec3 f0 = mix(vec3(0.16 * specular * specular), albedo, metal);
    vec3 diff_albedo = albedo * (1.0 - metal);
    vec3 c = vec3(0.0);
    if (lx_sun_enabled != 0) {
        float sh = lx_shadow(P, N);
        c += lx_light_one(diff_albedo, f0, rough, N, V, lx_sun_dir, lx_sun_color * sh, sss, rim, rim_tint);
    }
    for (int i = 0; i < 8; ++i) {
        if (i >= lx_omni_count) break;
        vec3 to = lx_omni_pos[i].xyz - P;
        float d = length(to);
        if (d >= lx_omni_pos[i].w) continue;
        float att = lx_omni_attenuation(d, lx_omni_pos[i].w, lx_omni_color[i].w);
        c += lx_light_one(diff_albedo, f0, rough, N, V, to / max(d, 1e-4), lx_omni_color[i].rgb * att, sss, rim, rim_tint);
    }
    float NdotV = max(dot(N, V), 1e-4);
    c += diff_albedo * lx_ambient(N) * ao;
    if (lx_env_params.x > 0.5) {
        vec3 refl = lx_reflected(P, reflect(-V, N), rough);
        // analytic fit of the split-sum environment BRDF
        vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
        vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
        vec4 r = rough * c0 + c1;
        float a004 = min(r.x * r.x, exp2(-9.28 * NdotV)) * r.x + r.y;
        vec2 ab = vec2(-1.04, 1.04) * a004 + r.zw;
        vec3 weight = (f0 * ab.x + ab.y) * ao;
#ifdef LX_TRANSPARENT
        if (rough < 0.3) {
            vec4 ssr = lx_screen_reflection(P, lx_screen_reflection_dir(N));
            refl = mix(refl, ssr.rgb, ssr.a * (1.0 - smoothstep(0.15, 0.3, rough)));
        }
#endif
        c += refl * weight;
        // how strongly this surface mirrors its surroundings, for the screen reflections laid over
        // opaque surfaces afterwards (the smoother, the more)
        lx_mirror = dot(weight, vec3(0.2126, 0.7152, 0.0722)) * (1.0 - smoothstep(0.2, 0.5, rough));
    }
    return c;
}
)";

// The inputs get their defaults before fragment() runs, so a shader sets just what it needs.
// LX_DEPTH_PLAIN leaves fragment() out altogether and therefore suits only casters that never
// discard, while LX_DEPTH_ONLY still runs it for the alpha scissor. In opaque programs the
// shader's ALPHA serves the scissor but is not written: the alpha channel carries one minus the
// mirror strength, which the SSR_FS pass reads back. Unshaded surfaces skip lx_shade, so lx_mirror
// stays 0 and they write 1, but they still receive fog unless LX_NO_FOG is set.
const char* SPATIAL_FS_MAIN = R"(
#ifdef LX_DEPTH_PLAIN
// Depth of an opaque caster: nothing to shade and no discard, so the rasteriser may skip fragments.
void main() { lx_frag = vec4(0.0); }
#else
void main() {
    WORLD_POSITION = v_world_pos;
    CAMERA_POSITION = lx_camera_pos;
    VIEW = normalize(lx_camera_pos - v_world_pos);
    FRONT_FACING = gl_FrontFacing;
    NORMAL = normalize(v_world_normal) * (gl_FrontFacing ? 1.0 : -1.0);
    UV = v_uv;
    COLOR = v_color;
    FRAGCOORD = gl_FragCoord;
    SCREEN_UV = gl_FragCoord.xy / lx_screen_size;
    ALBEDO = vec3(1.0);
    ALPHA = 1.0;
    EMISSION = vec3(0.0);
    ROUGHNESS = 1.0;
    METALLIC = 0.0;
    SPECULAR = 0.5;
    RIM = 0.0;
    RIM_TINT = 0.5;
    SUBSURFACE = 0.0;
    AO = 1.0;
    ALPHA_SCISSOR_THRESHOLD = 0.0;
    fragment();
    if (ALPHA_SCISSOR_THRESHOLD > 0.0 && ALPHA < ALPHA_SCISSOR_THRESHOLD) discard;
#ifdef LX_DEPTH_ONLY
    lx_frag = vec4(0.0);
#else
    vec3 N = normalize(NORMAL);
#ifdef LX_UNSHADED
    vec3 c = ALBEDO + EMISSION;
#else
    vec3 c = lx_shade(ALBEDO, ROUGHNESS, METALLIC, SPECULAR, N, VIEW, WORLD_POSITION, AO, RIM, RIM_TINT, SUBSURFACE) + EMISSION;
#endif
#ifndef LX_NO_FOG
    c = lx_fog(c, WORLD_POSITION);
#endif
#ifdef LX_TRANSPARENT
    lx_frag = vec4(c, clamp(ALPHA, 0.0, 1.0));
#else
    // alpha: 1 - how strongly the surface mirrors (plain surfaces and the sky keep 1)
    lx_frag = vec4(c, 1.0 - clamp(lx_mirror, 0.0, 1.0));
#endif
#endif
}
#endif
)";

// TEXTURE is declared here but not sampled by the engine's part of the stage; a canvas shader that
// wants it reads it itself in fragment(), usually at UV.
const char* CANVAS_FS = R"(
in vec2 v_uv;
in vec4 v_color;
layout(location = 0) out vec4 lx_frag;
uniform sampler2D SCREEN_TEXTURE;
uniform sampler2D TEXTURE;
uniform vec2 lx_canvas_size;
vec2 UV;
vec4 COLOR;
vec2 SCREEN_UV;
vec2 SCREEN_PIXEL_SIZE;
vec4 FRAGCOORD;
)";

// COLOR is both input and output: it starts as the vertex colour and whatever fragment() leaves in
// it is written. With an empty fragment() the shape is drawn in its plain vertex colour. SCREEN_UV
// comes from gl_FragCoord, whose origin is the lower left corner, so its y runs upwards although
// canvas positions run downwards.
const char* CANVAS_FS_MAIN = R"(
void main() {
    UV = v_uv;
    COLOR = v_color;
    FRAGCOORD = gl_FragCoord;
    SCREEN_PIXEL_SIZE = 1.0 / lx_canvas_size;
    SCREEN_UV = gl_FragCoord.xy / lx_canvas_size;
    fragment();
    lx_frag = COLOR;
}
)";

// Replaces whole words only: with "varying" and "out", `varying vec3 v_foam;` becomes `out vec3
// v_foam;`, while a name such as my_varying stays. Neighbours are checked in the source text, not
// in the output, so inserted text is never matched again. The word must not be empty, since a
// match has to move i forward for the loop to end.
std::string replace_word(const std::string& text, const std::string& word, const std::string& with) {
    std::string out;
    size_t i = 0;
    auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < text.size()) {
        if (text.compare(i, word.size(), word) == 0 && (i == 0 || !is_name(text[i - 1])) &&
            (i + word.size() >= text.size() || !is_name(text[i + word.size()]))) {
            out += with;
            i += word.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// A stage that does not compile yields 0 and the driver's message, in the form it is logged.
GLuint compile(GLenum type, const std::string& src, const std::string& what, std::string& error) {
    // On success the caller owns the shader object. The source string need only live through this
    // call, as glShaderSource copies it. The error string is written only on failure.
    GLuint s = glCreateShader(type);
    const char* p = src.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The driver cuts a longer message to fit and always ends it with a null, so log can be
        // appended as a C string.
        char log[4096];
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        error = what + ": " + (type == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                " shader does not compile:\n" + log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Takes over both stages: they are deleted here whether linking succeeds or not, so a caller must
// not use or delete them afterwards. The program returned belongs to the caller.
GLuint link(GLuint vs, GLuint fs, const std::string& what, std::string& error) {
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // Detached, the stages are freed now: the driver keeps each one's source and compiled form for
    // as long as it stays attached, which a linked program never needs again.
    glDetachShader(p, vs);
    glDetachShader(p, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    // The status is still valid after the detaching above, because it records the link that has
    // already happened and does not depend on what is attached now.
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[4096];
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        error = what + ": program does not link:\n" + log;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// A uniform that the program does not declare, or that the GLSL compiler dropped as unused, gets
// location -1. OpenGL silently ignores uploads to -1, so one list of names serves spatial, canvas
// and depth variants alike. For arrays such as lx_shadow_mats the plain name gives the first
// element, from which the whole array can be uploaded.
void fetch_builtins(Program& pr) {
    GLuint p = pr.id;
    auto L = [p](const char* n) { return glGetUniformLocation(p, n); };
    BuiltinLocs& l = pr.loc;
    l.model = L("lx_model");
    l.view = L("lx_view");
    l.projection = L("lx_projection");
    l.view_projection = L("lx_view_projection");
    l.camera_pos = L("lx_camera_pos");
    l.time = L("TIME");
    l.screen_size = L("lx_screen_size");
    l.sky_top = L("lx_sky_top");
    l.sky_horizon = L("lx_sky_horizon");
    l.ground_bottom = L("lx_ground_bottom");
    l.ground_horizon = L("lx_ground_horizon");
    l.sky_params = L("lx_sky_params");
    l.sun_params = L("lx_sun_params");
    l.sun_dir = L("lx_sun_dir");
    l.sun_color = L("lx_sun_color");
    l.sun_enabled = L("lx_sun_enabled");
    l.amb_up = L("lx_amb_up");
    l.amb_side = L("lx_amb_side");
    l.amb_down = L("lx_amb_down");
    l.env_params = L("lx_env_params");
    l.probe_ambient = L("lx_probe_ambient");
    l.probe_map = L("lx_probe_map");
    l.probe_xform = L("lx_probe_xform");
    l.probe_box = L("lx_probe_box");
    l.probe_origin = L("lx_probe_origin");
    l.probe_params = L("lx_probe_params");
    l.shadow_map = L("lx_shadow_map");
    l.shadow_mats = L("lx_shadow_mats");
    l.shadow_splits = L("lx_shadow_splits");
    l.shadow_texel = L("lx_shadow_texel");
    l.shadow_params = L("lx_shadow_params");
    l.shadow_biasv = L("lx_shadow_biasv");
    l.shadow_count = L("lx_shadow_count");
    l.omni_count = L("lx_omni_count");
    l.omni_pos = L("lx_omni_pos");
    l.omni_color = L("lx_omni_color");
    l.fog_color = L("lx_fog_color");
    l.fog_params = L("lx_fog_params");
    l.fog_params2 = L("lx_fog_params2");
    l.screen_texture = L("SCREEN_TEXTURE");
    l.depth_texture = L("DEPTH_TEXTURE");
    l.canvas_texture = L("TEXTURE");
    l.canvas_size = L("lx_canvas_size");
    l.p_params0 = L("lx_p_params0");
    l.p_params1 = L("lx_p_params1");
    l.p_params2 = L("lx_p_params2");
    l.p_dir = L("lx_p_dir");
    l.p_gravity = L("lx_p_gravity");
    l.p_color = L("lx_p_color");
    l.p_fade_out = L("lx_p_fade_out");
    // The preludes do not declare these names; they are found when the shader's own text does.
    // finish_program leaves names starting with lx_ out of the user list, so this is where they
    // are picked up.
    l.std_albedo = L("lx_albedo");
    l.std_params = L("lx_material");
    l.std_emission = L("lx_emission");
    l.std_uv = L("lx_uv");
    l.std_rim = L("lx_rim");
    l.std_albedo_tex = L("lx_albedo_tex");
    l.std_emission_tex = L("lx_emission_tex");
    // glUniform1i acts on the program in use, so the program is bound before the units are set.
    // The units are part of the program's state and need setting once. They must differ between
    // sampler types: left at the default 0, a shadow, a cube and a 2D sampler would share a unit,
    // which OpenGL rejects when drawing. finish_program relies on the program staying bound.
    glUseProgram(p);
    if (l.shadow_map >= 0) glUniform1i(l.shadow_map, UNIT_SHADOW);
    if (l.screen_texture >= 0) glUniform1i(l.screen_texture, UNIT_SCREEN);
    if (l.depth_texture >= 0) glUniform1i(l.depth_texture, UNIT_DEPTH);
    if (l.probe_map >= 0) glUniform1i(l.probe_map, UNIT_PROBE);
    if (l.canvas_texture >= 0) glUniform1i(l.canvas_texture, UNIT_CANVAS);
    if (l.std_albedo_tex >= 0) glUniform1i(l.std_albedo_tex, UNIT_STD_ALBEDO);
    if (l.std_emission_tex >= 0) glUniform1i(l.std_emission_tex, UNIT_STD_EMISSION);
}

// Compiles both stages and links them; a failing stage logs (unless quiet) and yields 0.
GLuint compile_and_link(const std::string& vs, const std::string& fs, const std::string& what,
                        bool quiet = false) {
    std::string error;
    const GLuint p = link_program(vs, fs, what, error);
    if (!p && !quiet) LX_LOG_ERROR("render", "%s", error.c_str());
    return p;
}

}  // namespace

// The error string is touched only on failure and then describes the first stage that failed,
// since the fragment stage is not compiled after a vertex failure. The path or label in `what` is
// used for messages alone.
GLuint link_program(const std::string& vs, const std::string& fs, const std::string& what,
                    std::string& error) {
    GLuint v = compile(GL_VERTEX_SHADER, vs, what, error);
    GLuint f = v ? compile(GL_FRAGMENT_SHADER, fs, what, error) : 0;
    if (!v || !f) {
        // Reached with a live vertex stage when the fragment stage failed. link, which would
        // otherwise free it, is not called on this path.
        if (v) glDeleteShader(v);
        return 0;
    }
    return link(v, f, what, error);
}

// Positions are in canvas pixels from the top left, with y down, while clip space has y up, hence
// the minus sign. On an 800 x 600 canvas the point (400, 150) gives ndc (0, -0.5) and ends at (0,
// 0.5), in the upper half; (0, 0) lands at (-1, 1), the top left corner.
const char* const CANVAS_VS = R"(
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform vec2 lx_canvas_size;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_uv;
    v_color = a_color;
    vec2 ndc = a_position / lx_canvas_size * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
}
)";

// Lines before the first vertex or fragment mark are common and go to both stages of a spatial
// program. Uniforms may stand in any section, and the marks for mode and render may too, since
// they do not change the section.
ParsedShader parse_shader(const std::string& code, const std::string& path) {
    ParsedShader out;
    // No mark leads back to COMMON, so shared functions and varyings have to come before the first
    // section.
    enum { COMMON, VERTEX, FRAGMENT } section = COMMON;
    std::string common, vertex, fragment;
    std::istringstream in(code);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.rfind("// @", 0) == 0 || t.rfind("//@", 0) == 0) {
            std::string m = trim(t.substr(t.find('@') + 1));
            // For `// @render unshaded, cull_disabled` the word is "render" and the rest is
            // "unshaded, cull_disabled". Without a blank, find_first_of gives npos, substr takes
            // the whole mark and rest is empty.
            std::string word = m.substr(0, m.find_first_of(" \t"));
            std::string rest = word.size() < m.size() ? trim(m.substr(word.size())) : "";
            if (word == "vertex") {
                section = VERTEX;
                out.has_vertex = true;
                line.clear();
            } else if (word == "fragment") {
                section = FRAGMENT;
                out.has_fragment = true;
                line.clear();
            } else if (word == "mode") {
                // "spatial" sets nothing and leaves the mode at the default of ParsedShader; an
                // unknown name does the same after a warning.
                if (rest == "canvas" || rest == "canvas_item")
                    out.mode = ShaderMode::Canvas;
                else if (rest != "spatial")
                    LX_LOG_WARN("render", "%s: unknown mode '%s', using spatial", path.c_str(), rest.c_str());
                line.clear();
            } else if (word == "render") {
                parse_render_modes(rest, out.modes, path);
                line.clear();
            }
        }
        std::string& dst = section == COMMON ? common : section == VERTEX ? vertex : fragment;
        dst += line + "\n";
    }
    // The order of these calls is the order of the uniform list, and finish_program hands out
    // texture units along that list.
    out.common = take_uniforms(common, out.uniforms);
    out.vertex = take_uniforms(vertex, out.uniforms);
    out.fragment = take_uniforms(fragment, out.uniforms);
    // The vertex part is left out because the preludes declare these two textures in the fragment
    // stage alone. This is a plain substring search of the shader's own text, so a mention in a
    // comment also sets the flag.
    const std::string all = out.common + out.fragment;
    out.modes.needs_screen = all.find("SCREEN_TEXTURE") != std::string::npos;
    out.modes.needs_depth = all.find("DEPTH_TEXTURE") != std::string::npos;
    // Matched as a whole word, so that a uniform called LIFETIME does not make the shader count as
    // animated. It must look at the bare sections, since SHARED_UNIFORMS itself declares TIME and
    // would make the answer true for every program.
    out.modes.reads_time = reads_word(out.common + out.vertex + out.fragment, "TIME");
    // The spatial main calls vertex() and both fragment mains call fragment() without a condition,
    // so a missing section needs an empty function for the program to compile.
    if (!out.has_vertex) out.vertex = "void vertex() {}\n";
    if (!out.has_fragment) out.fragment = "void fragment() {}\n";
    return out;
}

// Returns a copy in which the named uniforms are constants, letting the GLSL compiler drop the
// branches they rule out. `uniform bool use_foam;` with the literal "false" becomes `const bool
// use_foam = false;`. Names given here must belong to bool or int uniforms, and the literal must
// be valid GLSL for that type. Unknown names are passed over, and ps itself is unchanged.
ParsedShader fold_uniforms(const ParsedShader& ps, const std::vector<FoldedUniform>& folded) {
    ParsedShader out = ps;
    for (const FoldedUniform& f : folded) {
        for (auto it = out.uniforms.begin(); it != out.uniforms.end(); ++it) {
            if (it->name != f.name) continue;
            const char* type = it->type == UniformType::Bool ? "bool" : "int";
            // take_uniforms wrote every declaration in exactly this form
            const std::string decl = std::string("uniform ") + type + " " + f.name + ";\n";
            const std::string constant =
                std::string("const ") + type + " " + f.name + " = " + f.literal + ";\n";
            // The record does not say which section a uniform came from, so each one is tried. One
            // line replaces one line, which keeps the line numbers in compile messages right.
            for (std::string* text : {&out.common, &out.vertex, &out.fragment}) {
                const size_t at = text->find(decl);
                if (at != std::string::npos) text->replace(at, decl.size(), constant);
            }
            // Erasing invalidates the iterator, so the loop has to be left straight away. With the
            // record gone, finish_program no longer looks for a location or spends a texture unit
            // on it.
            out.uniforms.erase(it);
            break;
        }
    }
    return out;
}

// The order of the pieces is fixed: HEADER first, because #version must precede everything else,
// then the defines that the preludes test, the engine's declarations, the shader's code that uses
// them, and last the main that calls it. No GL call is made here, so the text can be built without
// a context.
ProgramSource program_source(const ParsedShader& ps, uint32_t variant, const std::string& defines) {
    ProgramSource src;
    std::string& vs = src.vs;
    std::string& fs = src.fs;
    vs = fs = HEADER;
    // The caller's defines go first and must end with a newline, or the next #define would be
    // glued to them. LX_SKY, which SPATIAL_VS_MAIN tests, has no variant bit below.
    std::string d = defines;
    // If both this bit and the particle bit are set, instancing wins, because SPATIAL_VS_MAIN
    // tests LX_INSTANCED first. In the same way LX_DEPTH_PLAIN takes precedence over LX_DEPTH_ONLY
    // in the fragment stage.
    if (variant & VARIANT_INSTANCED) d += "#define LX_INSTANCED\n";
    if (variant & VARIANT_PARTICLES) d += "#define LX_PARTICLES\n";
    if (variant & VARIANT_DEPTH_ONLY) d += "#define LX_DEPTH_ONLY\n";
    if (variant & VARIANT_DEPTH_PLAIN) d += "#define LX_DEPTH_PLAIN\n";
    if (variant & VARIANT_LITE) d += "#define LX_LITE\n";
    if (ps.modes.unshaded) d += "#define LX_UNSHADED\n";
    if (ps.modes.transparent) d += "#define LX_TRANSPARENT\n";
    if (!ps.modes.fog) d += "#define LX_NO_FOG\n";
    vs += d;
    fs += d;
    // Lets the common part declare a varying once for both stages: `varying float v_wet;` becomes
    // an `out` in the vertex stage and an `in` in the fragment stage. Name and type then agree, as
    // linking requires.
    const std::string common_vs = replace_word(ps.common, "varying", "out");
    const std::string common_fs = replace_word(ps.common, "varying", "in");
    // Built on the first call and reused for later programs. It is added before SPATIAL_FS, whose
    // sky function needs the LX_SKY_* names.
    static const std::string sky_defines = sky_shape_glsl();
    if (ps.mode == ShaderMode::Canvas) {
        vs += SHARED_UNIFORMS;
        vs += CANVAS_VS;
        fs += SHARED_UNIFORMS;
        fs += CANVAS_FS;
        // The second number of #line names the source in compile messages: 1 is the common part, 2
        // the vertex part and 3 the fragment part. Numbering restarts at 1 for each, so messages
        // count from the start of the section and not from the top of the preludes.
        fs += "#line 1 1\n" + common_fs + "#line 1 3\n" + ps.fragment;
        fs += CANVAS_FS_MAIN;
    } else {
        vs += SHARED_UNIFORMS;
        vs += SPATIAL_VS;
        vs += "#line 1 1\n" + common_vs + "#line 1 2\n" + ps.vertex;
        vs += SPATIAL_VS_MAIN;
        fs += SHARED_UNIFORMS;
        fs += sky_defines;
        fs += SPATIAL_FS;
        fs += "#line 1 1\n" + common_fs + "#line 1 3\n" + ps.fragment;
        fs += SPATIAL_FS_MAIN;
    }
    return src;
}

// The id must have been linked from the same ps, after any folding, or the list of uniforms will
// not match the program. An id of 0 returns early with the modes filled in but without locations,
// before any GL call is made.
Program finish_program(const ParsedShader& ps, GLuint id) {
    Program pr;
    pr.modes = ps.modes;
    pr.id = id;
    if (!pr.id) return pr;
    pr.ok = true;
    fetch_builtins(pr);
    // Units are handed out after the location check, so a dropped sampler uses none: of three
    // samplers with the second unused, the others get UNIT_USER and UNIT_USER + 1. The engine's
    // lx_ samplers are skipped too, having received fixed units in fetch_builtins.
    int unit = UNIT_USER;
    for (const UniformDecl& u : ps.uniforms) {
        UserUniform uu;
        uu.decl = u;
        uu.loc = glGetUniformLocation(pr.id, u.name.c_str());
        if (uu.loc < 0) continue;                   // declared but unused: the compiler dropped it
        if (u.name.rfind("lx_", 0) == 0) continue;  // the engine's own (standard material) uniforms
        if (u.type == UniformType::Sampler2D) {
            uu.unit = unit++;
            // Works because fetch_builtins left this program in use; another glUseProgram in
            // between would send the unit to the wrong program.
            glUniform1i(uu.loc, uu.unit);
        }
        pr.uniforms.push_back(uu);
    }
    return pr;
}

// Does the whole way from parsed text to usable program in one call. With quiet set a failure is
// not logged, and the id of 0 in the result is what tells the caller.
Program build_program(const ParsedShader& ps, uint32_t variant, const std::string& path,
                      const std::string& defines, bool quiet) {
    const ProgramSource src = program_source(ps, variant, defines);
    return finish_program(ps, compile_and_link(src.vs, src.fs, path, quiet));
}

// For stages that bring their own uniforms and main: just HEADER is put in front, with no
// preludes, defines or #line directives. The bodies must therefore carry no #version of their own.
// The caller owns the program returned and gets 0, with the error logged, when the build fails.
GLuint build_raw_program(const char* vs_body, const char* fs_body, const char* what) {
    return compile_and_link(std::string(HEADER) + vs_body, std::string(HEADER) + fs_body, what);
}

}  // namespace lx::gl
