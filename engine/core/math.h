// Math types shared by every engine module and the game: vectors, colours, bases and rigid
// transforms. Positions are metres in a right-handed, y-up frame; rotations given as Euler angles
// are degrees composed R = Ry * Rx * Rz (yaw, then pitch, then roll applied to the vector first).
#pragma once

#include <algorithm>
#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace lx {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Mat3 = glm::mat3;
using Mat4 = glm::mat4;
using DVec2 = glm::dvec2;
using DVec3 = glm::dvec3;

constexpr double PI = 3.14159265358979323846;
constexpr double TAU = 2.0 * PI;

inline double deg_to_rad(double d) { return d * (PI / 180.0); }
inline double rad_to_deg(double r) { return r * (180.0 / PI); }

template <class T>
inline T clampv(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

template <class T>
inline T lerpv(const T& a, const T& b, double t) {
    return a + (b - a) * static_cast<float>(t);
}
inline double lerpv(double a, double b, double t) { return a + (b - a) * t; }

// Shortest signed difference b - a of two angles in radians, in -PI..PI.
inline double angle_difference(double a, double b) {
    double d = std::fmod(b - a, TAU);
    if (d > PI) d -= TAU;
    if (d < -PI) d += TAU;
    return d;
}
inline double lerp_angle(double a, double b, double t) { return a + angle_difference(a, b) * t; }

// RGBA colour with float channels; emission colours may exceed 1.
struct Color {
    float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;
    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
    Vec4 to_vec4() const { return {r, g, b, a}; }
    Vec3 to_vec3() const { return {r, g, b}; }
    static Color from_vec4(const Vec4& v) { return {v.x, v.y, v.z, v.w}; }
    Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Color& o) const { return !(*this == o); }
    Color operator+(const Color& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
    Color operator-(const Color& o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
    Color operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
};

inline Color lerpv(const Color& a, const Color& b, double t) {
    const float f = static_cast<float>(t);
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
}

// Rotation (or general linear map) as three column vectors x, y, z.
struct Basis {
    Mat3 m{1.0f};

    Basis() = default;
    explicit Basis(const Mat3& mat) : m(mat) {}
    Basis(const Vec3& x, const Vec3& y, const Vec3& z) : m(x, y, z) {}

    Vec3 x() const { return m[0]; }
    Vec3 y() const { return m[1]; }
    Vec3 z() const { return m[2]; }

    static Basis from_axis_angle(const Vec3& axis, double radians) {
        return Basis(Mat3(glm::rotate(Mat4(1.0f), static_cast<float>(radians), glm::normalize(axis))));
    }
    // Euler angles in degrees, composed Ry * Rx * Rz.
    static Basis from_euler_deg(const Vec3& deg) {
        const Mat3 ry = Mat3(glm::rotate(Mat4(1.0f), static_cast<float>(deg_to_rad(deg.y)), Vec3(0, 1, 0)));
        const Mat3 rx = Mat3(glm::rotate(Mat4(1.0f), static_cast<float>(deg_to_rad(deg.x)), Vec3(1, 0, 0)));
        const Mat3 rz = Mat3(glm::rotate(Mat4(1.0f), static_cast<float>(deg_to_rad(deg.z)), Vec3(0, 0, 1)));
        return Basis(ry * rx * rz);
    }
    static Basis from_scale(const Vec3& s) {
        Basis b;
        b.m[0][0] = s.x;
        b.m[1][1] = s.y;
        b.m[2][2] = s.z;
        return b;
    }
    // Euler angles in degrees of an orthonormal basis, the inverse of from_euler_deg.
    Vec3 get_euler_deg() const {
        const Basis o = orthonormalized();
        // Ry*Rx*Rz: m[2][1] = -sin(x) (column z, row y).
        const float sx = -o.m[2][1];
        const float x = std::asin(clampv(sx, -1.0f, 1.0f));
        float y, z;
        if (std::fabs(sx) < 0.99999f) {
            y = std::atan2(o.m[2][0], o.m[2][2]);
            z = std::atan2(o.m[0][1], o.m[1][1]);
        } else {
            y = std::atan2(-o.m[0][2], o.m[0][0]);
            z = 0.0f;
        }
        return Vec3(rad_to_deg(x), rad_to_deg(y), rad_to_deg(z));
    }
    Vec3 get_scale() const { return {glm::length(m[0]), glm::length(m[1]), glm::length(m[2])}; }
    Basis orthonormalized() const {
        Vec3 x = glm::normalize(m[0]);
        Vec3 y = m[1] - x * glm::dot(x, m[1]);
        y = glm::normalize(y);
        Vec3 z = glm::cross(x, y);
        if (glm::dot(z, m[2]) < 0) z = -z;
        return Basis(x, y, z);
    }
    Basis scaled_local(const Vec3& s) const { return Basis(m[0] * s.x, m[1] * s.y, m[2] * s.z); }
    Basis inverse() const { return Basis(glm::inverse(m)); }
    Basis transposed() const { return Basis(glm::transpose(m)); }
    Vec3 xform(const Vec3& v) const { return m * v; }
    Basis operator*(const Basis& o) const { return Basis(m * o.m); }
    bool operator==(const Basis& o) const { return m == o.m; }
    bool operator!=(const Basis& o) const { return m != o.m; }

    // A basis whose -z looks along `dir` with y as close to `up` as possible.
    static Basis looking_at(const Vec3& dir, const Vec3& up = Vec3(0, 1, 0)) {
        Vec3 z = -glm::normalize(dir);
        Vec3 x = glm::cross(up, z);
        if (glm::dot(x, x) < 1e-12f) x = glm::cross(Vec3(1, 0, 0), z);
        x = glm::normalize(x);
        Vec3 y = glm::cross(z, x);
        return Basis(x, y, z);
    }
};

// Rigid (or affine) transform: basis then origin.
struct Transform3D {
    Basis basis;
    Vec3 origin{0.0f};

    Transform3D() = default;
    Transform3D(const Basis& b, const Vec3& o) : basis(b), origin(o) {}
    explicit Transform3D(const Vec3& o) : origin(o) {}

    Vec3 xform(const Vec3& v) const { return basis.xform(v) + origin; }
    Vec3 xform_dir(const Vec3& v) const { return basis.xform(v); }
    Transform3D operator*(const Transform3D& o) const { return {basis * o.basis, xform(o.origin)}; }
    Transform3D affine_inverse() const {
        const Basis inv = basis.inverse();
        return {inv, -inv.xform(origin)};
    }
    Mat4 to_mat4() const {
        Mat4 r(basis.m);
        r[3] = Vec4(origin, 1.0f);
        return r;
    }
    static Transform3D from_mat4(const Mat4& m) { return {Basis(Mat3(m)), Vec3(m[3])}; }
    Transform3D translated(const Vec3& v) const { return {basis, origin + v}; }
    Transform3D looking_at(const Vec3& target, const Vec3& up = Vec3(0, 1, 0)) const {
        return {Basis::looking_at(target - origin, up), origin};
    }
    bool operator==(const Transform3D& o) const { return basis == o.basis && origin == o.origin; }
    bool operator!=(const Transform3D& o) const { return !(*this == o); }
};

// Axis-aligned box.
struct AABB {
    Vec3 position{0.0f};
    Vec3 size{0.0f};
    Vec3 end() const { return position + size; }
    Vec3 center() const { return position + size * 0.5f; }
};

// The box round `box`'s eight corners under `m` (inline: the renderer culls with it every frame).
inline AABB transform_aabb(const AABB& box, const Mat4& m) {
    Vec3 lo(1e30f), hi(-1e30f);
    for (int i = 0; i < 8; ++i) {
        const Vec3 c(i & 1 ? box.size.x : 0.0f, i & 2 ? box.size.y : 0.0f, i & 4 ? box.size.z : 0.0f);
        const Vec3 w = Vec3(m * Vec4(box.position + c, 1.0f));
        lo = glm::min(lo, w);
        hi = glm::max(hi, w);
    }
    return {lo, hi - lo};
}

// Screen rectangle in pixels.
struct Rect2 {
    Vec2 position{0.0f};
    Vec2 size{0.0f};
    bool has_point(const Vec2& p) const {
        return p.x >= position.x && p.y >= position.y && p.x < position.x + size.x &&
               p.y < position.y + size.y;
    }
    Vec2 end() const { return position + size; }
};

}  // namespace lx
