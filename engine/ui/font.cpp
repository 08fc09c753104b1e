/*
 * Resolves fonts, rasterises their glyphs into shared atlases and splits text into lines. Family
 * names go through fontconfig, and files through FreeType, to face entries that are opened once
 * and shared by the fonts, each of which holds an ordered list of them. A glyph request picks a
 * covering face, renders at the pixel size, copies the bitmap into the mask or the colour atlas
 * and caches the result in the font. Measuring and wrapping read advances from the same glyphs, so
 * laying text out also fills the atlases. Faces, their current size and the atlases are
 * process-wide state without a lock, so calls must not overlap between threads.
 */
#include "engine/ui/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/core/log.h"

namespace lx {

// ---- faces -----------------------------------------------------------------------------------

struct FontFace {
    FT_Face face = nullptr;
    std::string path;
    int index = 0;
    std::string family;
    bool color = false;   // a bitmap colour font (one or more fixed strikes)
    int strike_ppem = 0;  // pixel size of the selected colour strike
    // Stays -1 until set_px first runs, and for good on colour faces. A size change made elsewhere
    // would leave this stale and make set_px skip a call it needs.
    int current_px = -1;  // size the face is set to
};

namespace {

FT_Library ft_library() {
    // The initialiser runs on the first call only. A failure is kept as null, so later calls do
    // not try again and open_face then opens nothing.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) {
            LX_LOG_ERROR("ui", "FreeType could not start; text will show as boxes");
            l = nullptr;
        }
        return l;
    }();
    return lib;
}

bool fc_ready() {
    static bool ok = FcInit() == FcTrue;
    return ok;
}

// Faces by file and index, opened once for the process.
FontFace* open_face(const std::string& path, int index) {
    // The map owns the faces and nothing is erased from it, so the raw pointers held by fonts and
    // by the other caches stay valid. A failed open is stored as null, which keeps the warning to
    // one per file and index.
    static std::map<std::pair<std::string, int>, std::unique_ptr<FontFace>> cache;
    auto key = std::make_pair(path, index);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.get();
    FontFace* result = nullptr;
    FT_Library lib = ft_library();
    FT_Face face = nullptr;
    if (lib && FT_New_Face(lib, path.c_str(), index, &face) == 0) {
        auto f = std::make_unique<FontFace>();
        f->face = face;
        f->path = path;
        f->index = index;
        f->family = face->family_name ? face->family_name : "";
        // Only a face with fixed strikes and no scalable outlines counts as colour. A scalable
        // colour font takes the ordinary mask path in make_glyph.
        if (FT_HAS_COLOR(face) && face->num_fixed_sizes > 0 && !FT_IS_SCALABLE(face)) {
            f->color = true;
            int best = 0;
            // The tallest strike wins, so that most text sizes shrink the bitmap rather than
            // enlarge it.
            for (int i = 0; i < face->num_fixed_sizes; ++i)
                if (face->available_sizes[i].y_ppem > face->available_sizes[best].y_ppem) best = i;
            FT_Select_Size(face, best);
            // y_ppem is in 26.6 fixed point: 6976 >> 6 gives 109 pixels. If that comes to zero,
            // the strike's height stands in, since make_glyph divides by this value.
            f->strike_ppem = static_cast<int>(face->available_sizes[best].y_ppem >> 6);
            if (f->strike_ppem <= 0) f->strike_ppem = face->available_sizes[best].height;
        }
        result = f.get();
        cache[key] = std::move(f);
    } else {
        LX_LOG_WARN("ui", "cannot open font '%s' (face %d)", path.c_str(), index);
        cache[key] = nullptr;
    }
    return result;
}

bool is_generic_family(const std::string& name) {
    return name == "sans-serif" || name == "serif" || name == "monospace" || name == "sans";
}

// Asks fontconfig for a family; takes the match only when one of its family names is the one asked
// (fontconfig answers every name with something).
FontFace* match_family(const std::string& family) {
    if (!fc_ready()) return nullptr;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!pat) return nullptr;
    // fontconfig needs both substitutions applied to the pattern before it is matched.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    FontFace* face = nullptr;
    if (match) {
        // A generic name is answered with some concrete family, so comparing names would reject a
        // good match. Generic names skip the comparison.
        bool same = is_generic_family(family);
        FcChar8* fam = nullptr;
        // A font can list several family names, such as localised ones, so each is tried until one
        // equals the request exactly, case included.
        for (int i = 0; !same && FcPatternGetString(match, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
            if (family == reinterpret_cast<const char*>(fam)) same = true;
        FcChar8* file = nullptr;
        int index = 0;
        if (same && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            // One file can hold several faces, as a collection does. The index stays 0 if the
            // pattern has none.
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            // The file string belongs to the match pattern, so the face has to be opened before
            // the pattern is destroyed.
            face = open_face(reinterpret_cast<const char*>(file), index);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return face;
}

// Any installed face that covers a character (last resort of the fallback chain).
FontFace* match_char(char32_t cp) {
    // Null results are kept too, so a character that no installed font covers costs one sort of
    // the font list and not one per lookup.
    static std::unordered_map<char32_t, FontFace*> cache;
    auto it = cache.find(cp);
    if (it != cache.end()) return it->second;
    FontFace* face = nullptr;
    if (fc_ready()) {
        FcPattern* pat = FcPatternCreate();
        FcCharSet* cs = FcCharSetCreate();
        FcCharSetAddChar(cs, static_cast<FcChar32>(cp));
        FcPatternAddCharSet(pat, FC_CHARSET, cs);
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult res = FcResultNoMatch;
        // Fonts come back ordered by closeness to the pattern. Coverage is only one part of that
        // closeness, so the loop still checks every candidate's character set.
        FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &res);
        for (int i = 0; set && i < set->nfont && !face; ++i) {
            FcCharSet* have = nullptr;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &have) != FcResultMatch) continue;
            if (!FcCharSetHasChar(have, static_cast<FcChar32>(cp))) continue;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            FontFace* f = open_face(reinterpret_cast<const char*>(file), index);
            // The face's own character map has the last word, because make_glyph finds the glyph
            // through the same call. Index 0 means the face lacks the character.
            if (f && FT_Get_Char_Index(f->face, cp) != 0) face = f;
        }
        if (set) FcFontSetDestroy(set);
        FcCharSetDestroy(cs);
        FcPatternDestroy(pat);
    }
    cache[cp] = face;
    return face;
}

FontFace* emoji_face() {
    // Looked up once. It is null when the family is not installed, because match_family refuses a
    // substitute, and callers must allow for that.
    static FontFace* f = match_family("Noto Color Emoji");
    return f;
}

void set_px(FontFace* f, int px) {
    // A colour face keeps the strike chosen in open_face, and make_glyph scales its bitmap
    // instead. For other faces the comparison avoids setting the same size again.
    if (f->color || f->current_px == px) return;
    FT_Set_Pixel_Sizes(f->face, 0, static_cast<FT_UInt>(px));
    f->current_px = px;
}

void add_fallbacks(Font& font, std::vector<FontFace*>& faces) {
    (void)font;
    // The emoji face goes last, so the requested faces are searched first. The find keeps it from
    // being listed twice when it was asked for by name.
    if (FontFace* e = emoji_face())
        if (std::find(faces.begin(), faces.end(), e) == faces.end()) faces.push_back(e);
}

// Emoji code points that prefer the colour font even when a text face has a plain glyph.
bool prefers_emoji(char32_t cp) {
    // Only the code point itself decides: U+2764 falls in the second range and prefers colour
    // whatever variation selector follows it.
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) || cp == 0x2B50 || cp == 0x2B55;
}

}  // namespace

// ---- atlas -------------------------------------------------------------------------------------

GlyphAtlas::GlyphAtlas(int channels, int width, int height)
    : channels_(channels),
      width_(width),
      height_(height),
      pixels_(static_cast<size_t>(width) * height * channels, 0) {
    // The white block used by untextured shapes sits at the top-left (texels 0..2).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < channels_; ++c)
                pixels_[(static_cast<size_t>(y) * width_ + x) * channels_ + c] = 255;
    // Glyphs start at column 4, which leaves column 3 empty beside the white block. The shelf
    // height of 3 keeps the next shelf below the block.
    shelf_x_ = 4;
    shelf_h_ = 3;
    mark(0, 3);
}

// Keeps a single range of changed rows, y1 exclusive. Changes to rows 0..3 and then 40..60 give
// 0..60, including untouched rows between. The range starts afresh once dirty has been set back to
// false.
void GlyphAtlas::mark(int y0, int y1) {
    if (!dirty) {
        dirty = true;
        dirty_y0 = y0;
        dirty_y1 = y1;
    } else {
        dirty_y0 = std::min(dirty_y0, y0);
        dirty_y1 = std::max(dirty_y1, y1);
    }
}

// Packs rectangles left to right on shelves, each as tall as its tallest entry, and frees nothing.
// One spare column and row keep neighbours apart. At width 1024 with shelf_x_ at 1000, a glyph 30
// wide needs 31 columns and so opens a new shelf below.
bool GlyphAtlas::allocate(int w, int h, int& out_x, int& out_y) {
    const int pw = w + 1, ph = h + 1;
    if (pw > width_) return false;
    if (shelf_x_ + pw > width_) {
        shelf_y_ += shelf_h_;
        shelf_x_ = 0;
        shelf_h_ = 0;
    }
    while (shelf_y_ + ph > height_) {
        // Only the height grows. Rows are stored one after another at a fixed width, so existing
        // pixels keep their x and y, while coordinates normalised by the height change with each
        // doubling.
        if (height_ * 2 > MAX_HEIGHT) return false;
        height_ *= 2;
        pixels_.resize(static_cast<size_t>(width_) * height_ * channels_, 0);
    }
    out_x = shelf_x_;
    out_y = shelf_y_;
    shelf_x_ += pw;
    shelf_h_ = std::max(shelf_h_, ph);
    return true;
}

// The rectangle must be one that allocate returned, as no bounds are checked. src_pitch is the
// distance in bytes between source rows and may be larger than the row copied.
void GlyphAtlas::write(int x, int y, int w, int h, const uint8_t* src, int src_pitch) {
    for (int row = 0; row < h; ++row)
        std::memcpy(&pixels_[(static_cast<size_t>(y + row) * width_ + x) * channels_], src + row * src_pitch,
                    static_cast<size_t>(w) * channels_);
    mark(y, y + h);
}

GlyphAtlas& Font::mask_atlas() {
    static GlyphAtlas a(1, 1024, 512);
    return a;
}

GlyphAtlas& Font::color_atlas() {
    static GlyphAtlas a(4, 1024, 256);
    return a;
}

// ---- font ----------------------------------------------------------------------------------------

Font::~Font() = default;

Ref<Font> Font::from_families(const std::vector<std::string>& families) {
    auto font = std::make_shared<Font>();
    for (const auto& fam : families) {
        FontFace* f = match_family(fam);
        // Two names can resolve to the same face, which is kept once, at its first position. That
        // order is the search order in face_for.
        if (!f || std::find(font->faces_.begin(), font->faces_.end(), f) != font->faces_.end()) continue;
        if (font->faces_.empty()) font->family_ = f->family;
        font->faces_.push_back(f);
    }
    // Only a warning: the font still works, because face_for can go on to any installed face that
    // covers the character.
    if (font->faces_.empty())
        LX_LOG_WARN("ui", "none of the %zu font families asked for is installed; using fallbacks",
                    families.size());
    add_fallbacks(*font, font->faces_);
    return font;
}

Ref<Font> Font::from_file(const std::string& path, int face_index) {
    auto font = std::make_shared<Font>();
    if (FontFace* f = open_face(path, face_index)) {
        font->faces_.push_back(f);
        font->family_ = f->family;
    }
    add_fallbacks(*font, font->faces_);
    return font;
}

Ref<Font> Font::default_font() {
    // The second name is generic, so match_family takes whatever face fontconfig offers for it
    // when the first is not installed.
    static Ref<Font> f = from_families({"Noto Sans CJK SC", "sans-serif"});
    return f;
}

const Font::Metrics& Font::metrics(int px) const {
    auto it = metrics_.find(px);
    if (it != metrics_.end()) return it->second;
    // These estimates hold when the font has no face but colour ones: at 20 px they give an ascent
    // of 17.6 and a descent of 4.8.
    Metrics m{px * 0.88f, px * 0.24f};
    for (FontFace* f : faces_) {
        if (f->color) continue;
        // The size metrics read below are those of the size the shared face is set to now, so the
        // size must be set first.
        set_px(f, px);
        m.ascent = static_cast<float>(f->face->size->metrics.ascender) / 64.0f;
        // FreeType's values are in 1/64 pixel and the descender is negative below the baseline, so
        // it is negated to give a positive depth. The loop stops at the first face that is not
        // colour, so a fallback glyph does not change the line metrics.
        m.descent = static_cast<float>(-f->face->size->metrics.descender) / 64.0f;
        break;
    }
    return metrics_.emplace(px, m).first->second;
}

float Font::ascent(int px) const { return metrics(px).ascent; }

float Font::descent(int px) const { return metrics(px).descent; }

// Searches the emoji face for code points that prefer it, then this font's faces in order, then
// every installed font. The answer is cached per character, null included.
FontFace* Font::face_for(char32_t cp) {
    auto it = fallback_.find(cp);
    if (it != fallback_.end()) return it->second;
    FontFace* found = nullptr;
    if (prefers_emoji(cp)) {
        FontFace* e = emoji_face();
        if (e && FT_Get_Char_Index(e->face, cp) != 0) found = e;
    }
    for (size_t i = 0; !found && i < faces_.size(); ++i)
        if (FT_Get_Char_Index(faces_[i]->face, cp) != 0) found = faces_[i];
    if (!found) found = match_char(cp);
    fallback_[cp] = found;
    return found;
}

const Glyph& Font::glyph(char32_t cp, int px, int outline_px) {
    // Clamping keeps each number inside its own bits of the key, 16 for the size and 8 for the
    // outline. U+0041 at 20 px with outline 2 gives 0x41001402.
    px = std::clamp(px, 1, 512);
    outline_px = std::clamp(outline_px, 0, 64);
    const uint64_t key = (uint64_t(cp) << 24) | (uint64_t(px) << 8) | uint64_t(outline_px);
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    // Whatever make_glyph returns is kept, blank results included, so rendering and its warnings
    // happen once per key.
    return glyphs_.emplace(key, make_glyph(cp, px, outline_px)).first->second;
}

namespace {

// Area-averaged downscale of a premultiplied BGRA bitmap into straight-alpha RGBA.
std::vector<uint8_t> scale_bgra(const FT_Bitmap& bm, int dw, int dh) {
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4, 0);
    const int sw = static_cast<int>(bm.width), sh = static_cast<int>(bm.rows);
    // Source pixels per target pixel. From 136 to 32 wide this is 4.25, so target column 3
    // averages source columns 12 to 16. The max with start + 1 below gives every target pixel at
    // least one source pixel, which keeps n above zero even when enlarging.
    const float fx = static_cast<float>(sw) / dw, fy = static_cast<float>(sh) / dh;
    for (int y = 0; y < dh; ++y) {
        const int y0 = static_cast<int>(y * fy),
                  y1 = std::max(y0 + 1, std::min(sh, static_cast<int>((y + 1) * fy)));
        for (int x = 0; x < dw; ++x) {
            const int x0 = static_cast<int>(x * fx),
                      x1 = std::max(x0 + 1, std::min(sw, static_cast<int>((x + 1) * fx)));
            float acc[4] = {0, 0, 0, 0};
            int n = 0;
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t* row = bm.buffer + sy * bm.pitch;
                for (int sx = x0; sx < x1; ++sx) {
                    const uint8_t* p = row + sx * 4;
                    // FreeType stores the bytes as blue, green, red, alpha. Summing them
                    // premultiplied weights each pixel's colour by its coverage, so transparent
                    // pixels do not darken the edges.
                    acc[0] += p[2];  // r
                    acc[1] += p[1];  // g
                    acc[2] += p[0];  // b
                    acc[3] += p[3];  // a
                    ++n;
                }
            }
            uint8_t* o = &out[(static_cast<size_t>(y) * dw + x) * 4];
            const float a = acc[3] / n;
            if (a > 0.0f) {
                // Dividing by the average alpha undoes the premultiplication: a colour average of
                // 64 under alpha 128 becomes 128. Fully transparent pixels skip this and stay
                // zero, which avoids a division by zero.
                for (int c = 0; c < 3; ++c)
                    o[c] = static_cast<uint8_t>(std::min(255.0f, acc[c] / n * 255.0f / a + 0.5f));
            }
            o[3] = static_cast<uint8_t>(a + 0.5f);
        }
    }
    return out;
}

// Copies an 8-bit grey bitmap (pitch may be negative-free here) into the mask atlas.
bool store_mask(const FT_Bitmap& bm, Glyph& g) {
    // A space has no pixels, which is a success: the glyph keeps its advance and takes no room in
    // the atlas.
    if (bm.width == 0 || bm.rows == 0) return true;
    // The atlas holds one byte per pixel, so bitmaps packed in another way cannot be copied row by
    // row.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    GlyphAtlas& a = Font::mask_atlas();
    if (!a.allocate(static_cast<int>(bm.width), static_cast<int>(bm.rows), g.x, g.y)) {
        LX_LOG_WARN("ui", "glyph atlas full; glyph dropped");
        return false;
    }
    a.write(g.x, g.y, static_cast<int>(bm.width), static_cast<int>(bm.rows), bm.buffer, bm.pitch);
    g.w = static_cast<int>(bm.width);
    g.h = static_cast<int>(bm.rows);
    // Names the atlas that holds the pixels: 1 for the mask, 2 for colour as set in make_glyph. It
    // is set only after the copy has succeeded.
    g.atlas = 1;
    return true;
}

}  // namespace

// Renders one glyph for the cache in glyph(). The advance is filled in before the bitmap steps, so
// a glyph whose rendering or atlas allocation fails still takes up its width in the line.
Glyph Font::make_glyph(char32_t cp, int px, int outline_px) {
    Glyph g;
    // Tested before any face is looked up, so joiners and variation selectors do not turn into
    // missing-character boxes.
    if (is_zero_width(cp)) return g;
    FontFace* f = face_for(cp);
    if (!f) {
        // Nothing covers it: an empty box so the missing character is visible but harmless.
        g.missing = true;
        g.advance = std::round(px * 0.6f);
        return g;
    }
    const FT_UInt gi = FT_Get_Char_Index(f->face, cp);
    if (f->color) {
        if (FT_Load_Glyph(f->face, gi, FT_LOAD_COLOR) != 0) return g;
        FT_GlyphSlot slot = f->face->glyph;
        // Scales the fixed strike to the requested size. With a strike of 109 and px 32 the factor
        // is about 0.294, so a 136x128 bitmap becomes 40x38, and the advance and offsets shrink
        // alike.
        const float s = static_cast<float>(px) / static_cast<float>(std::max(1, f->strike_ppem));
        g.advance = std::round(static_cast<float>(slot->advance.x) / 64.0f * s);
        if (outline_px > 0) return g;  // colour glyphs get no outline
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
        const FT_Bitmap& bm = slot->bitmap;
        // scale_bgra reads four bytes per pixel, so no other format may reach it.
        if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0) return g;
        const int dw = std::max(1, static_cast<int>(std::lround(bm.width * s)));
        const int dh = std::max(1, static_cast<int>(std::lround(bm.rows * s)));
        std::vector<uint8_t> rgba = scale_bgra(bm, dw, dh);
        GlyphAtlas& a = color_atlas();
        if (!a.allocate(dw, dh, g.x, g.y)) {
            LX_LOG_WARN("ui", "colour glyph atlas full; emoji dropped");
            return g;
        }
        a.write(g.x, g.y, dw, dh, rgba.data(), dw * 4);
        g.w = dw;
        g.h = dh;
        g.atlas = 2;
        g.left = std::round(slot->bitmap_left * s);
        // Centre the emoji on the text's ink: scaled strikes sit a little high otherwise.
        g.top = std::round(slot->bitmap_top * s);
        return g;
    }
    // The face is shared between fonts and sizes, so its size may have changed since the last
    // glyph and must be set before loading.
    set_px(f, px);
    if (FT_Load_Glyph(f->face, gi, FT_LOAD_TARGET_LIGHT) != 0) return g;
    FT_GlyphSlot slot = f->face->glyph;
    // Rounded to whole pixels from 1/64 units: 715 / 64 is 11.17 and becomes 11. Text widths are
    // sums of these rounded values.
    g.advance = std::round(static_cast<float>(slot->advance.x) / 64.0f);
    if (outline_px > 0) {
        FT_Glyph glyph = nullptr;
        // Takes a copy out of the slot, since the stroker works on a separate glyph object that
        // this code then has to free.
        if (FT_Get_Glyph(slot, &glyph) != 0) return g;
        FT_Stroker stroker = nullptr;
        FT_Stroker_New(ft_library(), &stroker);
        // The radius is in 1/64 pixel, so an outline of 2 px is passed as 128.
        FT_Stroker_Set(stroker, outline_px * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        // The 0 selects the outer border, so the shape is the letter grown outwards. The 1 frees
        // the original glyph and puts the stroked one in its place.
        FT_Glyph_StrokeBorder(&glyph, stroker, 0, 1);
        FT_Stroker_Done(stroker);
        // On success the glyph pointer is replaced by a bitmap glyph, which is what makes the cast
        // below valid. On failure it still holds the stroked outline, and FT_Done_Glyph frees
        // whichever is there.
        if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
            auto* bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
            if (store_mask(bg->bitmap, g)) {
                // The offsets come from the stroked bitmap and already include its growth, while
                // the advance remains that of the plain glyph. Both versions therefore line up
                // from the same pen position.
                g.left = static_cast<float>(bg->left);
                g.top = static_cast<float>(bg->top);
            }
        }
        FT_Done_Glyph(glyph);
        return g;
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
    // The bitmap belongs to the face's slot and is lost at the next load, so it is copied into the
    // atlas straight away.
    if (store_mask(slot->bitmap, g)) {
        g.left = static_cast<float>(slot->bitmap_left);
        g.top = static_cast<float>(slot->bitmap_top);
    }
    return g;
}

// ---- text helpers --------------------------------------------------------------------------------

std::u32string utf8_decode(const std::string& s) {
    // Well-formed sequences only (no overlong forms, surrogates or values past U+10FFFF), so what
    // comes out always encodes back to valid UTF-8. A bad or cut-short sequence becomes one U+FFFD
    // for its longest valid start, and decoding goes on from the first byte that does not fit.
    std::u32string out;
    // Each code point uses at least one byte, so the byte count is an upper bound and the string
    // does not need to grow.
    out.reserve(s.size());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t len = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        // C0 and C1 are left out because they could only begin overlong forms. They fall to the
        // last branch with stray continuation bytes and F5 upwards, each giving one U+FFFD.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
            if (c == 0xE0)
                lo = 0xA0;  // overlong below U+0800
            else if (c == 0xED)
                hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
            if (c == 0xF0)
                lo = 0x90;  // overlong below U+10000
            else if (c == 0xF4)
                hi = 0x8F;  // past U+10FFFF
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if (cc < lo || cc > hi) break;
            // Only the second byte has a narrowed range; later bytes may be anything from 80 to
            // BF.
            lo = 0x80;
            hi = 0xBF;
            // Each continuation byte adds six bits: E4 BD A0 builds 4, then 0x13D, then U+4F60.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // For E4 BD followed by 'A', k stops at 2: one U+FFFD is written and decoding resumes at
        // the 'A'. A sequence cut off by the end of the string ends up here too.
        if (k < len) {
            out.push_back(0xFFFD);
            i += k;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string utf8_encode(char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;  // not a character UTF-8 can hold
    std::string out;
    if (cp < 0x80)
        out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // The lead byte holds the top four bits and two bytes of six bits follow: U+20AC becomes
        // E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

std::string utf8_encode(const std::u32string& s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) out += utf8_encode(c);
    return out;
}

bool is_zero_width(char32_t cp) {
    // Covers variation selectors, zero-width spaces and joiners, and the byte order mark. The
    // carriage return is included so that CRLF text lays out like text with plain newlines.
    return (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 ||
           cp == 0xFEFF || cp == '\r' || (cp >= 0xE0100 && cp <= 0xE01EF);
}

bool is_cjk_break(char32_t cp) {
    // The ranges also take in emoji, full-width forms and CJK punctuation. Punctuation that must
    // stay with its neighbour is held back afterwards by no_break_before and no_break_after.
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF) ||
           (cp >= 0x20000 && cp <= 0x3FFFF) || (cp >= 0x1F000 && cp <= 0x1FAFF) ||
           (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x3000 && cp <= 0x303F);
}

namespace {

// Never at the start of a line.
bool no_break_before(char32_t cp) {
    static const char32_t closers[] = U"，。、！？；：）】」』》〉”’…·,.!?;:)]}%";
    // The array includes the literal's terminating zero; testing c first keeps U+0000 from
    // matching it.
    for (char32_t c : closers)
        if (c && c == cp) return true;
    // A zero-width character belongs to the one before it, so an emoji is not parted from its
    // variation selector.
    return is_zero_width(cp);
}
// Never at the end of a line.
bool no_break_after(char32_t cp) {
    static const char32_t openers[] = U"（【「『《〈“‘([{";
    for (char32_t c : openers)
        if (c && c == cp) return true;
    return false;
}

}  // namespace

float text_width(Font& font, const std::u32string& text, size_t begin, size_t end, int px) {
    // Adds up advances without kerning. Newlines count for nothing, and an end beyond the text
    // stops at its last character.
    float w = 0.0f;
    for (size_t i = begin; i < end && i < text.size(); ++i)
        if (text[i] != '\n') w += font.glyph(text[i], px).advance;
    return w;
}

// Fills lines greedily, one paragraph at a time, and returns code point ranges that leave out the
// newline itself. Empty text gives one empty line, and text ending in a newline gives an empty
// last line.
std::vector<TextLine> wrap_text(Font& font, const std::u32string& text, int px, float max_width) {
    std::vector<TextLine> lines;
    size_t line_start = 0;
    const size_t n = text.size();
    auto finish = [&](size_t begin, size_t end) {
        TextLine l;
        l.begin = begin;
        l.end = end;
        // Trailing spaces and tabs stay in the line's range but not in its width, which measures
        // only up to the last other character.
        size_t e = end;
        while (e > begin && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
        l.width = text_width(font, text, begin, e, px);
        lines.push_back(l);
    };
    // A paragraph that would end in one lone character takes one more from the line above when a
    // break is allowed there (CJK text wraps anywhere, so this is nearly always possible).
    auto avoid_widow = [&](size_t first_line) {
        // Counting from the paragraph's first line keeps a character from being pulled over a
        // newline.
        if (lines.size() < first_line + 2) return;
        TextLine& last = lines.back();
        TextLine& prev = lines[lines.size() - 2];
        auto visible = [&](size_t b, size_t e) {
            size_t count = 0;
            for (size_t i = b; i < e; ++i)
                if (text[i] != ' ' && text[i] != '\t' && !is_zero_width(text[i])) ++count;
            return count;
        };
        // With room for five characters, six CJK characters wrap as 5 + 1 and are rearranged to 4
        // + 2. The line above needs at least three visible ones so that it keeps two.
        if (prev.end != last.begin || visible(last.begin, last.end) != 1 || visible(prev.begin, prev.end) < 3)
            return;
        const size_t k = prev.end - 1;
        const char32_t a = text[k - 1], b = text[k];
        // A space on either side means the lines part between words, and moving a letter would
        // split one. A zero-width character must not be parted from its base.
        if (a == ' ' || b == ' ' || is_zero_width(b) || !(is_cjk_break(a) || is_cjk_break(b))) return;
        if (no_break_before(b) || no_break_after(a)) return;
        if (text_width(font, text, k, last.end, px) > max_width + 0.01f) return;
        // prev and last refer to elements about to be removed, so their bounds are copied before
        // the pops.
        const size_t prev_begin = prev.begin, last_end = last.end;
        lines.pop_back();
        lines.pop_back();
        finish(prev_begin, k);
        finish(k, last_end);
    };
    while (true) {
        // One paragraph: [line_start, para_end).
        size_t para_end = line_start;
        while (para_end < n && text[para_end] != '\n') ++para_end;
        // Without a positive width there is no wrapping, and each paragraph becomes one line.
        if (max_width <= 0.0f) {
            finish(line_start, para_end);
        } else {
            const size_t first_line = lines.size();
            size_t begin = line_start;
            while (true) {
                float w = 0.0f;
                size_t last_break = std::u32string::npos;  // break position (start of next line)
                size_t j = begin;
                bool overflow = false;
                for (; j < para_end; ++j) {
                    const char32_t c = text[j];
                    if (j > begin) {
                        const char32_t prev = text[j - 1];
                        bool can = false;
                        if (prev == ' ' || prev == '\t')
                            can = c != ' ' && c != '\t';
                        else if ((is_cjk_break(prev) || is_cjk_break(c)) && c != ' ')
                            can = true;
                        if (can && (no_break_before(c) || no_break_after(prev))) can = false;
                        // Remembers the latest allowed break. After spaces that is the next
                        // visible character, so the spaces stay at the end of the line above.
                        if (can) last_break = j;
                    }
                    const float adv = font.glyph(c, px).advance;
                    // Spaces and tabs may run past the edge without causing a break. Requiring j >
                    // begin puts at least one character on each line, so the loop advances even
                    // when a single glyph is wider than the limit. The 0.01 absorbs rounding in
                    // the sum.
                    if (w + adv > max_width + 0.01f && c != ' ' && c != '\t' && j > begin) {
                        overflow = true;
                        break;
                    }
                    w += adv;
                }
                if (!overflow) {
                    finish(begin, para_end);
                    break;
                }
                // With room for eight equal characters, "hello world" overflows at index 8 and is
                // cut at 6, before "world". A word with no allowed break is cut where it
                // overflows.
                size_t cut = (last_break != std::u32string::npos && last_break > begin) ? last_break : j;
                finish(begin, cut);
                begin = cut;
                while (begin < para_end && text[begin] == ' ') ++begin;
                if (begin >= para_end) break;
            }
            avoid_widow(first_line);
        }
        if (para_end >= n) break;
        line_start = para_end + 1;
    }
    return lines;
}

}  // namespace lx
