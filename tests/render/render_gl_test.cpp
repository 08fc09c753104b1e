// The GL backend on Mesa's software renderer: the show scene against its golden picture, and the
// behaviours behind it (shadows on the far side of the sun, fog with distance, glow around emissive
// parts, instancing in one call, shader materials with defaults, the canvas and its screen reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>

#include "demo_scene.h"
#include "engine/core/engine.h"
#include "engine/core/scene_tree.h"
#include "engine/render/gl/gl_shader.h"
#include "engine/render/render_server.h"
#include "gl_fixture.h"

namespace lx::test {
namespace {

std::string out_path(const std::string& name) { return std::string(LINGXU_BINARY_DIR) + "/" + name; }

// Mean absolute channel difference (0..255) and the share of pixels off by more than 40.
struct Diff {
    double mean = 1e9;
    double outliers = 1.0;
};

Diff compare(const Picture& a, const Picture& b) {
    Diff d;
    if (a.w != b.w || a.h != b.h || !a.ok()) return d;
    double sum = 0;
    size_t bad = 0;
    for (size_t i = 0; i < a.px.size(); i += 4) {
        int worst = 0;
        for (int c = 0; c < 3; ++c) {
            const int e = std::abs(int(a.px[i + c]) - int(b.px[i + c]));
            sum += e;
            worst = std::max(worst, e);
        }
        if (worst > 40) ++bad;
    }
    d.mean = sum / double(a.px.size() / 4 * 3);
    d.outliers = double(bad) / double(a.px.size() / 4);
    return d;
}

class RenderGl : public GlTest {};

TEST_F(RenderGl, ShowSceneMatchesGolden) {
    open(640, 360);
    RenderServer& rs = RenderServer::get();
    rs.set_msaa(4);
    SceneTree tree;
    build_demo_scene(tree.root());
    Engine::get()._begin_frame(1.0);  // particles one second into their life
    rs.draw_frame();
    const std::string shot = out_path("render_show_scene.png");
    ASSERT_TRUE(rs.save_screenshot_png(shot));
    const RenderStats st = rs.stats();
    EXPECT_GT(st.draw_calls, 10);
    EXPECT_GT(st.triangles, 1000);
    EXPECT_GE(st.materials, 8);

    const Picture now = load_png(shot);
    ASSERT_TRUE(now.ok());
    ASSERT_EQ(now.w, 640);
    const Picture golden = load_png(std::string(LINGXU_TEST_DIR) + "/golden/show_scene.png");
    ASSERT_TRUE(golden.ok()) << "no golden picture: look at " << shot
                             << " and copy it to tests/render/golden/show_scene.png";
    const Diff d = compare(now, golden);
    EXPECT_LT(d.mean, 3.0);
    EXPECT_LT(d.outliers, 0.02);
}

// A linked program keeps none of its compiled stages (the driver would hold each one's source and
// compiled form for the rest of the run), and draws as it was written.
TEST_F(RenderGl, ALinkedProgramLetsGoOfItsStagesAndStillDraws) {
    open(64, 64);
    const GLuint prog = gl::build_raw_program(
        "void main() {\n"
        "    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
        "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
        "}\n",
        "out vec4 frag;\nvoid main() { frag = vec4(1.0, 0.5, 0.0, 1.0); }\n", "stages test");
    ASSERT_NE(prog, 0u);
    GLint attached = -1;
    glGetProgramiv(prog, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0);

    GLuint tex = 0, fbo = 0, vao = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 8, 8);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glUseProgram(prog);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    unsigned char px[4] = {};
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_NEAR(px[1], 128, 1);
    EXPECT_EQ(px[2], 0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    glDeleteProgram(prog);
}

// A camera looking straight down at the origin from `height`.
Camera3D* top_camera(Node* root, float height) {
    auto* cam = root->add<Camera3D>();
    cam->set_fov(60.0f);
    cam->set_position(Vec3(0, height, 0));
    cam->set_rotation_degrees(Vec3(-90.0f, 0.0f, 0.0f));
    return cam;
}

Picture shoot(const std::string& name) {
    RenderServer::get().draw_frame();
    const std::string path = out_path(name);
    EXPECT_TRUE(RenderServer::get().save_screenshot_png(path));
    return load_png(path);
}

TEST_F(RenderGl, InstancedMeshDrawsInOneCall) {
    open(160, 120);
    SceneTree tree;
    top_camera(tree.root(), 30.0f);
    auto mm = std::make_shared<MultiMesh>();
    mm->mesh = make_box_mesh(Vec3(0.5f));
    mm->set_instance_count(100);
    for (int i = 0; i < 100; ++i)
        mm->set_instance_transform(i, Transform3D(Vec3(float(i % 10) - 4.5f, 0, float(i / 10) - 4.5f)));
    tree.root()->add<MultiMeshInstance3D>()->set_multimesh(mm);
    RenderServer::get().draw_frame();
    EXPECT_EQ(RenderServer::get().stats().draw_calls, 1);
    EXPECT_EQ(RenderServer::get().stats().triangles, 1200);
    EXPECT_EQ(RenderServer::get().stats().shader_programs, 1);
}

TEST_F(RenderGl, ShaderMaterialTakesNamedParametersAndKeepsDefaults) {
    open(200, 100);
    SceneTree tree;
    top_camera(tree.root(), 2.0f);
    auto shader = shader_from_code("shaders/test_tint",
                                   "// @render unshaded, fog_disabled\n"
                                   "uniform vec4 tint : source_color = vec4(0.0, 1.0, 0.0, 1.0);\n"
                                   "uniform float gain = 1.0;\n"
                                   "// @fragment\n"
                                   "void fragment() { ALBEDO = tint.rgb * gain; }\n");
    auto red = std::make_shared<ShaderMaterial>();
    red->shader = shader;
    red->set_shader_parameter("tint", Color(1, 0, 0, 1));
    red->set_shader_parameter("no_such_parameter", 3.0f);  // ignored
    auto plain = std::make_shared<ShaderMaterial>();
    plain->shader = shader;
    for (auto [x, m] : {std::pair<float, Ref<ShaderMaterial>>{-1.0f, red}, {1.0f, plain}}) {
        auto* q = tree.root()->add<MeshInstance3D>();
        q->set_mesh(make_plane_mesh(Vec2(2.0f, 2.0f)));
        q->set_material_override(m);
        q->set_position(Vec3(x, 0, 0));
    }
    const Picture p = shoot("render_shader_params.png");
    ASSERT_TRUE(p.ok());
    const unsigned char* left = p.at(50, 50);
    const unsigned char* right = p.at(150, 50);
    EXPECT_GT(left[0], 240);
    EXPECT_LT(left[1], 10);
    EXPECT_LT(right[0], 10);  // unset: the program's default, not the other material's value
    EXPECT_GT(right[1], 240);
    EXPECT_EQ(RenderServer::get().stats().shader_programs, 1);
    EXPECT_EQ(RenderServer::get().stats().materials, 2);
}

// A renderer-wide value reaches every program that declares a uniform of its name, below what the
// material sets, and a change shows on the next frame.
TEST_F(RenderGl, ARendererWideValueReachesTheProgramsDeclaringItUnlessTheMaterialSetsIt) {
    open(200, 100);
    SceneTree tree;
    top_camera(tree.root(), 2.0f);
    auto shader = shader_from_code("shaders/test_lamp",
                                   "// @render unshaded, fog_disabled\n"
                                   "uniform vec3 lamp_colour;\n"
                                   "// @fragment\n"
                                   "void fragment() { ALBEDO = lamp_colour; }\n");
    auto own = std::make_shared<ShaderMaterial>();
    own->shader = shader;
    own->set_shader_parameter("lamp_colour", Vec3(0, 1, 0));
    auto plain = std::make_shared<ShaderMaterial>();
    plain->shader = shader;
    for (auto [x, m] : {std::pair<float, Ref<ShaderMaterial>>{-1.0f, own}, {1.0f, plain}}) {
        auto* q = tree.root()->add<MeshInstance3D>();
        q->set_mesh(make_plane_mesh(Vec2(2.0f, 2.0f)));
        q->set_material_override(m);
        q->set_position(Vec3(x, 0, 0));
    }
    struct Case {
        Vec3 global;
        int channel;  // the one lit on the right
    };
    for (const Case& c : {Case{Vec3(1, 0, 0), 0}, Case{Vec3(0, 0, 1), 2}}) {
        SCOPED_TRACE(c.channel);
        RenderServer::get().global_shader_parameter_set("lamp_colour", c.global);
        const Picture p = shoot("render_global_parameter.png");
        ASSERT_TRUE(p.ok());
        const unsigned char* left = p.at(50, 50);
        const unsigned char* right = p.at(150, 50);
        EXPECT_GT(left[1], 240);  // the material's own value
        EXPECT_LT(left[0], 10);
        EXPECT_LT(left[2], 10);
        for (int ch = 0; ch < 3; ++ch) {
            if (ch == c.channel)
                EXPECT_GT(right[ch], 240);
            else
                EXPECT_LT(right[ch], 10);
        }
    }
}

// A material's int and bool switches are part of its program: each value draws its own branch,
// a switch left unset takes the file's default, and a switch changed later shows at once.
TEST_F(RenderGl, ShaderSwitchesPickTheirBranchPerMaterialAndFollowChanges) {
    open(200, 100);
    SceneTree tree;
    top_camera(tree.root(), 2.0f);
    auto shader = shader_from_code("shaders/test_switch",
                                   "// @render unshaded, fog_disabled\n"
                                   "uniform int look = 0;\n"
                                   "uniform bool dim = false;\n"
                                   "// @fragment\n"
                                   "void fragment() {\n"
                                   "    vec3 c = vec3(0.0, 1.0, 0.0);\n"
                                   "    if (look == 1) c = vec3(1.0, 0.0, 0.0);\n"
                                   "    else if (look == 2) c = vec3(0.0, 0.0, 1.0);\n"
                                   "    if (dim) c *= 0.5;\n"
                                   "    ALBEDO = c;\n"
                                   "}\n");
    auto red = std::make_shared<ShaderMaterial>();
    red->shader = shader;
    red->set_shader_parameter("look", 1);
    auto plain = std::make_shared<ShaderMaterial>();
    plain->shader = shader;
    for (auto [x, m] : {std::pair<float, Ref<ShaderMaterial>>{-1.0f, red}, {1.0f, plain}}) {
        auto* q = tree.root()->add<MeshInstance3D>();
        q->set_mesh(make_plane_mesh(Vec2(2.0f, 2.0f)));
        q->set_material_override(m);
        q->set_position(Vec3(x, 0, 0));
    }
    Picture p = shoot("render_shader_switches.png");
    ASSERT_TRUE(p.ok());
    EXPECT_GT(p.at(50, 50)[0], 240);
    EXPECT_LT(p.at(50, 50)[1], 10);
    EXPECT_GT(p.at(150, 50)[1], 240);  // unset: the default branch
    EXPECT_LT(p.at(150, 50)[0], 10);
    EXPECT_EQ(RenderServer::get().stats().shader_programs, 2);
    red->set_shader_parameter("look", 2);
    red->set_shader_parameter("dim", true);
    p = shoot("render_shader_switches_changed.png");
    ASSERT_TRUE(p.ok());
    EXPECT_LT(p.at(50, 50)[0], 10);
    EXPECT_NEAR(p.at(50, 50)[2], 186, 20);  // half of full blue, in sRGB
    EXPECT_GT(p.at(150, 50)[1], 240);
}

// Two textures a draw meets for the first time are each read from their own unit: uploading the
// second leaves the first where it was bound.
TEST_F(RenderGl, TexturesFirstUsedInOneDrawEachShowTheirOwnPixels) {
    open(100, 100);
    SceneTree tree;
    top_camera(tree.root(), 2.0f);
    auto flat = [](const Color& c) {
        Ref<Image> img = Image::create(4, 4, ImageFormat::RGBA8);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) img->set_pixel(x, y, c);
        return Texture2D::from_image(img);
    };
    auto shader = shader_from_code(
        "shaders/test_two_textures",
        "// @render unshaded, fog_disabled\n"
        "uniform sampler2D first_tex;\n"
        "uniform sampler2D second_tex;\n"
        "// @fragment\n"
        "void fragment() { ALBEDO = texture(first_tex, UV).rgb * 0.5 + texture(second_tex, UV).rgb * 0.5; "
        "}\n");
    auto mat = std::make_shared<ShaderMaterial>();
    mat->shader = shader;
    mat->set_shader_parameter("first_tex", flat(Color(1, 0, 0)));
    mat->set_shader_parameter("second_tex", flat(Color(0, 0, 1)));
    auto* q = tree.root()->add<MeshInstance3D>();
    q->set_mesh(make_plane_mesh(Vec2(4.0f, 4.0f)));
    q->set_material_override(mat);
    const Picture p = shoot("render_two_textures.png");
    ASSERT_TRUE(p.ok());
    EXPECT_GT(p.at(50, 50)[0], 150);  // half red (sRGB of 0.5: 188), not the blue twice
    EXPECT_GT(p.at(50, 50)[2], 150);
}

// A big surface (a terrain, a batched sect) is drawn in patches: a view that sees a corner of it
// draws that corner's triangles in one call, and the picture there is whole.
TEST_F(RenderGl, ABigSurfaceDrawsOnlyThePatchesAViewSees) {
    open(160, 120);
    SceneTree tree;
    Camera3D* cam = top_camera(tree.root(), 400.0f);
    auto mat = std::make_shared<StandardMaterial3D>();
    mat->shading_mode = ShadingMode::Unshaded;
    mat->albedo_color = Color(0, 1, 0, 1);
    Ref<Mesh> ground = make_plane_mesh(Vec2(200.0f, 200.0f), 127, 127);
    const int total = int(ground->surface(0).arrays.triangle_count());
    ASSERT_GE(total, 16384);
    auto* q = tree.root()->add<MeshInstance3D>();
    q->set_mesh(ground);
    q->set_material_override(mat);
    // seen whole: every triangle, one call
    RenderServer::get().draw_frame();
    EXPECT_EQ(RenderServer::get().stats().triangles, total);
    EXPECT_EQ(RenderServer::get().stats().main_draw_calls, 1);
    // low over one corner: a few patches, still one call, and no hole in the picture
    cam->set_position(Vec3(80.0f, 8.0f, 80.0f));
    const Picture p = shoot("render_big_surface_corner.png");
    ASSERT_TRUE(p.ok());
    EXPECT_LT(RenderServer::get().stats().triangles, total / 8);
    EXPECT_GT(RenderServer::get().stats().triangles, 0);
    EXPECT_EQ(RenderServer::get().stats().main_draw_calls, 1);
    for (int y = 5; y < 120; y += 10)
        for (int x = 5; x < 160; x += 10) EXPECT_GT(p.at(x, y)[1], 200) << x << "," << y;
}

// One block of memory handed out again and again: an object made once the renderer has let go of
// another's storage lands at the very same address, as the general allocator often arranges.
struct SameBlock {
    alignas(std::max_align_t) static inline unsigned char bytes[2048];
    static inline bool in_use = false;
};
template <class T>
struct SameBlockAllocator {
    using value_type = T;
    SameBlockAllocator() = default;
    template <class U>
    SameBlockAllocator(const SameBlockAllocator<U>&) {}  // NOLINT
    T* allocate(size_t n) {
        if (SameBlock::in_use || n * sizeof(T) > sizeof SameBlock::bytes) throw std::bad_alloc();
        SameBlock::in_use = true;
        return reinterpret_cast<T*>(SameBlock::bytes);
    }
    void deallocate(T*, size_t) { SameBlock::in_use = false; }
    template <class U>
    bool operator==(const SameBlockAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const SameBlockAllocator<U>&) const {
        return false;
    }
};

TEST_F(RenderGl, AShaderMadeWhereAFreedOneLivedDrawsItsOwnCode) {
    open(32, 32);
    SceneTree tree;
    top_camera(tree.root(), 2.0f);
    auto make_shader = [](const char* rgb) {
        Ref<Shader> s = std::allocate_shared<Shader>(SameBlockAllocator<Shader>());
        s->code =
            std::string("// @render unshaded, fog_disabled\n// @fragment\nvoid fragment() { ALBEDO = vec3(") +
            rgb + "); }\n";
        return s;
    };
    auto mat = std::make_shared<ShaderMaterial>();
    mat->shader = make_shader("1.0, 0.0, 0.0");
    const void* first_address = mat->shader.get();
    auto* q = tree.root()->add<MeshInstance3D>();
    q->set_mesh(make_plane_mesh(Vec2(8.0f, 8.0f)));
    q->set_material_override(mat);
    const Picture red = shoot("render_shader_first.png");
    ASSERT_TRUE(red.ok());
    EXPECT_GT(red.at(16, 16)[0], 240);

    // the first program goes, and once the renderer has dropped what it kept of it, its storage too
    mat->shader.reset();
    for (int i = 0; i < 1000 && SameBlock::in_use; ++i) RenderServer::get().draw_frame();
    ASSERT_FALSE(SameBlock::in_use);
    mat->shader = make_shader("0.0, 1.0, 0.0");
    ASSERT_EQ(static_cast<const void*>(mat->shader.get()), first_address);
    const Picture green = shoot("render_shader_second.png");
    ASSERT_TRUE(green.ok());
    EXPECT_LT(green.at(16, 16)[0], 10);
    EXPECT_GT(green.at(16, 16)[1], 240);
    mat->shader.reset();
}

TEST_F(RenderGl, AMultiMeshFollowsItsMeshToANewOneMadeWhereTheOldOneLived) {
    open(32, 32);
    SceneTree tree;
    top_camera(tree.root(), 2.0f);
    auto unshaded = [](const Color& c) {
        auto m = std::make_shared<StandardMaterial3D>();
        m->shading_mode = ShadingMode::Unshaded;
        m->albedo_color = c;
        return m;
    };
    auto make_mesh = [](const Vec2& size, const Ref<Material>& material) {
        Ref<Mesh> mesh = std::allocate_shared<Mesh>(SameBlockAllocator<Mesh>());
        mesh->add_surface(make_plane_mesh(size)->surface(0).arrays, material);
        return mesh;
    };
    auto mm = std::make_shared<MultiMesh>();
    mm->set_instance_count(1);
    mm->mesh = make_mesh(Vec2(0.2f, 0.2f), unshaded(Color(1, 0, 0)));  // a speck in the middle
    const void* first_address = mm->mesh.get();
    auto* node = tree.root()->add<MultiMeshInstance3D>();
    node->set_multimesh(mm);
    RenderServer::get().draw_frame();

    // hidden, the multimesh lets its mesh go; once the renderer has dropped that mesh's buffers, a
    // new mesh lands in the same storage
    node->set_visible(false);
    mm->mesh.reset();
    for (int i = 0; i < 1000 && SameBlock::in_use; ++i) RenderServer::get().draw_frame();
    ASSERT_FALSE(SameBlock::in_use);
    mm->mesh = make_mesh(Vec2(8.0f, 8.0f), unshaded(Color(0, 1, 0)));  // covers the view
    ASSERT_EQ(static_cast<const void*>(mm->mesh.get()), first_address);
    node->set_visible(true);
    const Picture p = shoot("render_multimesh_new_mesh.png");
    ASSERT_TRUE(p.ok());
    EXPECT_LT(p.at(2, 2)[0], 10);
    EXPECT_GT(p.at(2, 2)[1], 240);
    mm->mesh.reset();
}

TEST_F(RenderGl, ATextureGivenAnotherImageShowsIt) {
    open(32, 32);
    SceneTree tree;
    top_camera(tree.root(), 2.0f);
    auto flat = [](const Color& c) {
        Ref<Image> img = Image::create(4, 4, ImageFormat::RGBA8);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) img->set_pixel(x, y, c);
        return img;
    };
    Ref<Texture2D> tex = Texture2D::from_image(flat(Color(1, 0, 0)));
    auto mat = std::make_shared<StandardMaterial3D>();
    mat->shading_mode = ShadingMode::Unshaded;
    mat->albedo_texture = tex;
    auto* q = tree.root()->add<MeshInstance3D>();
    q->set_mesh(make_plane_mesh(Vec2(8.0f, 8.0f)));
    q->set_material_override(mat);
    const Picture red = shoot("render_texture_first_image.png");
    ASSERT_TRUE(red.ok());
    EXPECT_GT(red.at(16, 16)[0], 240);
    tex->image = flat(Color(0, 1, 0));  // a new image, as new as the old one was
    const Picture green = shoot("render_texture_second_image.png");
    ASSERT_TRUE(green.ok());
    EXPECT_LT(green.at(16, 16)[0], 10);
    EXPECT_GT(green.at(16, 16)[1], 240);
}

// The mipmaps made for a file's image reach down to 1x1 whatever its size: a texture repeated
// hundreds of times across each pixel shows its mean, never the black of an incomplete chain nor
// the flicker of one texel.
TEST_F(RenderGl, AMipmappedTextureSeenFromAfarShowsItsMean) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{64, 64}, Case{6, 3}, Case{1, 5}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        open(32, 32);
        {
            SceneTree tree;
            top_camera(tree.root(), 2.0f);
            Ref<Image> img = Image::create(c.w, c.h, ImageFormat::RGBA8);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    img->set_pixel(x, y, (x + y) % 2 ? Color(1, 0, 0) : Color(0, 0, 1));
            auto mat = std::make_shared<StandardMaterial3D>();
            mat->shading_mode = ShadingMode::Unshaded;
            mat->albedo_texture = Texture2D::from_image(img, true);
            mat->uv1_scale = Vec3(300.0f, 300.0f, 1.0f);
            auto* q = tree.root()->add<MeshInstance3D>();
            q->set_mesh(make_plane_mesh(Vec2(8.0f, 8.0f)));
            q->set_material_override(mat);
            const Picture p = shoot("render_texture_from_afar.png");
            ASSERT_TRUE(p.ok());
            int lo = 255, hi = 0;
            for (int y = 8; y < 24; ++y)
                for (int x = 8; x < 24; ++x) {
                    const unsigned char* px = p.at(x, y);
                    EXPECT_GT(px[0], 40) << x << "," << y;
                    EXPECT_GT(px[2], 40) << x << "," << y;
                    lo = std::min(lo, int(px[0]));
                    hi = std::max(hi, int(px[0]));
                }
            EXPECT_LT(hi - lo, 24);
        }
        TearDown();
    }
}

// A texture asking for anisotropic filtering, stretched a hundred million times along one axis (a
// trim seen edge-on, as a sliver's derivatives are): the frame shows the texture's mean. The
// software rasteriser walks an anisotropic footprint tap by tap with no bound: stretched a million
// times a 64-pixel tile took 13 s on one thread, and this far the walk went wrong and drew black.
TEST_F(RenderGl, AnAnisotropicTextureStretchedAlongOneAxisStillFinishesItsFrame) {
    open(64, 64);
    SceneTree tree;
    top_camera(tree.root(), 2.0f);
    Ref<Image> img = Image::create(64, 64, ImageFormat::RGBA8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) img->set_pixel(x, y, (x + y) % 2 ? Color(1, 0, 0) : Color(0, 0, 1));
    auto mat = std::make_shared<StandardMaterial3D>();
    mat->shading_mode = ShadingMode::Unshaded;
    mat->albedo_texture = Texture2D::from_image(img, true);
    mat->texture_filter = TextureFilter::LinearMipmapAnisotropic;
    mat->uv1_scale = Vec3(1e8f, 1.0f, 1.0f);
    auto* q = tree.root()->add<MeshInstance3D>();
    q->set_mesh(make_plane_mesh(Vec2(8.0f, 8.0f)));
    q->set_material_override(mat);
    const Picture p = shoot("render_anisotropic_stretched.png");
    ASSERT_TRUE(p.ok());
    for (int y = 16; y < 48; y += 8)
        for (int x = 16; x < 48; x += 8) {
            EXPECT_GT(p.at(x, y)[0], 40) << x << "," << y;
            EXPECT_GT(p.at(x, y)[2], 40) << x << "," << y;
        }
}

// A grid emitted per triangle (every corner repeated, as the terrain is) is drawn exactly as the
// same grid given with an index list: the upload shares its repeated corners without changing a
// pixel, and corners that differ in any attribute stay apart.
TEST_F(RenderGl, ATriangleListWithRepeatedCornersDrawsAsItsIndexedTwin) {
    constexpr int N = 24;
    SurfaceArrays indexed;
    for (int z = 0; z <= N; ++z)
        for (int x = 0; x <= N; ++x) {
            const float fx = float(x) / N, fz = float(z) / N;
            indexed.positions.emplace_back(fx * 8.0f - 4.0f, 0.3f * std::sin(fx * 9.0f + fz * 5.0f),
                                           fz * 8.0f - 4.0f);
            indexed.normals.emplace_back(0.0f, 1.0f, 0.0f);
            indexed.uvs.emplace_back(fx, fz);
            indexed.colors.emplace_back(fx, 1.0f - fz, (x + z) % 3 == 0 ? 1.0f : 0.2f, 1.0f);
        }
    for (int z = 0; z < N; ++z)
        for (int x = 0; x < N; ++x) {
            const uint32_t a = uint32_t(z * (N + 1) + x), b = a + 1, c = a + N + 1, d = c + 1;
            for (uint32_t i : {a, c, b, b, c, d}) indexed.indices.push_back(i);
        }
    SurfaceArrays list;
    for (uint32_t i : indexed.indices) {
        list.positions.push_back(indexed.positions[i]);
        list.normals.push_back(indexed.normals[i]);
        list.uvs.push_back(indexed.uvs[i]);
        // one cell's corners get their own colour: those must not be merged with their neighbours'
        const bool odd_cell = list.colors.size() / 6 == 5 * N + 7;
        list.colors.push_back(odd_cell ? Color(1, 1, 1, 1) : indexed.colors[i]);
    }
    Picture shots[2];
    for (int k = 0; k < 2; ++k) {
        open(96, 96);
        {
            SceneTree tree;
            top_camera(tree.root(), 7.0f);
            auto mesh = std::make_shared<Mesh>();
            SurfaceArrays arrays = k == 0 ? list : indexed;
            if (k == 1) {  // the twin carries the odd cell as its own corners, appended
                for (size_t i = 6 * (5 * N + 7); i < 6 * (5 * N + 7) + 6; ++i) {
                    arrays.indices[i] = uint32_t(arrays.positions.size());
                    arrays.positions.push_back(list.positions[i]);
                    arrays.normals.push_back(list.normals[i]);
                    arrays.uvs.push_back(list.uvs[i]);
                    arrays.colors.push_back(list.colors[i]);
                }
            }
            mesh->add_surface(std::move(arrays));
            auto mat = std::make_shared<StandardMaterial3D>();
            mat->shading_mode = ShadingMode::Unshaded;
            mat->vertex_color_use_as_albedo = true;
            auto* mi = tree.root()->add<MeshInstance3D>();
            mi->set_mesh(mesh);
            mi->set_material_override(mat);
            shots[k] = shoot(k == 0 ? "render_grid_list.png" : "render_grid_indexed.png");
        }
        TearDown();
    }
    ASSERT_TRUE(shots[0].ok() && shots[1].ok());
    EXPECT_EQ(shots[0].px, shots[1].px);
}

TEST_F(RenderGl, CanvasDrawsOverTheFrameAndShadersReadTheScreen) {
    open(200, 100);
    SceneTree tree;
    auto env = std::make_shared<Environment>();
    env->background_mode = BackgroundMode::Color;
    env->background_color = Color(1.0f, 1.0f, 1.0f);
    tree.root()->add<WorldEnvironment>()->set_environment(env);
    CanvasList list;
    auto quad = [&](float x0, float y0, float x1, float y1, const Color& c, MaterialId shader) {
        const uint32_t base = uint32_t(list.vertices.size());
        list.vertices.push_back({{x0, y0}, {0, 0}, c});
        list.vertices.push_back({{x1, y0}, {1, 0}, c});
        list.vertices.push_back({{x1, y1}, {1, 1}, c});
        list.vertices.push_back({{x0, y1}, {0, 1}, c});
        CanvasCommand cmd;
        cmd.first_index = uint32_t(list.indices.size());
        cmd.index_count = 6;
        cmd.shader = shader;
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) list.indices.push_back(base + i);
        list.commands.push_back(cmd);
    };
    auto invert = std::make_shared<ShaderMaterial>();
    invert->shader = std::make_shared<Shader>();
    invert->shader->code =
        "// @mode canvas\n// @fragment\n"
        "void fragment() { COLOR = vec4(1.0 - texture(SCREEN_TEXTURE, SCREEN_UV).rgb, 1.0); }\n";
    quad(0, 0, 100, 50, Color(0, 0, 1, 1), MaterialId{});  // blue, top-left quarter
    quad(50, 0, 200, 100, Color(1, 1, 1, 1),
         RenderServer::get().material_for_canvas(invert));  // inverts the right
    RenderServer::get().canvas_submit({list});
    const Picture p = shoot("render_canvas.png");
    ASSERT_TRUE(p.ok());
    const unsigned char* blue = p.at(20, 20);
    EXPECT_LT(blue[0], 10);
    EXPECT_GT(blue[2], 240);
    const unsigned char* inv_blue = p.at(75, 20);  // blue under the inverter: yellow
    EXPECT_GT(inv_blue[0], 240);
    EXPECT_LT(inv_blue[2], 10);
    const unsigned char* inv_white = p.at(150, 75);  // white background under the inverter: black
    EXPECT_LT(inv_white[0] + inv_white[1] + inv_white[2], 30);
    const unsigned char* white = p.at(20, 75);
    EXPECT_GT(white[1], 240);
}

// A canvas rectangle or a mesh whose program cannot be used says so once, with its path, and is
// then drawn without it frame after frame (the vertex colour; magenta on a mesh).
TEST_F(RenderGl, AnUnusableShaderIsReportedOnceNotEveryFrame) {
    struct Case {
        const char* name;
        const char* code;
        bool on_canvas;
        const char* line;
        int red, green, blue;
    };
    const Case cases[] = {
        {"broken_canvas", "// @mode canvas\n// @fragment\nvoid fragment() { COLOR = no_such_value; }\n", true,
         "shaders/broken_canvas: fragment shader does not compile", 0, 0, 255},
        {"spatial_on_canvas", "// @fragment\nvoid fragment() { ALBEDO = vec3(0.0); }\n", true,
         "shaders/spatial_on_canvas: a spatial shader used as canvas", 0, 0, 255},
        {"canvas_on_mesh", "// @mode canvas\n// @fragment\nvoid fragment() { COLOR = vec4(0.0); }\n", false,
         "shaders/canvas_on_mesh: a canvas shader used as spatial", 255, 0, 255},
        // a game's shader (a pack may bring a fixed one) falls back; the renderer carries on
        {"broken_mesh", "// @fragment\nvoid fragment() { ALBEDO = no_such_value; }\n", false,
         "shaders/broken_mesh: fragment shader does not compile", 255, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(32, 32);
        {
            SceneTree tree;
            top_camera(tree.root(), 2.0f);
            auto mat = std::make_shared<ShaderMaterial>();
            mat->shader = std::make_shared<Shader>();
            mat->shader->resource_path = std::string("shaders/") + c.name;
            mat->shader->code = c.code;
            if (c.on_canvas) {
                CanvasList list;
                const Color blue(0, 0, 1, 1);
                list.vertices = {{{0, 0}, {0, 0}, blue},
                                 {{32, 0}, {1, 0}, blue},
                                 {{32, 32}, {1, 1}, blue},
                                 {{0, 32}, {0, 1}, blue}};
                list.indices = {0, 1, 2, 0, 2, 3};
                CanvasCommand cmd;
                cmd.index_count = 6;
                cmd.shader = RenderServer::get().material_for_canvas(mat);
                list.commands.push_back(cmd);
                RenderServer::get().canvas_submit({list});
            } else {
                auto* q = tree.root()->add<MeshInstance3D>();
                q->set_mesh(make_plane_mesh(Vec2(8.0f, 8.0f)));
                q->set_material_override(mat);
            }
            ::testing::internal::CaptureStderr();
            for (int i = 0; i < 4; ++i) RenderServer::get().draw_frame();
            const std::string err = ::testing::internal::GetCapturedStderr();
            int lines = 0;
            for (size_t at = err.find(c.line); at != std::string::npos; at = err.find(c.line, at + 1))
                ++lines;
            EXPECT_EQ(lines, 1) << err;
            EXPECT_EQ(RenderServer::get().broken(), "");
            const Picture p = shoot(std::string("render_unusable_") + c.name + ".png");
            ASSERT_TRUE(p.ok());
            EXPECT_NEAR(p.at(16, 16)[0], c.red, 10);
            EXPECT_NEAR(p.at(16, 16)[1], c.green, 10);
            EXPECT_NEAR(p.at(16, 16)[2], c.blue, 10);
            RenderServer::get().canvas_submit({});
        }
        TearDown();
    }
}

// A 2 m pillar at the origin on wide ground, seen from above, under a sun that shines down and
// towards -x: its shadow falls on x in about [-1.65, -0.5].
struct PillarStage {
    Camera3D* cam = nullptr;
    MeshInstance3D* pillar = nullptr;
    DirectionalLight3D* sun = nullptr;
};
PillarStage pillar_stage(Node* root, float camera_height, float ground_size) {
    PillarStage st;
    st.cam = top_camera(root, camera_height);
    root->add<MeshInstance3D>()->set_mesh(make_plane_mesh(Vec2(ground_size, ground_size)));
    st.pillar = root->add<MeshInstance3D>();
    st.pillar->set_mesh(make_box_mesh(Vec3(1.0f, 2.0f, 1.0f)));
    st.pillar->set_position(Vec3(0, 1, 0));
    st.sun = root->add<DirectionalLight3D>();
    st.sun->set_rotation_degrees(Vec3(-60.0f, 90.0f, 0.0f));
    st.sun->set_shadow_enabled(true);
    return st;
}

TEST_F(RenderGl, ShadowsFallAwayFromTheSun) {
    open(256, 256);
    SceneTree tree;
    const PillarStage st = pillar_stage(tree.root(), 9.0f, 20.0f);
    Camera3D* cam = st.cam;
    DirectionalLight3D* sun = st.sun;
    const struct {
        ShadowMode mode;
        const char* file;
    } modes[] = {{ShadowMode::Orthogonal, "render_shadow_1.png"},
                 {ShadowMode::Parallel2Splits, "render_shadow_2.png"},
                 {ShadowMode::Parallel4Splits, "render_shadow_4.png"}};
    for (const auto& m : modes) {
        sun->set_shadow_mode(m.mode);
        sun->set_shadow_max_distance(40.0f);
        const Picture p = shoot(m.file);
        ASSERT_TRUE(p.ok());
        const Vec2 shade = cam->unproject_position(Vec3(-1.3f, 0, 0));
        const Vec2 lit = cam->unproject_position(Vec3(1.3f, 0, 0));
        const float ls = p.luma(int(shade.x), int(shade.y)), ll = p.luma(int(lit.x), int(lit.y));
        EXPECT_LT(ls, ll * 0.6f) << m.file;
        EXPECT_GT(ll, 60.0f) << m.file;
    }
}

// The single shadow map is kept while its casters keep still: a frame drawn from the kept map
// shows what a fresh map shows, a mover's shadow follows it every frame, and a settled caster
// that moves takes its shadow along at once.
TEST_F(RenderGl, AKeptShadowMapShowsWhatAFreshOneShowsAndFollowsWhatMoves) {
    open(256, 256);
    SceneTree tree;
    const PillarStage st = pillar_stage(tree.root(), 12.0f, 30.0f);
    Camera3D* cam = st.cam;
    MeshInstance3D* pillar = st.pillar;
    auto* walker = tree.root()->add<MeshInstance3D>();
    walker->set_mesh(make_box_mesh(Vec3(1.0f, 2.0f, 1.0f)));
    const Vec3 walker_home(0, 1, -3.5f);
    walker->set_position(walker_home);
    st.sun->set_shadow_mode(ShadowMode::Orthogonal);
    st.sun->set_shadow_max_distance(40.0f);
    auto luma_at = [&](const Picture& p, Vec3 w) {
        const Vec2 s = cam->unproject_position(w);
        return p.luma(int(s.x), int(s.y));
    };

    const Picture fresh = shoot("render_kept_shadow_fresh.png");  // nothing has settled yet
    ASSERT_TRUE(fresh.ok());
    // the walker paces while the pillar stands: the pillar goes into the kept map
    for (int i = 0; i < 45; ++i) {
        walker->set_position(walker_home + Vec3(0.1f * float(i % 10), 0, 0));
        RenderServer::get().draw_frame();
    }
    walker->set_position(walker_home + Vec3(3.0f, 0, 0));
    const Picture away = shoot("render_kept_shadow_walker_away.png");
    EXPECT_GT(luma_at(away, Vec3(-1.3f, 0, -3.5f)), 60.0f);  // the walker's old shadow is gone
    EXPECT_LT(luma_at(away, Vec3(1.7f, 0, -3.5f)), luma_at(away, Vec3(4.4f, 0, -3.5f)) * 0.6f);
    walker->set_position(walker_home);
    const Picture kept = shoot("render_kept_shadow_kept.png");
    const Diff same = compare(kept, fresh);
    EXPECT_LT(same.mean, 0.5);
    EXPECT_LT(same.outliers, 0.002);

    // the settled pillar steps aside: its shadow goes with it in the same frame, and stays right
    // once it has settled again
    pillar->set_position(Vec3(5, 1, 0));
    const Picture moved = shoot("render_kept_shadow_pillar_moved.png");
    EXPECT_GT(luma_at(moved, Vec3(-1.3f, 0, 0)), 60.0f);
    EXPECT_LT(luma_at(moved, Vec3(3.7f, 0, 0)), luma_at(moved, Vec3(6.3f, 0, 0)) * 0.6f);
    for (int i = 0; i < 40; ++i) RenderServer::get().draw_frame();
    const Picture settled = shoot("render_kept_shadow_pillar_settled.png");
    EXPECT_LT(compare(settled, moved).mean, 0.5);
}

TEST_F(RenderGl, GlowBloomsAroundEmissiveParts) {
    open(200, 200);
    SceneTree tree;
    top_camera(tree.root(), 6.0f);
    auto env = std::make_shared<Environment>();
    env->background_mode = BackgroundMode::Color;
    env->background_color = Color(0.05f, 0.05f, 0.05f);
    env->tonemap_mode = ToneMapper::ACES;
    env->glow_blend_mode = GlowBlendMode::Additive;
    tree.root()->add<WorldEnvironment>()->set_environment(env);
    auto hot = std::make_shared<StandardMaterial3D>();
    hot->shading_mode = ShadingMode::Unshaded;
    hot->albedo_color = Color(0, 0, 0);
    hot->emission_enabled = true;
    hot->emission = Color(1.0f, 0.6f, 0.2f);
    hot->emission_energy_multiplier = 6.0f;
    auto* ball = tree.root()->add<MeshInstance3D>();
    ball->set_mesh(make_sphere_mesh(0.5f, 1.0f));
    ball->set_material_override(hot);
    const Picture off = shoot("render_glow_off.png");
    env->glow_enabled = true;  // read live, no push needed
    const Picture on = shoot("render_glow_on.png");
    ASSERT_TRUE(off.ok() && on.ok());
    // a little outside the ball's edge (radius about 24 px here)
    EXPECT_GT(on.luma(100, 100 + 34), off.luma(100, 100 + 34) + 15.0f);
    EXPECT_NEAR(on.luma(100, 100), off.luma(100, 100), 40.0f);
}

// A smooth metal floor with a glowing red block standing on it and a white one beside it, seen
// from low down, in the desktop class: the floor mirrors the red block in front of its foot only
// with the screen reflections on, and the white block's foot darkens only with the occlusion on.
TEST_F(RenderGl, ScreenReflectionsMirrorTheSceneAndOcclusionDarkensCorners) {
    open(320, 200, RendererClass::ForwardClustered);
    ASSERT_TRUE(RenderServer::get().screen_effects().ssao);
    ASSERT_TRUE(RenderServer::get().screen_effects().ssr);
    SceneTree tree;
    auto env = std::make_shared<Environment>();
    env->background_mode = BackgroundMode::Color;
    env->background_color = Color(0.35f, 0.4f, 0.5f);
    env->ambient_light_source = AmbientSource::Color;
    env->ambient_light_color = Color(0.6f, 0.6f, 0.6f);
    tree.root()->add<WorldEnvironment>()->set_environment(env);
    auto* cam = tree.root()->add<Camera3D>();
    cam->set_fov(60.0f);
    cam->set_position(Vec3(0.0f, 1.2f, 6.0f));
    cam->look_at(Vec3(0.0f, 0.6f, 0.0f));
    cam->make_current();
    auto metal = std::make_shared<StandardMaterial3D>();
    metal->albedo_color = Color(0.85f, 0.85f, 0.85f);
    metal->metallic = 1.0f;
    metal->roughness = 0.05f;
    auto* floor = tree.root()->add<MeshInstance3D>();
    floor->set_mesh(make_plane_mesh(Vec2(40.0f, 40.0f)));
    floor->set_material_override(metal);
    auto red = std::make_shared<StandardMaterial3D>();
    red->shading_mode = ShadingMode::Unshaded;
    red->albedo_color = Color(1.0f, 0.05f, 0.05f);
    auto* block = tree.root()->add<MeshInstance3D>();
    block->set_mesh(make_box_mesh(Vec3(1.0f, 1.2f, 1.0f)));
    block->set_position(Vec3(-0.9f, 0.6f, 0.0f));
    block->set_material_override(red);
    auto white = std::make_shared<StandardMaterial3D>();
    white->albedo_color = Color(0.9f, 0.9f, 0.9f);
    auto* matt = tree.root()->add<MeshInstance3D>();
    matt->set_mesh(make_box_mesh(Vec3(1.0f, 1.2f, 1.0f)));
    matt->set_position(Vec3(1.1f, 0.6f, 0.0f));
    matt->set_material_override(white);
    auto* sun = tree.root()->add<DirectionalLight3D>();
    sun->set_rotation_degrees(Vec3(-50.0f, 30.0f, 0.0f));

    env->ssr_enabled = false;
    const Picture plain = shoot("render_ssr_off.png");
    env->ssr_enabled = true;
    const Picture mirrored = shoot("render_ssr_on.png");
    // Drawn smaller (dynamic resolution makes the scene's targets anew), they still show.
    RenderServer::get().set_render_scale(0.5f);
    const Picture mirrored_half = shoot("render_ssr_on_half.png");
    RenderServer::get().set_render_scale(1.0f);
    env->ssr_enabled = false;
    env->ssao_enabled = true;
    const Picture occluded = shoot("render_ssao_on.png");
    ASSERT_TRUE(plain.ok() && mirrored.ok() && mirrored_half.ok() && occluded.ok());

    // The floor just in front of the red block's foot: its mirror image, red, with reflections.
    const Vec2 image = cam->unproject_position(Vec3(-0.9f, 0.0f, 0.75f));
    auto redness = [](const Picture& p, Vec2 at) {
        const unsigned char* c = p.at(int(at.x), int(at.y) + 2);
        return float(c[0]) - 0.5f * float(c[1] + c[2]);
    };
    EXPECT_GT(redness(mirrored, image), redness(plain, image) + 40.0f);
    EXPECT_GT(redness(mirrored_half, image), redness(plain, image) + 40.0f);

    // Open floor far from either block mirrors only the background either way.
    const Vec2 open_floor = cam->unproject_position(Vec3(0.1f, 0.0f, 3.0f));
    EXPECT_NEAR(mirrored.luma(int(open_floor.x), int(open_floor.y)),
                plain.luma(int(open_floor.x), int(open_floor.y)), 12.0f);
    // Where the white block meets the floor (its face towards the camera, just above the floor):
    // darker with occlusion; its top edge, open to the sky, much the same.
    const Vec2 foot = cam->unproject_position(Vec3(1.1f, 0.06f, 0.5f));
    EXPECT_LT(occluded.luma(int(foot.x), int(foot.y)), plain.luma(int(foot.x), int(foot.y)) - 8.0f);
    const Vec2 top = cam->unproject_position(Vec3(1.1f, 1.1f, 0.5f));
    EXPECT_NEAR(occluded.luma(int(top.x), int(top.y)), plain.luma(int(top.x), int(top.y)), 6.0f);

    // A smooth transparent sheet over a matt floor (as the stream lies over its bed) traces its
    // own reflections against the opaque scene: the red block shows in it too.
    env->ssao_enabled = false;
    auto matt_floor = std::make_shared<StandardMaterial3D>();
    matt_floor->albedo_color = Color(0.2f, 0.22f, 0.25f);
    floor->set_material_override(matt_floor);
    auto sheet_mat = std::make_shared<StandardMaterial3D>();
    sheet_mat->transparency = Transparency::Alpha;
    sheet_mat->albedo_color = Color(0.8f, 0.85f, 0.9f, 0.6f);
    sheet_mat->metallic = 1.0f;
    sheet_mat->roughness = 0.05f;
    auto* sheet = tree.root()->add<MeshInstance3D>();
    sheet->set_mesh(make_plane_mesh(Vec2(40.0f, 40.0f)));
    sheet->set_position(Vec3(0.0f, 0.02f, 0.0f));
    sheet->set_material_override(sheet_mat);
    const Picture sheet_plain = shoot("render_ssr_sheet_off.png");
    env->ssr_enabled = true;
    const Picture sheet_mirrored = shoot("render_ssr_sheet_on.png");
    ASSERT_TRUE(sheet_plain.ok() && sheet_mirrored.ok());
    EXPECT_GT(redness(sheet_mirrored, image), redness(sheet_plain, image) + 30.0f);
}

}  // namespace
}  // namespace lx::test
