/*
 * Lays text out as textured quads for a still-frame item. ItemText::setText drives it: setupFont
 * fills the TextRecord with font, alignment, size and wrap width, and then the narrow or wide
 * entry passes the text to layout. That splits it into words, breaks them into lines and emits the
 * quads, with the record carrying words and lines between the steps. Line fills are fractions of
 * the text's width, and quads lie in a box centred on 0. OneLineWidths separately measures pieces
 * of a single line without building any layout.
 */
#include "ui/TextLayout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "platform/TextCodec.h"
#include "render/FontData.h"
#include "render/RenderCore.h"
#include "script/ScriptEngine.h"
#include "ui/StillFrameItem.h"

namespace {

constexpr std::size_t kSpecLength = 255;
constexpr float kMaxWrapWidth = 1024.0f;
// Lines filled to three quarters or less are not stretched, as the gaps between their words would
// grow too wide.
constexpr float kJustifyFill = 0.75f;
constexpr int kTabSpaces = 8;
// Rounding of a long line's summed fill must not break it.
constexpr float kFitTolerance = 1e-4f;

// The item's "auto" flag: its width follows its text.
constexpr std::uint32_t kAutoWidth = 0x1;

// setupFont stores the index of the matching name as the alignment, so the order must follow the
// TextAlign constants.
const char* const kAlignNames[] = {"left", "right", "center", "align"};

// The characters of the narrow code page's bytes from 0x80 up, taken once
// from the engine's codec (a byte without a character gives 0, which no
// font range holds: it draws the space).
const std::array<char16_t, 128>& narrowHighCodes() {
    static const std::array<char16_t, 128> table = [] {
        std::array<char16_t, 128> codes{};
        for (int i = 0; i < 128; ++i) {
            const char byte = static_cast<char>(0x80 + i);
            std::u16string one;
            if (platform::narrowToWide(std::string_view(&byte, 1), 1251, one) && one.size() == 1) codes[i] = one[0];
        }
        return codes;
    }();
    return table;
}

// Matches an escape written out in the text: backslash, letter and a space, three characters in
// all. Without the space it stays ordinary text, so "\name" does not break a line.
bool narrowForm(const std::u16string& s, std::size_t i, char16_t letter) {
    return i + 2 < s.size() && s[i] == u'\\' && s[i + 1] == letter && s[i + 2] == u' ';
}

// Widths are summed in the font's own units; the scale is applied later, when lines are broken and
// quads made.
void addGlyph(TextWord& word, const FontHeader& font, std::uint32_t code) {
    TextGlyphEntry entry;
    entry.glyph = font.glyphIndex(code);
    const FontGlyph& g = font.glyphs[entry.glyph];
    entry.advance = g.advance;
    entry.inkWidth = g.inkWidth;
    word.glyphs.push_back(entry);
    word.width += g.advance;
}

// Splits the text into words; true when any word shows something.
bool splitWords(TextRecord& text, const std::u16string& s, bool narrow) {
    const FontHeader& font = *text.font;
    // Words of the previous layout keep their glyph lists' memory.
    std::size_t used = 0;
    // The returned reference holds until the next call, because emplace_back may move the words.
    auto next = [&]() -> TextWord& {
        if (used == text.words.size()) text.words.emplace_back();
        TextWord& word = text.words[used++];
        word.flags = narrow ? 0u : TextWordWide;
        word.width = 0.0f;
        word.trailingSpace = false;
        word.glyphs.clear();
        return word;
    };
    bool ink = false;
    std::size_t i = 0;
    const std::size_t n = s.size();
    // Spaces before a word are skipped, so a run of spaces shrinks to the one kept at the end of
    // the word before: "a  b" gives "a " and "b".
    while (i < n) {
        while (i < n && s[i] == u' ') ++i;
        if (i >= n) break;
        TextWord& word = next();
        // A tab becomes a word of eight spaces. It does not count as ink, so a text of tabs alone
        // is still treated as empty. The index moves by 1 for the real character and by 3 for the
        // written form.
        if (narrow && (s[i] == u'\t' || narrowForm(s, i, u't'))) {
            for (int k = 0; k < kTabSpaces; ++k) addGlyph(word, font, u' ');
            word.trailingSpace = true;
            i += s[i] == u'\t' ? 1 : 3;
            continue;
        }
        // A line break is a word of its own, with a flag and no glyphs; breakLines and emitQuads
        // recognise it by the flag.
        if (narrow && (s[i] == u'\n' || narrowForm(s, i, u'n'))) {
            word.flags |= TextWordLineBreak;
            i += s[i] == u'\n' ? 1 : 3;
            continue;
        }
        while (i < n) {
            // Stops in front of the break or tab without consuming it, so the outer loop can make
            // it the next word.
            if (narrow && (s[i] == u'\n' || s[i] == u'\t' || narrowForm(s, i, u'n') || narrowForm(s, i, u't')))
                break;
            const char16_t c = s[i++];
            addGlyph(word, font, c);
            // The space belongs to the word it ends. Its advance separates the words on a line,
            // and the flag lets breakLines take it away at a line's end.
            if (c == u' ') {
                word.trailingSpace = true;
                break;
            }
            ink = true;
        }
    }
    // Cuts off words left from a longer previous text, which would otherwise be laid out again.
    text.words.resize(used);
    return ink;
}

// Drops a word's trailing space; the width it gave back, unscaled.
float dropTrailingSpace(TextWord& word, const FontHeader& font) {
    if (!word.trailingSpace || word.glyphs.empty()) return 0.0f;
    word.glyphs.pop_back();
    word.trailingSpace = false;
    // Takes the space to be glyph 0 of the font, so this is the advance addGlyph had added for it.
    const float advance = font.glyphs[0].advance;
    word.width -= advance;
    return advance;
}

// Fills lines greedily in fractions of the text's width, where 1 is a full line. With scale 0.1, a
// word 6 wide fills 0.6; the next, 5 wide, would make 1.1 and starts a new line.
void breakLines(TextRecord& text) {
    const FontHeader& font = *text.font;
    text.lines.assign(1, TextLine{});
    for (std::size_t k = 0; k < text.words.size(); ++k) {
        TextWord& word = text.words[k];
        if (word.flags & TextWordLineBreak) {
            // The break counts as the first word of the new line, with no width. emitQuads walks
            // the words by these counts, so leaving it out would shift the words that follow.
            text.lines.push_back(TextLine{1, 0.0f});
            continue;
        }
        TextLine& line = text.lines.back();
        // A word that ends the text or its line measures its last glyph by
        // its ink, as the text's width does: text measured without a wrap
        // width then fills its one line exactly.
        const bool ends = k + 1 == text.words.size() || (text.words[k + 1].flags & TextWordLineBreak);
        const float inkFix = ends && !word.glyphs.empty() ? word.glyphs.back().inkWidth - word.glyphs.back().advance
                                                           : 0.0f;
        const float w = (word.width + inkFix) * text.scale;
        if (line.fill + w <= 1.0f + kFitTolerance) {
            ++line.words;
            line.fill += w;
            continue;
        }
        if (line.words > 0) {
            TextWord& previous = text.words[k - 1];
            // The space before a wrap is given back, so right and centre alignment measure the
            // visible end of the line and not an unseen space.
            if (!(previous.flags & TextWordLineBreak)) line.fill -= dropTrailingSpace(previous, font) * text.scale;
            text.lines.push_back(TextLine{1, w});
            continue;
        }
        // Too wide for an empty line: alone there.
        if (k > 0) dropTrailingSpace(word, font);
        line.words = 1;
        line.fill = (word.width + inkFix) * text.scale;
    }
}

void emitQuads(const TextRecord& text, std::vector<TextQuad>& quads, float height) {
    const FontHeader& font = *text.font;
    // The height covers all lines, so the step works out as one part per line: four lines give
    // 0.25.
    const float lineStep = (font.lineHeight + font.lineGap) * text.size / height;
    const float lineSize = font.lineHeight * text.size / height;
    float lineTop = 0.0f;
    std::size_t k = 0;
    for (std::size_t l = 0; l < text.lines.size(); ++l) {
        const TextLine& line = text.lines[l];
        float pen = 0.0f, gap = 0.0f;
        switch (text.align) {
        // A line filled to 0.8 starts at 0.2 when right aligned and at 0.1 when centred.
        case TextAlignRight: pen = 1.0f - line.fill; break;
        case TextAlignCenter: pen = (1.0f - line.fill) * 0.5f; break;
        case TextAlignJustify:
            // The text's last line keeps its natural spacing. A line of three words filled to 0.9
            // gets (1 - 0.9) / 2, so 0.05 extra after a word.
            if (l + 1 < text.lines.size() && line.words > 1 && line.fill > kJustifyFill)
                gap = std::max(0.0f, (1.0f - line.fill) / float(line.words - 1));
            break;
        default: break;
        }
        // Moves the origin from the left edge to the middle, so a full line runs from -0.5 to 0.5.
        pen -= 0.5f;
        const float top = lineTop - 0.5f;
        // k runs on from line to line; the lines' word counts must add up to the word list for the
        // text to stay in step.
        for (std::int32_t w = 0; w < line.words && k < text.words.size(); ++w, ++k) {
            const TextWord& word = text.words[k];
            if (!(word.flags & TextWordLineBreak))
                for (const TextGlyphEntry& entry : word.glyphs) {
                    const FontGlyph& g = font.glyphs[entry.glyph];
                    TextQuad q;
                    q.rect[0] = pen + g.leftOffset * text.scale;
                    q.rect[1] = top;
                    q.rect[2] = pen + font.cellWidth * text.scale;
                    q.rect[3] = top + lineSize;
                    q.texCoords[0] = g.t[0];
                    q.texCoords[1] = g.t[2];
                    q.texCoords[2] = g.t[1];
                    q.texCoords[3] = g.t[3];
                    quads.push_back(q);
                    pen += entry.advance * text.scale;
                }
            pen += gap;
        }
        lineTop += lineStep;
    }
}

bool layout(TextRecord& text, std::vector<TextQuad>& quads, const std::u16string& s, bool narrow, float& height) {
    quads.clear();
    text.lines.clear();
    if (!text.font) return engineLog().error("Font not initialized. Cannot setup text");
    // A text without ink is logged but still succeeds, with no quads and height 0, so setText does
    // not treat it as a failed layout.
    if (!splitWords(text, s, narrow)) {
        text.words.clear();
        if (gameCore.script) gameCore.script->logCallPosition();
        engineLog().error("Try to show EMPTY string (spaces or tabs only)");
        height = 0.0f;
        text.textWidth = 0.0f;
        return true;
    }
    const float wrap = std::min(float(text.wrapWidth), kMaxWrapWidth);
    float total = 0.0f;
    for (std::size_t k = 0; k < text.words.size(); ++k) {
        const TextWord& word = text.words[k];
        total += word.width;
        const bool ends = k + 1 == text.words.size() || (text.words[k + 1].flags & TextWordLineBreak);
        if (ends && !word.glyphs.empty()) total += word.glyphs.back().inkWidth - word.glyphs.back().advance;
    }
    // The text's width in pixels: the wrap width, or the measured text at
    // its size.
    text.textWidth = wrap > 0.0f ? wrap : total * text.size;
    // Cleared before the early returns below, so a caller does not keep a stale height.
    height = 0.0f;
    // Nothing measurable: nothing to draw, and no scale to divide by.
    if (!(text.textWidth > 0.0f) || !std::isfinite(text.textWidth) || !(text.size > 0.0f)) return true;
    // Turns font units into fractions of the width: size 20 over width 200 gives 0.1, so an
    // advance of 0.5 takes 0.05 of the line.
    text.scale = text.size / text.textWidth;
    breakLines(text);
    const FontHeader& font = *text.font;
    // In pixels: three lines with a line height of 1 and a gap of 0.2 at size 20 come to 72.
    height = float(text.lines.size()) * (font.lineHeight + font.lineGap) * text.size;
    // emitQuads divides by the height, so zero, negative and NaN values must stop here.
    if (!(height > 0.0f)) return true;
    // A first guess and not a bound, since one tab character yields eight quads.
    quads.reserve(s.size());
    emitQuads(text, quads, height);
    // A damaged font's measures (advances near zero, offsets near the float
    // range) can scale a text past the float range: it has nothing to draw.
    for (const TextQuad& q : quads)
        if (!std::all_of(std::begin(q.rect), std::end(q.rect), [](float v) { return std::isfinite(v); })) {
            quads.clear();
            height = 0.0f;
            break;
        }
    return true;
}

}  // namespace

namespace TextLayout {

// The spec is a font name with an optional alignment after the first dot, in any letter case:
// "title.center" gives font "title" and centred text. Its result tells whether the font was found,
// and layout checks the stored font again.
bool setupFont(TextRecord& text, FontData& fonts, const char* spec, std::int32_t wrapWidth, float size,
               StillFrameScriptDataItem* item) {
    // A null spec selects "console", whose length is the 7; other specs are cut at kSpecLength
    // characters.
    std::string name(spec ? spec : "console", spec ? std::min(std::strlen(spec), kSpecLength) : 7);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    text.align = TextAlignLeft;
    if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
        const std::string alignName = name.substr(dot + 1);
        text.align = TextAlignInvalid;
        for (std::int32_t i = 0; i < 4; ++i)
            if (alignName == kAlignNames[i]) text.align = i;
        // A dot with nothing after it is not logged. The alignment stays invalid all the same, and
        // emitQuads then starts lines at the left as its default.
        if (text.align == TextAlignInvalid && !alignName.empty())
            engineLog().error("Invalid TEXT_ALIGN map name [%s]", alignName.c_str());
        name.resize(dot);
    }
    Y3FontHandler* font = fonts.acquire(name.c_str());
    text.font = font ? font->header() : nullptr;
    if (!text.font) {
        // A missing font is logged when the caller named one; a failed fallback to "console" shows
        // just in the result.
        if (spec) engineLog().error("Can`t find font [%s]", name.c_str());
    } else if (item) {
        item->image.reset();
        item->image.setSource(*item, name.c_str(), 0);
    }
    text.wrapWidth = wrapWidth;
    text.size = size;
    text.ready = true;
    return text.font != nullptr;
}

// Each byte becomes exactly one code, so positions stay the same. Bytes from 0x80 up go through
// the table: 0xC0 reads entry 64, which is U+0410 in code page 1251. Null gives an empty text.
bool layoutNarrow(TextRecord& text, std::vector<TextQuad>& quads, const char* chars, float& height) {
    std::u16string wide(chars ? std::strlen(chars) : 0, u' ');
    const std::array<char16_t, 128>& high = narrowHighCodes();
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const auto byte = static_cast<unsigned char>(chars[i]);
        wide[i] = byte < 0x80 ? char16_t(byte) : high[byte - 0x80];
    }
    return layout(text, quads, wide, true, height);
}

// Wide text gets no tab or line break handling: such characters go through the font like any
// other, and lines break at the wrap width alone.
bool layoutWide(TextRecord& text, std::vector<TextQuad>& quads, const char16_t* chars, float& height) {
    return layout(text, quads, chars ? std::u16string(chars) : std::u16string(), false, height);
}

// Builds running sums so that width can measure any piece without walking its characters. Without
// a font the arrays stay empty, and width answers 0.
OneLineWidths::OneLineWidths(const TextRecord& text, std::u16string_view chars)
    : chars_(chars), size_(text.font ? text.size : 0.0f) {
    if (!text.font) return;
    const std::size_t n = chars_.size();
    counted_.assign(n + 1, 0.0);
    advance_.resize(n);
    inkFix_.resize(n);
    lastInk_.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const FontGlyph& g = text.font->glyphs[text.font->glyphIndex(chars_[i])];
        advance_[i] = g.advance;
        inkFix_[i] = g.inkWidth - g.advance;
        const bool ink = chars_[i] != u' ';
        // A space counts when it directly follows a letter, as splitWords keeps it. In "a  b" the
        // first space is added and the second is not.
        const bool counts = ink || (i > 0 && chars_[i - 1] != u' ');
        counted_[i + 1] = counted_[i] + (counts ? double(g.advance) : 0.0);
        // One past the last non-space character so far, or 0 for none: for "a  b" the entries run
        // 0, 1, 1, 1, 4.
        lastInk_[i + 1] = ink ? i + 1 : lastInk_[i];
    }
}

float OneLineWidths::width(std::size_t first, std::size_t last) const {
    last = std::min(last, chars_.size());
    // The last test catches a piece of spaces only: its last ink lies at or before the piece's
    // start.
    if (first >= last || counted_.empty() || lastInk_[last] <= first) return 0.0f;
    // In "ab cd" the piece from 2 to 5 sums the space, c and d; the space is then taken off below,
    // as splitWords would skip it at the start.
    double total = counted_[last] - counted_[first];
    // A space the piece starts with adds nothing, though it follows a word
    // of the whole text.
    if (first > 0 && chars_[first] == u' ' && chars_[first - 1] != u' ') total -= advance_[first];
    // The piece's last glyph: its last letter, or the space that follows it.
    const std::size_t ink = lastInk_[last] - 1;
    // splitWords leaves a following space on the last word, so the ink correction has to use that
    // space's glyph to agree with layout.
    const std::size_t end = ink + 1 < last ? ink + 1 : ink;
    total += inkFix_[end];
    return float(total) * size_;
}

}  // namespace TextLayout

// ---- the item's text ----

bool ItemText::setText(StillFrameScriptDataItem& item, const char* narrow, const char16_t* wide,
                       const char* fontName, float newSize) {
    // A size of 0 or less and a null font name keep the values of the previous call, so a caller
    // can change the text alone.
    if (newSize > 0.0f) size = newSize;
    if (fontName) font.assign(fontName, std::min(std::strlen(fontName), std::size_t(127)));
    // The old text is dropped before the pointers are tested, so a call with two nulls also leaves
    // the item without glyphs.
    quads.clear();
    item.textGlyphs = 0;
    if (!narrow && !wide)
        return engineLog().scriptError("Stillframe [%s] can't be set by NULL text ptr", item.name.c_str());
    // Width 0 makes layout measure the text. Otherwise the width of the previous text would become
    // the wrap width of the new one.
    if (item.autoFlags & kAutoWidth) item.width = 0.0f;
    bool laidOut = false;
    if (gameCore.render &&
        TextLayout::setupFont(record, gameCore.render->fonts(), font.empty() ? nullptr : font.c_str(),
                              std::int32_t(std::lround(item.width)), size, &item)) {
        float height = 0.0f;
        // The narrow text wins when both pointers are given.
        laidOut = narrow ? TextLayout::layoutNarrow(record, quads, narrow, height)
                         : TextLayout::layoutWide(record, quads, wide, height);
        if (laidOut) {
            item.height = height;
            // A text without ink has width 0 and leaves the item's width as it is. An item wider
            // than 1024 comes out at 1024, the widest wrap.
            if (record.textWidth > 0.0f) item.width = record.textWidth;
            item.textGlyphs = std::int32_t(quads.size());
        }
    }
    // Reached without a renderer, a font or a layout. setupFont may already have put the font's
    // image on the item, so it is replaced by "ProcWhiteMap"; if that fails too, the text record
    // is freed.
    if (!laidOut) {
        quads.clear();
        item.image.reset();
        if (!item.image.setSource(item, "ProcWhiteMap", 0)) release();
    }
    return laidOut;
}

void ItemText::release() {
    record = TextRecord{};
    quads.clear();
    // clear keeps the reserved memory, so this asks for it to be given back.
    quads.shrink_to_fit();
}
