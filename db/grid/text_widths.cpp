/*
 * Measures texts by laying them out with QTextLayout, and offers two ways round repeating that
 * work. NumericTextWidths adds up per-character advances, but only for a font whose sums check has
 * compared with real layouts; KeptWidths remembers widths and bounds by font and text within a
 * fixed budget of bytes. Both tell fonts apart by FontIdentity. Widths stay whole numbers of 1/64
 * px until the final rounding up to pixels, so sums and layouts can be compared for equality.
 */
#include "db/grid/text_widths.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The width that Qt's item views lay a text out in for a size hint: no wrapping, and as wide
// as its fixed-point numbers go.
constexpr int UNBOUNDED_LINE_WIDTH = 8388607;

// Bounds on one character's terms that keep a sum of MAX_LENGTH of them far below the widths
// at which the layout breaks a line of its own accord.
constexpr qint32 MAX_TERM = 1 << 18;

struct LineWidths
{
    qint64 advance = 0; // the glyphs' advances
    qint64 natural = 0; // and the last glyph's overhang
};

// The product is already whole, so rounding only converts it: 7.25 px gives 464.
qint64 to_64ths(qreal width)
{
    return qint64(std::llround(width * 64));
}

// The widest line's widths. Qt keeps them in 1/64 px, which a qreal holds exactly.
LineWidths line_widths(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    QTextOption text_option;
    text_option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(text_option);
    LineWidths widths;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(UNBOUNDED_LINE_WIDTH);
        const qint64 natural = to_64ths(line.naturalTextWidth());
        // Both widths come from the same line, so that their difference is that line's overhang.
        // An empty text leaves both at 0.
        if (natural > widths.natural)
            widths = {to_64ths(line.horizontalAdvance()), natural};
    }
    layout.endLayout();
    return widths;
}

constexpr std::array<bool, 128> covered_characters()
{
    std::array<bool, 128> covered {};
    for (qsizetype i = 0; i < NumericTextWidths::CHARACTERS.size(); ++i)
        covered[NumericTextWidths::CHARACTERS[i].unicode()] = true;
    return covered;
}

constexpr std::array<bool, 128> COVERED = covered_characters();

// Texts longer than three characters that the check also compares: the shapes of real
// numbers, runs of one character, and a long text in which every character follows every
// other.
QStringList long_probes()
{
    QStringList probes = {"2024-02-29",        "12:34:56.789", "-9876543210.0123456789",
                          "0000000000000000",  "1111111111",   "---------",
                          "1-2-3-4-5-6-7-8-9", "...:::---",    "-0.5"};
    const QString all = NumericTextWidths::CHARACTERS.toString();
    probes.append(all);
    QString reversed = all;
    std::reverse(reversed.begin(), reversed.end());
    probes.append(reversed);
    // Goes round the characters in steps of 1 to n - 1; step 2 begins "02468.:1". As n is 13, a
    // prime, each step visits every character once, and the 156 characters hold every ordered pair
    // of different ones. With a character count that is not prime, some steps would miss
    // characters.
    QString mixed;
    const qsizetype n = all.size();
    for (qsizetype step = 1; step < n; ++step) {
        for (qsizetype i = 0; i < n; ++i)
            mixed.append(all.at((i * step) % n));
    }
    probes.append(mixed);
    return probes;
}

} // namespace

qint64 layout_width_64ths(const QString &text, const QFont &font)
{
    return line_widths(text, font).natural;
}

int layout_width(const QString &text, const QFont &font)
{
    // Rounds up: 464 (7.25 px) gives 527 / 64 = 8, while 448 (exactly 7 px) stays 7.
    return int((layout_width_64ths(text, font) + 63) / 64);
}

NumericTextWidths::NumericTextWidths(const QFont &font)
{
    // Must come before check, which already reads these tables through width_64ths_unchecked; -1
    // marks a character without a measured width.
    advance_.fill(-1);
    overhang_.fill(-1);
    holds_ = check(font);
}

bool NumericTextWidths::check(const QFont &font)
{
    // The font's own glyphs: a character that another font would stand in for is not shaped
    // with the rest.
    const QRawFont raw = QRawFont::fromFont(font);
    for (const QChar c : CHARACTERS) {
        if (!raw.isValid() || !raw.supportsCharacter(c))
            return false;
    }
    for (const QChar c : CHARACTERS) {
        const LineWidths widths = line_widths(QString(c), font);
        const qint64 overhang = widths.natural - widths.advance;
        // Below MAX_TERM each advance is under 4096 px, so MAX_LENGTH of them stay under 4194304
        // px, about half of UNBOUNDED_LINE_WIDTH.
        if (widths.advance < 0 || widths.advance >= MAX_TERM || overhang < 0
            || overhang >= MAX_TERM)
            return false;
        advance_[c.unicode()] = qint32(widths.advance);
        overhang_[c.unicode()] = qint32(overhang);
    }
    const qsizetype n = CHARACTERS.size();
    QString text;
    for (qsizetype a = 0; a < n; ++a) {
        // An index of -1 stands for no character at that place. A third without a second is
        // skipped, as it would only repeat the two-character texts; that leaves 13 + 169 + 2197
        // texts, in which kerning or joining between neighbours shows up as a difference.
        for (qsizetype b = -1; b < n; ++b) {
            for (qsizetype c = -1; c < n; ++c) {
                if (b < 0 && c >= 0)
                    continue;
                text.clear();
                text.append(CHARACTERS.at(a));
                if (b >= 0)
                    text.append(CHARACTERS.at(b));
                if (c >= 0)
                    text.append(CHARACTERS.at(c));
                if (layout_width_64ths(text, font) != width_64ths_unchecked(text))
                    return false;
            }
        }
    }
    for (const QString &probe : long_probes()) {
        if (layout_width_64ths(probe, font) != width_64ths_unchecked(probe))
            return false;
    }
    return true;
}

FontIdentity::FontIdentity(const QFont &font)
    : description(font.toString()), families(font.families()), kerning(font.kerning()),
      hinting(font.hintingPreference()),
      advance(QFontMetricsF(font).horizontalAdvance(NumericTextWidths::CHARACTERS.toString()))
{ }

// Searches the fonts checked so far and runs the costly check only for a new identity. The
// returned reference outlives growth of the list, because each entry owns its widths through a
// pointer, but ends when its entry is dropped: do not hold it across calls for other fonts.
const NumericTextWidths &NumericTextWidths::of(const QFont &font)
{
    struct Entry
    {
        FontIdentity font;
        std::unique_ptr<NumericTextWidths> widths;
    };
    static std::vector<Entry> checked;
    constexpr std::size_t MAX_FONTS = 32;

    const FontIdentity identity(font);
    for (const Entry &entry : checked) {
        if (entry.font == identity)
            return *entry.widths;
    }
    // Drops the font that was checked first, however recently it was used.
    if (checked.size() == MAX_FONTS)
        checked.erase(checked.begin());
    checked.push_back({identity, std::make_unique<NumericTextWidths>(font)});
    return *checked.back().widths;
}

namespace {

unsigned code_of(QChar c)
{
    return c.unicode();
}

// Goes through unsigned char so that a byte of a multi-byte UTF-8 character, such as 0xC3, gives
// 195, which lies outside the 128-entry tables.
unsigned code_of(char c)
{
    return static_cast<unsigned char>(c);
}

template<class Text> bool covers_text(Text text)
{
    // An empty text has no last character to take the overhang from.
    if (text.empty() || qsizetype(text.size()) > NumericTextWidths::MAX_LENGTH)
        return false;
    for (const auto c : text) {
        if (code_of(c) >= COVERED.size() || !COVERED[code_of(c)])
            return false;
    }
    return true;
}

} // namespace

bool NumericTextWidths::covers(QStringView text)
{
    return covers_text(text);
}

bool NumericTextWidths::covers(std::string_view text)
{
    return covers_text(text);
}

qint64 NumericTextWidths::width_64ths(QStringView text) const
{
    if (!holds_ || text.isEmpty() || text.size() > MAX_LENGTH)
        return -1;
    return width_64ths_unchecked(text);
}

qint64 NumericTextWidths::width_64ths(std::string_view text) const
{
    if (!holds_ || text.empty() || qsizetype(text.size()) > MAX_LENGTH)
        return -1;
    return width_64ths_unchecked(text);
}

// Leaves out the holds_ test because check calls it before holds_ is set; the text must not be
// empty. If "1.5" has advances 448, 192 and 448 and its "5" an overhang of 16, the result is 1104,
// or 17.25 px, which width rounds to 18.
template<class Text> qint64 NumericTextWidths::width_64ths_unchecked(Text text) const
{
    qint64 sum = 0;
    for (const auto c : text) {
        const unsigned u = code_of(c);
        if (u >= advance_.size() || advance_[u] < 0)
            return -1;
        sum += advance_[u];
    }
    return sum + overhang_[code_of(text.back())];
}

int KeptWidths::font_number(const QFont &font)
{
    // Fonts are told apart by a byte of each key.
    constexpr std::size_t MAX_FONTS = 255;
    const FontIdentity identity(font);
    for (std::size_t i = 0; i < fonts_.size(); ++i) {
        if (fonts_[i] == identity)
            return int(i);
    }
    // Numbers are indexes into fonts_, so starting again from 0 would match old keys to the wrong
    // fonts; the widths therefore go too. Numbers given out earlier are void after this.
    if (fonts_.size() == MAX_FONTS) {
        fonts_.clear();
        newer_ = {};
        older_ = {};
    }
    fonts_.push_back(identity);
    return int(fonts_.size() - 1);
}

// The result is the shared key_, overwritten by the next call. The font takes exactly one byte in
// front, so keys of different fonts cannot coincide.
const std::string &KeptWidths::key(int font, std::string_view utf8)
{
    key_.assign(1, char(font));
    key_.append(utf8);
    return key_;
}

KeptWidths::Kept KeptWidths::find(int font, std::string_view utf8)
{
    const std::string &text = key(font, utf8);
    if (const auto it = newer_.widths.find(text); it != newer_.widths.end())
        return it->second;
    // Checked first because entry would make a new entry for a text that is not kept.
    if (older_.widths.find(text) == older_.widths.end())
        return {};
    // Found again: kept as if it were new.
    const Kept *moved = entry(text);
    return moved != nullptr ? *moved : Kept {};
}

void KeptWidths::keep_width(int font, std::string_view utf8, int width)
{
    if (Kept *kept = entry(key(font, utf8)))
        kept->width = width;
}

void KeptWidths::keep_bound(int font, std::string_view utf8, int bound)
{
    if (Kept *kept = entry(key(font, utf8)))
        kept->bound = bound;
}

// Gives null for a key too big for one generation, and then the keep methods store nothing.
// Otherwise the pointer is meant for immediate use, as a later call may drop the generation it
// points into.
KeptWidths::Kept *KeptWidths::entry(const std::string &key)
{
    if (const auto it = newer_.widths.find(key); it != newer_.widths.end())
        return &it->second;
    const std::size_t bytes = key.size() + ENTRY_BYTES;
    if (bytes > MAX_BYTES / 2)
        return nullptr;
    // Copied before the generations change places below, since that step discards older_ and the
    // values with it.
    Kept kept;
    if (const auto it = older_.widths.find(key); it != older_.widths.end())
        kept = it->second;
    if (newer_.bytes + bytes > MAX_BYTES / 2) {
        older_ = std::move(newer_);
        // The move leaves the byte count in newer_ as it was, so it has to be reset along with the
        // map.
        newer_ = {};
    }
    newer_.bytes += bytes;
    return &newer_.widths.emplace(key, kept).first->second;
}
