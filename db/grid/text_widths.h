#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>
#include <QtCore/QtGlobal>
#include <QtGui/QFont>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The natural width of a text as the common style measures an item's text (one QTextLayout,
// no wrapping), in Qt's fixed-point units of 1/64 pixel, exactly as the layout has it.
qint64 layout_width_64ths(const QString &text, const QFont &font);

// The same in whole pixels, rounded up as the style rounds it.
int layout_width(const QString &text, const QFont &font);

// What tells fonts apart for the layout: fonts of the same identity lay out every text alike.
// The advance of a few characters in the font's metrics tells apart fonts that describe alike
// but come out of another resolution.
struct FontIdentity
{
    explicit FontIdentity(const QFont &font);
    bool operator==(const FontIdentity &) const = default;

    QString description;
    QStringList families;
    bool kerning;
    QFont::HintingPreference hinting;
    qreal advance;
};

// Layout widths of texts that were laid out before, in whole pixels as layout_width gives
// them, by font and text (its UTF-8), for the fills of the grids that share them: a text laid
// out once in a font need not be laid out again in it, in a re-run or a browse of the same
// table. The texts and widths take at most MAX_BYTES, counted as the bytes of each text and
// ENTRY_BYTES for everything else of its entry: the widths are kept in two generations of
// half that each, and when the newer is full the older goes (a width found in the older moves
// to the newer).
class KeptWidths
{
public:
    static constexpr std::size_t MAX_BYTES = std::size_t(16) << 20;
    static constexpr std::size_t ENTRY_BYTES = 64;

    // A small number for the font, the same for every font of the same identity.
    int font_number(const QFont &font);

    // What is kept of a text in a font: its layout width, or for a text that was not laid out
    // the bound on its width (WidthBounds); UNKNOWN for either when it is not known, NONE as
    // the bound of a text that has none.
    static constexpr int UNKNOWN = -1;
    static constexpr int NONE = -2;
    struct Kept
    {
        int width = UNKNOWN;
        int bound = UNKNOWN;
    };
    // What is kept of the text in the font of that number (all UNKNOWN for a text not kept).
    Kept find(int font, std::string_view utf8);
    void keep_width(int font, std::string_view utf8, int width);
    void keep_bound(int font, std::string_view utf8, int bound);

    // The bytes held, as counted against MAX_BYTES, and the texts.
    std::size_t bytes() const { return newer_.bytes + older_.bytes; }
    std::size_t texts() const { return newer_.widths.size() + older_.widths.size(); }

private:
    struct Generation
    {
        std::unordered_map<std::string, Kept> widths;
        std::size_t bytes = 0;
    };
    const std::string &key(int font, std::string_view utf8);
    // The newer generation's entry of the key, moved there from the older one or made.
    Kept *entry(const std::string &key);

    Generation newer_;
    Generation older_;
    std::vector<FontIdentity> fonts_;
    std::string key_;
};

// Layout widths of numeric texts (ids, counts, prices, dates, times: only the characters of
// CHARACTERS), found by adding up per-character advances in the layout's own fixed-point units
// and the last character's overhang, which is what the layout of such a text adds up when the
// font shapes these characters without regard to their neighbours (no kerning, ligatures or
// contextual forms between them). A font is only given the sum after a check that proves it
// equal to the layout's width, to the 1/64 pixel, for every text of one to three of these
// characters and for longer ones; a font that fails, or that has no glyph of its own for one
// of them, gives no width, and its texts are to be laid out.
class NumericTextWidths
{
public:
    // Digits and the signs of numbers, dates and times. No white space, nothing that is not
    // of the Common script, nothing outside ASCII (no bidirectional text), so that a text of
    // them is one item of the layout.
    static constexpr QStringView CHARACTERS = u"0123456789.-:";
    // Longer texts are left to the layout, so that the sums stay far from the layout's limits.
    static constexpr qsizetype MAX_LENGTH = 1024;

    // Checks `font` (a few thousand layouts).
    explicit NumericTextWidths(const QFont &font);

    // The widths for `font`, checked once for each font in the process.
    static const NumericTextWidths &of(const QFont &font);

    // True when `text` is made only of CHARACTERS, with one to MAX_LENGTH of them.
    static bool covers(QStringView text);
    static bool covers(std::string_view text);

    // Whether the font passed the check.
    bool holds() const { return holds_; }

    // layout_width_64ths(text, font), or -1 when the font did not pass or `text` is not
    // covered.
    qint64 width_64ths(QStringView text) const;
    qint64 width_64ths(std::string_view text) const;

    // layout_width(text, font), or -1 as width_64ths.
    template<class Text> int width(Text text) const
    {
        const qint64 width = width_64ths(text);
        return width < 0 ? -1 : int((width + 63) / 64);
    }

private:
    bool check(const QFont &font);
    template<class Text> qint64 width_64ths_unchecked(Text text) const;

    // By character; -1 for the characters outside CHARACTERS.
    std::array<qint32, 128> advance_ {};
    std::array<qint32, 128> overhang_ {};
    bool holds_ = false;
};
