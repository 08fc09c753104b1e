/*
 * Compiles a file-local copy of stb_image and decodes image files with it into RGBA pictures the
 * tests can compare.
 */
#include "gl_fixture.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace lx::test {

Picture load_png(const std::string& path) {
    Picture p;
    int n = 0;
    // Forces four channels whatever the file holds, as Picture::at() steps four bytes a pixel.
    unsigned char* data = stbi_load(path.c_str(), &p.w, &p.h, &n, 4);
    if (!data) {
        // ok() tests only the width, so zero marks the failed load.
        p.w = p.h = 0;
        return p;
    }
    p.px.assign(data, data + size_t(p.w) * p.h * 4);
    stbi_image_free(data);
    return p;
}

}  // namespace lx::test
