#pragma once

#include <QtCore/QtGlobal>
#include <QtGui/QFont>

#include <array>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class QRawFont;

#if defined(Q_OS_LINUX) && !defined(Q_OS_ANDROID)
#define QV_WIDTH_BOUNDS_GIVEN true
#else
#define QV_WIDTH_BOUNDS_GIVEN false
#endif

// Bounds on the layout width of texts in one font, found without laying them out, so that a
// column can be sized without the layout of the texts that cannot be its widest.
//
// The bound of a text is the sum of the bounds of its characters, in 1/64 px. In a font that
// has a character, its bound is what the glyphs that it can come to be take on a line at most:
// every glyph that the font's substitutions (GSUB single, alternate, ligature and reverse
// chaining substitution, of the character's glyph or of its mirror image) can make of it,
// each with its advance or the reach of its ink past the origin, whichever is more; times the
// most glyphs that a multiple substitution makes of one; plus, for each glyph, the most that
// the font's positioning can add to an advance (each GPOS single or pair adjustment lookup
// once, and once more for every contextual rule that applies it, and the 'kern' table). A
// ligature's glyph is counted for its first character, whose bound covers it; the others'
// bounds are extra.
//
// Which font draws a character: Qt tries the cell's own font first for every character, and
// takes another font for one that it lacks and, after such a one, maybe for the characters
// that follow. So a text whose characters the cell's font all has is drawn in it alone; in
// any other text every character is given the largest of its bounds in the cell's font and in
// every font of the system that has it and one of the text's characters that the cell's font
// lacks, or the bound of the missing-glyph box where none has it.
//
// There is no bound for a text with a tab (its width depends on where it stands), with
// characters of the scripts whose shaping can split a character into several glyphs (Indic,
// Thai, Khmer, Myanmar and others), or in a font whose tables this does not read: contextual
// substitutions whose glyphs become sequences of sequences, cursive or nested contextual
// positioning, device corrections in a variable font, Apple's own layout tables, letter or
// word spacing. Every text that is laid out anyway is checked against its bound too; a font
// that ever exceeded one would give no bounds from then on.
class WidthBounds
{
public:
    explicit WidthBounds(const QFont &font);
    ~WidthBounds();
    WidthBounds(const WidthBounds &) = delete;
    WidthBounds &operator=(const WidthBounds &) = delete;

    // Whether this build gives bounds at all: where the layout draws every glyph as wide as
    // QRawFont measures it in the font that draws it, which the tests check for Qt's FreeType
    // engines under fontconfig. In the Windows build a character that the cell's font lacks
    // can be laid out wider than QRawFont measures the font that draws it, by an amount that
    // depends on which fonts the run loaded before (U+1F3FD in Symbola at 12 px: 13.8 px laid
    // out, 12 px measured), so there every text is laid out, as Qt's own sizing does.
    static constexpr bool GIVEN = QV_WIDTH_BOUNDS_GIVEN;

    // The bounds of `font`, shared by the fonts of its identity for the rest of the
    // application's life: what is found of the fonts is found once in a run. For the last
    // MAX_FONTS fonts asked for; none where bounds are not GIVEN.
    static constexpr std::size_t MAX_FONTS = 4;
    static std::shared_ptr<WidthBounds> of(const QFont &font);

    // The bound of a text (its UTF-8, which must be well-formed) in whole pixels, rounded up
    // as layout_width rounds; -1 where there is none (always, where bounds are not GIVEN).
    int bound(std::string_view utf8);
    // Whether a text laid out at `width` pixels stays within its bound.
    bool holds_for(std::string_view utf8, int width);
    // False once a text was laid out wider than its bound: no bounds from then on.
    bool holds() const { return holds_; }

    class FontBounds;

private:
    qint64 bound_64ths(std::string_view utf8);
    // Every font of the system (each face once), in the cell font's size and style; made the
    // first time a text needs a font that the cell's font is not.
    const std::vector<std::unique_ptr<FontBounds>> &other_fonts();
    // The indexes in other_fonts() of those that have the code point.
    const std::vector<int> &fonts_having(char32_t code_point);

    // The bounds of the characters of texts that need a certain set of other fonts.
    struct Fallbacks;
    Fallbacks &fallbacks(const std::vector<int> &fonts);

    QFont font_;
    bool holds_ = true;
    std::unique_ptr<FontBounds> own_;
    std::vector<std::unique_ptr<FontBounds>> others_;
    bool others_made_ = false;
    std::unordered_map<char32_t, std::vector<int>> having_;
    std::vector<std::unique_ptr<Fallbacks>> fallbacks_;
    std::vector<char32_t> code_points_;
    std::vector<int> needed_;
    std::vector<unsigned char> marked_;
};
