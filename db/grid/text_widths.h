#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QtGlobal>

#include <array>

class QFont;

// The natural width of a text as the common style measures an item's text (one QTextLayout,
// no wrapping), in Qt's fixed-point units of 1/64 pixel, exactly as the layout has it.
qint64 layout_width_64ths(const QString &text, const QFont &font);

// The same in whole pixels, rounded up as the style rounds it.
int layout_width(const QString &text, const QFont &font);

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

    // Whether the font passed the check.
    bool holds() const { return holds_; }

    // layout_width_64ths(text, font), or -1 when the font did not pass or `text` is not
    // covered.
    qint64 width_64ths(QStringView text) const;

    // layout_width(text, font), or -1 as width_64ths.
    int width(QStringView text) const
    {
        const qint64 width = width_64ths(text);
        return width < 0 ? -1 : int((width + 63) / 64);
    }

private:
    bool check(const QFont &font);
    qint64 width_64ths_unchecked(QStringView text) const;

    // By character; -1 for the characters outside CHARACTERS.
    std::array<qint32, 128> advance_ {};
    std::array<qint32, 128> overhang_ {};
    bool holds_ = false;
};
