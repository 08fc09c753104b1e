// Images decoded with stb_image from bytes read through the virtual file system, and the process-wide
// texture cache (one texture object per path, so materials that name one file share it).
#include "engine/resources/texture.h"

#include <future>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/io/vfs.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace lx {

namespace {

uint8_t to_byte(float v) { return uint8_t(clampv(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Like the shader cache, kept for one mount generation of the file system.
std::unordered_map<std::string, Ref<Texture2D>>& texture_cache() {
    static std::unordered_map<std::string, Ref<Texture2D>> cache;
    static uint64_t generation = 0;
    // Clearing drops only the cache's own references; textures still held by materials live on.
    if (Vfs::instance().mounts_changed_since(generation)) cache.clear();
    return cache;
}

// One file's decoding: pixels (RGBA8) or why there are none.
struct Decoded {
    // Empty pixels are the sign of failure that callers test; error then holds the reason.
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::string error;
};

// Works only on its argument and touches neither cache, so prefetch can run it on worker threads.
// Callers must have checked that the size fits an int, which is what stb_image takes.
Decoded decode(const std::vector<uint8_t>& bytes) {
    Decoded d;
    int comp = 0;
    // The final 4 asks for RGBA whatever the file stores, so comp, the file's own channel count,
    // is not needed.
    stbi_uc* data = stbi_load_from_memory(bytes.data(), int(bytes.size()), &d.width, &d.height, &comp, 4);
    if (!data) {
        d.error = stbi_failure_reason() ? stbi_failure_reason() : "unknown";
        return d;
    }
    d.pixels.assign(data, data + size_t(d.width) * size_t(d.height) * 4);
    stbi_image_free(data);
    return d;
}

bool g_decode_pixels = true;

// Decodes started ahead, by path, for one mount generation (a pack mounted since may replace a file).
std::unordered_map<std::string, std::future<Decoded>>& prefetched() {
    static std::unordered_map<std::string, std::future<Decoded>> pending;
    static uint64_t generation = 0;
    // Destroying a future made by std::async waits for its task, so clearing here can block until
    // running decodes finish.
    if (Vfs::instance().mounts_changed_since(generation)) pending.clear();
    return pending;
}

// "/textures/a.png" and "textures/a.png" name one file.
std::string cache_key(const std::string& vpath) {
    // Only leading slashes are dropped; any other difference in spelling still makes a separate
    // key.
    size_t i = 0;
    while (i < vpath.size() && vpath[i] == '/') ++i;
    return vpath.substr(i);
}

}  // namespace

// The pixels start as zeros, which is transparent black in RGBA8; a 2 x 3 RGBA8 image takes 24
// bytes. If either side is negative, both become 0. file_version_ keeps its default, so
// release_pixels refuses to drop pixels that no file could give back.
Ref<Image> Image::create(int w, int h, ImageFormat fmt) {
    if (w < 0 || h < 0) {
        LX_LOG_WARN("image", "create: negative size %d x %d, making an empty image", w, h);
        w = h = 0;
    }
    auto img = std::make_shared<Image>();
    img->width = w;
    img->height = h;
    img->format = fmt;
    img->pixels.assign(size_t(w) * size_t(h) * size_t(img->channels()), 0);
    return img;
}

void Image::set_decode_pixels(bool on) { g_decode_pixels = on; }

bool Image::decode_pixels() { return g_decode_pixels; }

void Image::prefetch(const std::vector<std::string>& vpaths) {
    if (!g_decode_pixels) return;
    auto& pending = prefetched();
    for (const std::string& vpath : vpaths) {
        const std::string key = cache_key(vpath);
        // A path that is listed twice or still waiting to be collected is not read again.
        if (pending.count(key)) continue;
        std::vector<uint8_t> bytes;
        if (!Vfs::instance().read_bytes(key, bytes) || bytes.empty() || bytes.size() > size_t(INT32_MAX))
            continue;  // the load reports it
        // The task owns its bytes through the moved capture, so it does not depend on this loop's
        // locals. std::launch::async makes it start now instead of when the result is asked for.
        pending.emplace(key, std::async(std::launch::async, [b = std::move(bytes)] { return decode(b); }));
    }
}

// Keeps no cache of its own: a prefetched result serves one load, and a second load of that path
// decodes again. Sharing happens in Texture2D::load.
Ref<Image> Image::load(const std::string& vpath) {
    if (g_decode_pixels) {
        auto& pending = prefetched();
        auto it = pending.find(cache_key(vpath));
        if (it != pending.end()) {
            // Waits for the worker if it is still decoding. A future gives its result only once,
            // so the entry is erased whether or not the decode succeeded.
            Decoded d = it->second.get();
            pending.erase(it);
            if (d.pixels.empty()) {
                LX_LOG_WARN("image", "cannot decode '%s': %s", vpath.c_str(), d.error.c_str());
                return nullptr;
            }
            return from_file(d.width, d.height, std::move(d.pixels), vpath);
        }
    }
    std::vector<uint8_t> bytes;
    if (!Vfs::instance().read_bytes(vpath, bytes)) {
        LX_LOG_WARN("image", "cannot read '%s'", vpath.c_str());
        return nullptr;
    }
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) {
        LX_LOG_WARN("image", "'%s' is empty or too large (%zu bytes)", vpath.c_str(), bytes.size());
        return nullptr;
    }
    if (!g_decode_pixels) {
        // The header alone: the size a drawing run would have, without the decoding.
        int w = 0, h = 0, comp = 0;
        if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp)) {
            LX_LOG_WARN("image", "cannot decode '%s': %s", vpath.c_str(), stbi_failure_reason());
            return nullptr;
        }
        // file_version_ is not set here, and with no pixels there is nothing for release_pixels to
        // give up.
        auto img = std::make_shared<Image>();
        img->width = w;
        img->height = h;
        img->resource_path = vpath;
        return img;
    }
    Decoded d = decode(bytes);
    if (d.pixels.empty()) {
        LX_LOG_WARN("image", "cannot decode '%s': %s", vpath.c_str(), d.error.c_str());
        return nullptr;
    }
    return from_file(d.width, d.height, std::move(d.pixels), vpath);
}

Ref<Image> Image::from_file(int w, int h, std::vector<uint8_t>&& rgba, const std::string& vpath) {
    auto img = std::make_shared<Image>();
    img->width = w;
    img->height = h;
    img->format = ImageFormat::RGBA8;
    img->pixels = std::move(rgba);
    img->resource_path = vpath;
    // Marks the pixels as equal to the file's. Any later changed() moves version() away from this
    // value, and release_pixels then keeps the pixels.
    img->file_version_ = img->version();
    return img;
}

bool Image::release_pixels() {
    if (released_) return true;
    // Pixels may go only if they are unedited, have a path to be read from again, and are present
    // at all.
    if (file_version_ != version() || resource_path.empty() || pixels.empty()) return false;
    // Swapping with an empty vector frees the memory; clear() would keep the capacity.
    std::vector<uint8_t>().swap(pixels);
    released_ = true;
    return true;
}

// On failure released_ stays true, so a later call tries again. changed() is not called on
// success, so the version still matches file_version_ and the pixels can be released once more.
bool Image::restore_pixels() {
    if (!released_) return !pixels.empty();
    std::vector<uint8_t> bytes;
    if (!Vfs::instance().read_bytes(resource_path, bytes) || bytes.empty() ||
        bytes.size() > size_t(INT32_MAX)) {
        LX_LOG_WARN("image", "cannot read '%s' again", resource_path.c_str());
        return false;
    }
    Decoded d = decode(bytes);
    if (d.pixels.empty()) {
        LX_LOG_WARN("image", "cannot decode '%s' again: %s", resource_path.c_str(), d.error.c_str());
        return false;
    }
    // The size is taken again because a pack mounted since may supply a file with other
    // dimensions.
    width = d.width;
    height = d.height;
    pixels = std::move(d.pixels);
    released_ = false;
    return true;
}

Color Image::get_pixel(int x, int y) const {
    // The pixels given up after an upload are a copy of the file's, read back on demand.
    if (released_) const_cast<Image*>(this)->restore_pixels();
    if (x < 0 || y < 0 || x >= width || y >= height) {
        LX_LOG_WARN("image", "get_pixel (%d, %d) outside %d x %d", x, y, width, height);
        return {0, 0, 0, 0};
    }
    // For a 4-wide RGBA8 image, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * size_t(channels());
    // Catches images that have a size but no pixels, such as those loaded with decoding off or
    // whose restore failed.
    if (i + size_t(channels()) > pixels.size()) return {0, 0, 0, 0};
    if (format == ImageFormat::R8) return {pixels[i] / 255.0f, 0.0f, 0.0f, 1.0f};
    return {pixels[i] / 255.0f, pixels[i + 1] / 255.0f, pixels[i + 2] / 255.0f, pixels[i + 3] / 255.0f};
}

void Image::set_pixel(int x, int y, const Color& c) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        LX_LOG_WARN("image", "set_pixel (%d, %d) outside %d x %d", x, y, width, height);
        return;
    }
    // Released pixels must be back before one is overwritten, or the write would have no buffer to
    // go to.
    if (released_) restore_pixels();
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * size_t(channels());
    if (i + size_t(channels()) > pixels.size()) return;
    pixels[i] = to_byte(c.r);
    if (format == ImageFormat::RGBA8) {
        pixels[i + 1] = to_byte(c.g);
        pixels[i + 2] = to_byte(c.b);
        pixels[i + 3] = to_byte(c.a);
    }
    // Tells the renderer to upload again and also stops release_pixels from dropping the edit.
    changed();
}

Ref<Texture2D> Texture2D::from_image(Ref<Image> img, bool mipmaps) {
    if (!img) LX_LOG_WARN("texture", "from_image: no image, the texture stays empty");
    auto tex = std::make_shared<Texture2D>();
    // Must come before the move below, which leaves img null.
    if (img) tex->resource_path = img->resource_path;
    tex->image = std::move(img);
    tex->mipmaps = mipmaps;
    return tex;
}

Ref<Texture2D> Texture2D::load(const std::string& vpath) {
    const std::string key = cache_key(vpath);
    auto& cache = texture_cache();
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // Loading by the key rather than the raw path gives the texture one spelling of its path, the
    // same one prefetch files its results under.
    Ref<Image> img = Image::load(key);
    if (!img) return nullptr;
    Ref<Texture2D> tex = from_image(std::move(img), true);
    tex->resource_path = key;
    cache.emplace(key, tex);
    return tex;
}

void Texture2D::clear_cache() { texture_cache().clear(); }

}  // namespace lx
