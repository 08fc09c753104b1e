// Fonts for the UI: a system font chosen by family name through fontconfig, with per-character
// fallback (the other families asked for, then Noto Color Emoji, then whatever fontconfig says covers
// the character), so any text a server sends shows. Glyphs are rasterised by FreeType on demand, at
// any pixel size, into two growing atlases shared by every font: a single-channel one for outlines
// and text, and an RGBA one for colour emoji (scaled from the emoji font's one big strike).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/math.h"
#include "engine/render/rid.h"
#include "engine/resources/resource.h"

namespace lx {

// One rasterised glyph. Pixel units at the size it was made for; pen positions are on the baseline.
struct Glyph {
    float advance = 0.0f;  // pen advance in pixels
    int atlas = 0;         // 0: nothing to draw (space), 1: mask atlas, 2: colour atlas
    int x = 0, y = 0;      // top-left in the atlas, texels
    int w = 0, h = 0;      // bitmap size, texels (= pixels drawn)
    float left = 0.0f;     // from the pen to the bitmap's left edge
    float top = 0.0f;      // from the baseline up to the bitmap's top edge
    bool missing = false;  // no face covers the character: drawn as an empty box
};

// A glyph atlas on the CPU, grown by doubling its height, with the rectangle changed since the last
// upload. Row 0..1 holds a 2x2 white block so untextured shapes can share the text's texture.
class GlyphAtlas {
  public:
    GlyphAtlas(int channels, int width, int height);
    // Reserves w x h texels (1 texel of padding around); false when even the largest atlas is full.
    bool allocate(int w, int h, int& out_x, int& out_y);
    void write(int x, int y, int w, int h, const uint8_t* pixels, int src_pitch);
    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    // Texel centre of the white block, for untextured shapes.
    Vec2 white_texel() const { return Vec2(1.0f, 1.0f); }

    // Upload bookkeeping (UiSystem): the texture made from this atlas and what changed since.
    TextureId texture;
    int texture_w = 0, texture_h = 0;
    bool dirty = false;
    int dirty_y0 = 0, dirty_y1 = 0;  // rows changed since the last upload

    static constexpr int MAX_HEIGHT = 4096;

  private:
    void mark(int y0, int y1);
    int channels_, width_, height_;
    std::vector<uint8_t> pixels_;
    int shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;
};

struct FontFace;

// A font: an ordered chain of faces. Never empty of behaviour: with no face at all every character
// is a missing-glyph box of the right size, so layout still works.
class Font : public Resource {
  public:
    // The first family in `families` that fontconfig really has (the matched family equals the name;
    // the generic names "sans-serif", "serif" and "monospace" take whatever fontconfig picks). The
    // other matching families, then the colour emoji font, follow as fallbacks.
    static Ref<Font> from_families(const std::vector<std::string>& families);
    // A font over one file (face index given), with the same fallbacks after it.
    static Ref<Font> from_file(const std::string& path, int face_index = 0);
    // The default UI font (Noto Sans CJK SC, else sans-serif), made once.
    static Ref<Font> default_font();

    // Family of the first face ("" when none was found).
    const std::string& family() const { return family_; }
    size_t face_count() const { return faces_.size(); }

    // Vertical metrics in pixels at a pixel size (taken from the first face).
    float ascent(int px) const;
    float descent(int px) const;  // positive, below the baseline
    float line_height(int px) const { return ascent(px) + descent(px); }

    // The glyph for a character at a pixel size; outline_px > 0 gives the outline's bitmap instead.
    // The reference stays valid for the life of the font.
    const Glyph& glyph(char32_t cp, int px, int outline_px = 0);

    // Shared atlases (mask, colour).
    static GlyphAtlas& mask_atlas();
    static GlyphAtlas& color_atlas();

    // Internal; use from_families.
    Font() = default;
    ~Font() override;

  private:
    struct Metrics {
        float ascent, descent;
    };
    const Metrics& metrics(int px) const;
    FontFace* face_for(char32_t cp);
    Glyph make_glyph(char32_t cp, int px, int outline_px);

    std::string family_;
    std::vector<FontFace*> faces_;  // owned by the face cache
    std::unordered_map<char32_t, FontFace*> fallback_;
    std::unordered_map<uint64_t, Glyph> glyphs_;
    mutable std::unordered_map<int, Metrics> metrics_;
};

// --- text helpers --------------------------------------------------------------------------------

// UTF-8 to code points; bad bytes become U+FFFD.
std::u32string utf8_decode(const std::string& s);
std::string utf8_encode(const std::u32string& s);
std::string utf8_encode(char32_t cp);

// Characters drawn with no width (variation selectors, joiners).
bool is_zero_width(char32_t cp);
// Characters between which a line may break anywhere (CJK ideographs, kana, full-width forms, emoji).
bool is_cjk_break(char32_t cp);

enum class HAlign { Left, Center, Right };

// One laid-out line: glyph pen x positions in pixels from the line start.
struct TextLine {
    size_t begin = 0, end = 0;  // code point range (end exclusive, trailing spaces kept)
    float width = 0.0f;         // pixels, trailing spaces not counted
};

// Breaks text into lines at a width in pixels (<= 0: only at line breaks). Latin breaks at spaces,
// CJK between any two characters (not before closing punctuation); a word longer than the width is
// cut between characters. A paragraph never ends in one lone character when the line above can
// give it a second one.
std::vector<TextLine> wrap_text(Font& font, const std::u32string& text, int px, float max_width);
// Width in pixels of text[begin, end).
float text_width(Font& font, const std::u32string& text, size_t begin, size_t end, int px);

}  // namespace lx
