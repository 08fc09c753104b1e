// Images on the CPU and textures made from them. Images are RGBA8 (or single-channel R8 for glyph
// masks); a texture can carry mipmaps, filtering and repeat settings. PNG files load by resource path
// through the virtual file system, so a mounted pack can replace them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/resources/resource.h"

namespace lx {

enum class ImageFormat : uint8_t { R8, RGBA8 };

class Image : public Resource {
  public:
    int width = 0;
    int height = 0;
    ImageFormat format = ImageFormat::RGBA8;
    std::vector<uint8_t> pixels;  // row-major, top row first

    static Ref<Image> create(int w, int h, ImageFormat fmt);
    // Loads a PNG (or JPEG) through the virtual file system; null (and a logged warning) on failure.
    static Ref<Image> load(const std::string& vpath);
    // Whether loads decode pixels. A run that draws nothing turns it off: loaded images then carry
    // their size and path but no pixels (get_pixel reads transparent black).
    static void set_decode_pixels(bool on);
    static bool decode_pixels();
    // Starts decoding these files on worker threads (the files are read here, on the caller's
    // thread); a later load of one of them takes its result instead of decoding on the spot.
    static void prefetch(const std::vector<std::string>& vpaths);
    int channels() const { return format == ImageFormat::R8 ? 1 : 4; }
    // A file's image, unchanged since it was read, can give its pixels up once they are on the GPU
    // (the renderer calls this after an upload): the file still holds them, so restore_pixels reads
    // them back through the file system when an upload is needed again (an idle texture dropped
    // and drawn anew). A made or edited image keeps its pixels; false then.
    bool release_pixels();
    bool pixels_released() const { return released_; }
    // Reads released pixels back from the file (the one the file system gives now, so a mounted pack's
    // copy); true when the pixels are there.
    bool restore_pixels();
    Color get_pixel(int x, int y) const;
    void set_pixel(int x, int y, const Color& c);

  private:
    static Ref<Image> from_file(int w, int h, std::vector<uint8_t>&& rgba, const std::string& vpath);
    uint64_t file_version_ = UINT64_MAX;  // the version the pixels were read at; none for a made image
    bool released_ = false;
};

enum class TextureFilter : uint8_t { Nearest, Linear, NearestMipmap, LinearMipmap, LinearMipmapAnisotropic };

class Texture2D : public Resource {
  public:
    Ref<Image> image;
    bool mipmaps = true;
    bool repeat = true;
    static Ref<Texture2D> from_image(Ref<Image> img, bool mipmaps = true);
    // Cached per path: two loads of one path share one texture; failures are not cached (a pack
    // mounted later may supply the file). Null and a warning when the file is missing or unreadable.
    static Ref<Texture2D> load(const std::string& vpath);
    // Drops the cache so the next load reads the file again (after a pack is mounted).
    static void clear_cache();
    int width() const { return image ? image->width : 0; }
    int height() const { return image ? image->height : 0; }
};

}  // namespace lx
