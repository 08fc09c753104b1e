/*
 * Exercises how images, textures and shaders are found through the virtual file system, decoded
 * and cached. The fixture's tests write real files into a temporary folder mounted as the data
 * root, then load them by relative path, so one call covers path lookup, decoding and sharing. The
 * mounted root and the caches are shared by the whole process, so they are reset after each test;
 * otherwise a name used twice, such as a.png, could return an earlier test's object. The last test
 * works on images in memory and mounts nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/core/log.h"
#include "engine/io/vfs.h"
#include "engine/resources/material.h"
#include "engine/resources/texture.h"
#include "tests/io/zip_writer.h"
#include "tests/support/temp_dir.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

using namespace lx;
using lx_test::write_file;

namespace {

class ResourceFiles : public ::testing::Test {
  protected:
    // The folders must exist before a test writes into them, as the image writer does not create
    // them. Only data is mounted here; fix waits for the tests that replace content.
    void SetUp() override {
        set_log_level(LogLevel::Error);
        std::filesystem::create_directories(dir.path / "data/textures");
        std::filesystem::create_directories(dir.path / "fix/textures");
        ASSERT_TRUE(Vfs::instance().init(dir / "data"));
    }
    void TearDown() override {
        Texture2D::clear_cache();
        Shader::clear_cache();
        Vfs::instance().shutdown();
        set_log_level(LogLevel::Info);
    }
    // A w x h image whose pixel (x, y) is (x*40, y*40, 200, alpha) with `comp` channels.
    void write_png(const std::string& path, int w, int h, int comp, uint8_t alpha = 128) {
        // Rows are packed top first with no padding, which is why the stride passed to the writer
        // is simply w * comp.
        std::vector<uint8_t> px;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The ramp fits a byte up to x or y = 6 (240). A side longer than 7 would wrap, 7
                // * 40 = 280 becoming 24, and break the position check.
                const uint8_t c[4] = {uint8_t(x * 40), uint8_t(y * 40), 200, alpha};
                // Copies only the first comp channels, so with 3 the alpha argument has no effect.
                px.insert(px.end(), c, c + comp);
            }
        ASSERT_NE(stbi_write_png(path.c_str(), w, h, comp, px.data(), w * comp), 0);
    }
    lx_test::TempDir dir;
};

}  // namespace

TEST_F(ResourceFiles, PngLoadsThroughTheFileSystemAsRgba) {
    struct Case {
        const char* file;
        int comp;
        float alpha;
    };
    for (const Case& c : {Case{"rgba.png", 4, 128 / 255.0f}, Case{"rgb.png", 3, 1.0f}}) {
        SCOPED_TRACE(c.file);
        write_png(dir / (std::string("data/textures/") + c.file), 5, 3, c.comp);
        Ref<Image> img = Image::load(std::string("textures/") + c.file);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, 5);
        EXPECT_EQ(img->height, 3);
        EXPECT_EQ(img->format, ImageFormat::RGBA8);
        // Four bytes per pixel even for the RGB file: 60 bytes, not 45.
        EXPECT_EQ(img->pixels.size(), 5u * 3u * 4u);
        // The last pixel holds x = 4 and y = 2, so red is 160 and green 80. If the rows came
        // bottom first, green would read 0.
        const Color p = img->get_pixel(4, 2);  // rows come top first
        EXPECT_NEAR(p.r, 160 / 255.0f, 1e-6f);
        EXPECT_NEAR(p.g, 80 / 255.0f, 1e-6f);
        EXPECT_NEAR(p.b, 200 / 255.0f, 1e-6f);
        EXPECT_NEAR(p.a, c.alpha, 1e-6f);
    }
}

TEST_F(ResourceFiles, PrefetchedImagesMatchDirectLoadsAndARunThatDrawsNothingDecodesNone) {
    for (const char* f : {"a.png", "b.png", "c.png"})
        write_png(dir / (std::string("data/textures/") + f), 7, 5, 4);
    // The list mixes a leading slash and a file that does not exist, and leaves c.png out. The
    // missing entry must not disturb the others, and b.png must load below under its name without
    // the slash.
    Image::prefetch({"textures/a.png", "/textures/b.png", "textures/missing.png"});
    for (const char* f : {"textures/a.png", "textures/b.png", "textures/c.png"}) {
        SCOPED_TRACE(f);
        Ref<Image> got = Image::load(f);  // a and b from their decodes ahead, c on the spot
        ASSERT_TRUE(got);
        EXPECT_EQ(got->width, 7);
        EXPECT_EQ(got->pixels.size(), 7u * 5u * 4u);
        EXPECT_EQ(got->pixels, Image::load("textures/c.png")->pixels);  // the same file's pixels
    }
    set_log_level(LogLevel::Error);
    EXPECT_FALSE(Image::load("textures/missing.png"));
    set_log_level(LogLevel::Info);
    // This switch is static, so it is turned back on before the next assertion: a failing ASSERT
    // returns at once and would leave later tests without pixels.
    Image::set_decode_pixels(false);
    Ref<Image> sized = Image::load("textures/a.png");
    Image::set_decode_pixels(true);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->width, 7);
    EXPECT_EQ(sized->height, 5);
    EXPECT_TRUE(sized->pixels.empty());
    // The coordinates lie inside the image, yet there is no buffer to read, so the result has zero
    // alpha.
    EXPECT_EQ(sized->get_pixel(1, 1).a, 0.0f);
}

TEST_F(ResourceFiles, JpegLoadsToo) {
    std::vector<uint8_t> px(16 * 16 * 3, 0);
    for (size_t i = 0; i < px.size(); i += 3) px[i] = 250;  // flat red
    ASSERT_NE(stbi_write_jpg((dir / "data/textures/red.jpg").c_str(), 16, 16, 3, px.data(), 95), 0);
    Ref<Image> img = Image::load("textures/red.jpg");
    ASSERT_TRUE(img);
    const Color p = img->get_pixel(8, 8);
    // JPEG is lossy, so the colour may drift by about 7 steps of 255. Alpha is exact because the
    // format carries none.
    EXPECT_NEAR(p.r, 250 / 255.0f, 0.03f);
    EXPECT_NEAR(p.g, 0.0f, 0.03f);
    EXPECT_EQ(p.a, 1.0f);
}

TEST_F(ResourceFiles, MissingOrBrokenImagesGiveNull) {
    write_file(dir / "data/textures/broken.png", "not a png at all");
    EXPECT_EQ(Image::load("textures/none.png"), nullptr);
    EXPECT_EQ(Image::load("textures/broken.png"), nullptr);
    EXPECT_EQ(Image::load("../outside.png"), nullptr);
    EXPECT_EQ(Texture2D::load("textures/none.png"), nullptr);
}

TEST_F(ResourceFiles, TexturesAreSharedPerPathUntilTheCacheIsCleared) {
    write_png(dir / "data/textures/a.png", 2, 2, 4);
    Ref<Texture2D> a = Texture2D::load("textures/a.png");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->mipmaps);
    EXPECT_EQ(a->width(), 2);
    // The leading slash does not make a second cache entry; both spellings give the same object.
    EXPECT_EQ(Texture2D::load("/textures/a.png"), a);

    // A hot fix brings a new folder over the old one; clearing the cache picks up its file.
    write_png(dir / "fix/textures/a.png", 4, 1, 4);
    // Changing the root alone leaves cached textures in place, so the next load still returns the
    // old 2-pixel-wide one.
    ASSERT_TRUE(Vfs::instance().init(dir / "fix"));
    EXPECT_EQ(Texture2D::load("textures/a.png"), a);
    Texture2D::clear_cache();
    Ref<Texture2D> b = Texture2D::load("textures/a.png");
    ASSERT_TRUE(b);
    // The old texture is still held by a, so its address cannot be reused and the comparison
    // proves that a new object was made.
    EXPECT_NE(b, a);
    EXPECT_EQ(b->width(), 4);
}

// A null result is not remembered, so the same path succeeds once the file exists, with no cache
// clearing.
TEST_F(ResourceFiles, AFailedTextureLoadIsRetriedLater) {
    EXPECT_EQ(Texture2D::load("textures/late.png"), nullptr);
    write_png(dir / "data/textures/late.png", 1, 1, 4);
    EXPECT_TRUE(Texture2D::load("textures/late.png"));
}

TEST_F(ResourceFiles, ShadersLoadByNameWithOrWithoutSuffixAndAreShared) {
    write_file(dir / "data/shaders/cloud_sea.glsl", "// cloud sea\nvoid main() {}\n");
    Ref<Shader> s = Shader::load("shaders/cloud_sea");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->code, "// cloud sea\nvoid main() {}\n");
    // The stored path drops the suffix and the leading slash, and the aliases below all resolve to
    // that one entry.
    EXPECT_EQ(s->resource_path, "shaders/cloud_sea");
    for (const char* alias : {"shaders/cloud_sea.glsl", "shaders/cloud_sea.gdshader", "/shaders/cloud_sea"})
        EXPECT_EQ(Shader::load(alias), s) << alias;
}

// Unlike a texture, a missing shader yields a non-null object with empty code, and that object is
// cached. The file written later goes unseen until the cache is cleared.
TEST_F(ResourceFiles, AMissingShaderIsEmptyUntilTheCacheIsCleared) {
    Ref<Shader> s = Shader::load("shaders/missing");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->code.empty());
    EXPECT_EQ(Shader::load("shaders/missing"), s);
    write_file(dir / "data/shaders/missing.glsl", "void main() {}");
    Shader::clear_cache();
    EXPECT_EQ(Shader::load("shaders/missing")->code, "void main() {}");
}

// A hot fix mounts its pack and then rebuilds the scene: what the rebuilt scene loads by path must
// come from the pack, while loads between two mounts keep sharing one object.
TEST_F(ResourceFiles, AMountedPackReplacesCachedShadersAndTexturesOnTheNextLoad) {
    write_file(dir / "data/shaders/water.glsl", "// installer water");
    // Sixteen bytes serve both a 2 x 2 and a 4 x 1 RGBA image, so the width alone tells which file
    // was loaded.
    const std::vector<uint8_t> white(4 * 1 * 4, 255);
    ASSERT_NE(stbi_write_png((dir / "data/textures/w.png").c_str(), 2, 2, 4, white.data(), 2 * 4), 0);
    Ref<Shader> old_shader = Shader::load("shaders/water");
    Ref<Texture2D> old_tex = Texture2D::load("textures/w.png");
    ASSERT_TRUE(old_shader && old_tex);

    // The fix folder is not mounted in this test; the PNG goes there only so that its encoded
    // bytes can be read back and packed.
    ASSERT_NE(stbi_write_png((dir / "fix/textures/w.png").c_str(), 4, 1, 4, white.data(), 4 * 4), 0);
    std::ifstream in(dir / "fix/textures/w.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string pack = dir / "hotfix.pck";
    ASSERT_TRUE(lx_test::write_stored_zip(
        pack, {{"shaders/water.glsl", "// hot-fix water"}, {"textures/w.png", png}}));
    // No cache is cleared between the mount and the loads below, so mounting itself must make the
    // cached entries stale.
    ASSERT_TRUE(Vfs::instance().mount_pack(pack));

    Ref<Shader> new_shader = Shader::load("shaders/water");
    Ref<Texture2D> new_tex = Texture2D::load("textures/w.png");
    ASSERT_TRUE(new_shader && new_tex);
    EXPECT_EQ(new_shader->code, "// hot-fix water");
    EXPECT_EQ(new_tex->width(), 4);
    EXPECT_EQ(old_shader->code, "// installer water");  // what already holds the old one keeps it
    EXPECT_EQ(Shader::load("shaders/water.glsl"), new_shader);
    EXPECT_EQ(Texture2D::load("/textures/w.png"), new_tex);
}

TEST(Image, CreateSetAndGetPixels) {
    Ref<Image> img = Image::create(3, 2, ImageFormat::RGBA8);
    ASSERT_EQ(img->pixels.size(), 24u);
    img->set_pixel(2, 1, Color(1.0f, 0.5f, 0.0f, 0.25f));
    const Color c = img->get_pixel(2, 1);
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_NEAR(c.g, 0.5f, 1.0f / 255);
    EXPECT_EQ(c.b, 0.0f);
    EXPECT_NEAR(c.a, 0.25f, 1.0f / 255);
    // Byte offset (1 * 3 + 2) * 4 = 20 is the red channel of the last pixel.
    EXPECT_EQ(img->pixels[(1 * 3 + 2) * 4], 255);

    // R8 keeps one byte per pixel, so pixel (1, 0) is simply byte 1.
    Ref<Image> mask = Image::create(2, 2, ImageFormat::R8);
    ASSERT_EQ(mask->pixels.size(), 4u);
    mask->set_pixel(1, 0, Color(1, 1, 1, 1));
    EXPECT_EQ(mask->pixels[1], 255);

    set_log_level(LogLevel::Error);
    img->set_pixel(3, 0, Color(1, 1, 1));  // outside: ignored
    EXPECT_EQ(img->get_pixel(-1, 0).a, 0.0f);
    set_log_level(LogLevel::Info);
    Ref<Texture2D> t = Texture2D::from_image(img, false);
    // The texture holds the very image it was given, not a copy.
    EXPECT_EQ(t->image, img);
    EXPECT_FALSE(t->mipmaps);
    EXPECT_EQ(t->height(), 2);
}
