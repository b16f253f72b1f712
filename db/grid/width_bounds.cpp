#include "db/grid/width_bounds.h"

#include "db/grid/text_widths.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QtEndian>
#include <QtGui/QFontDatabase>
#include <QtGui/QRawFont>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

// The bytes of one table of a font, read with every offset checked: a read past the end, or a
// structure that this does not know, makes the table unusable rather than wrong.
class TableReader
{
public:
    explicit TableReader(QByteArray bytes) : bytes_(std::move(bytes)) { }

    bool empty() const { return bytes_.isEmpty(); }
    bool failed() const { return failed_; }
    void fail() { failed_ = true; }

    quint16 u16(qsizetype at)
    {
        if (at < 0 || at + 2 > bytes_.size()) {
            failed_ = true;
            return 0;
        }
        return qFromBigEndian<quint16>(bytes_.constData() + at);
    }
    qint16 s16(qsizetype at) { return qint16(u16(at)); }
    quint32 u32(qsizetype at)
    {
        if (at < 0 || at + 4 > bytes_.size()) {
            failed_ = true;
            return 0;
        }
        return qFromBigEndian<quint32>(bytes_.constData() + at);
    }

    // The glyphs of a coverage table, in coverage order.
    std::vector<quint32> coverage(qsizetype at)
    {
        std::vector<quint32> glyphs;
        const quint16 format = u16(at);
        const quint16 count = u16(at + 2);
        if (format == 1) {
            for (quint16 i = 0; i < count && !failed_; ++i)
                glyphs.push_back(u16(at + 4 + 2 * i));
        } else if (format == 2) {
            for (quint16 i = 0; i < count && !failed_; ++i) {
                const quint16 first = u16(at + 4 + 6 * i);
                const quint16 last = u16(at + 6 + 6 * i);
                for (quint32 g = first; g <= last && !failed_; ++g)
                    glyphs.push_back(g);
            }
        } else {
            failed_ = true;
        }
        return glyphs;
    }

    // The lookups of a GSUB or GPOS table: their type (an extension's own type) and the
    // offsets of their subtables, all from the start of the table.
    struct Lookup
    {
        quint16 type = 0;
        std::vector<qsizetype> subtables;
    };
    std::vector<Lookup> lookups(quint16 extension_type)
    {
        std::vector<Lookup> lookups;
        if (empty())
            return lookups;
        const qsizetype list = u16(8);
        const quint16 count = u16(list);
        for (quint16 i = 0; i < count && !failed_; ++i) {
            const qsizetype lookup = list + u16(list + 2 + 2 * i);
            Lookup entry;
            entry.type = u16(lookup);
            const quint16 subtables = u16(lookup + 4);
            for (quint16 j = 0; j < subtables && !failed_; ++j) {
                qsizetype subtable = lookup + u16(lookup + 6 + 2 * j);
                if (entry.type == extension_type) {
                    const quint16 type = u16(subtable + 2);
                    if (j > 0 && type != entry.type)
                        failed_ = true;
                    subtable += qsizetype(u32(subtable + 4));
                    entry.type = type;
                }
                entry.subtables.push_back(subtable);
            }
            if (entry.subtables.empty() && entry.type == extension_type)
                entry.type = 0;
            lookups.push_back(std::move(entry));
        }
        return lookups;
    }

private:
    QByteArray bytes_;
    bool failed_ = false;
};

constexpr quint16 GSUB_EXTENSION = 7;
constexpr quint16 GPOS_EXTENSION = 9;

// The size in bytes of a value record of the format, and where its x-advance and its
// x-advance device table stand in it (-1: none).
struct ValueLayout
{
    int size = 0;
    int x_advance = -1;
    int x_advance_device = -1;
};

ValueLayout value_layout(quint16 format)
{
    ValueLayout layout;
    int at = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if ((format & (1 << bit)) == 0)
            continue;
        if (bit == 2)
            layout.x_advance = at;
        if (bit == 6)
            layout.x_advance_device = at;
        at += 2;
    }
    layout.size = at;
    return layout;
}

// The largest positive correction, in pixels, of a device table; nothing for one that this
// cannot bound (a variation index, in a font that varies).
std::optional<int> device_gain(TableReader &table, qsizetype at, bool varies)
{
    const quint16 format = table.u16(at + 4);
    if (format == 0x8000)
        return varies ? std::nullopt : std::optional<int>(0);
    if (format < 1 || format > 3)
        return std::nullopt;
    const quint16 first = table.u16(at);
    const quint16 last = table.u16(at + 2);
    const int bits = 1 << format; // 2, 4 or 8 bits a value
    const int per_word = 16 / bits;
    int gain = 0;
    for (int i = 0; i <= int(last) - int(first) && !table.failed(); ++i) {
        const quint16 word = table.u16(at + 6 + 2 * (i / per_word));
        const int shift = 16 - bits * (i % per_word + 1);
        int value = (word >> shift) & ((1 << bits) - 1);
        if (value >= 1 << (bits - 1))
            value -= 1 << bits;
        gain = std::max(gain, value);
    }
    return gain;
}

} // namespace

// What shaping can do to the advances in one font, and the bounds of its characters.
class WidthBounds::FontBounds
{
public:
    FontBounds(const QRawFont &raw, const QFont &font)
        : raw_(raw), spaced_(font.letterSpacing() != 0 || font.wordSpacing() != 0),
          pages_((0x110000 + PAGE - 1) / PAGE)
    { }

    // Whether the font's tables were read (the first time it is asked).
    bool usable()
    {
        if (!read_) {
            read_ = true;
            usable_ = raw_.isValid() && !spaced_ && raw_.unitsPerEm() > 0 && read_substitutions()
                && read_positioning();
        }
        return usable_;
    }

    static constexpr qint64 UNKNOWN = -2;
    struct Character
    {
        quint32 glyph = 0;
        qint64 bound = UNKNOWN;
    };

    bool has(char32_t code_point) { return facts(code_point).glyph != 0; }

    // The bound of the code point, which the font must have; -1 where there is none.
    qint64 character_bound(char32_t code_point)
    {
        Character &character = facts(code_point);
        return character.bound != UNKNOWN ? character.bound : find_bound(code_point, character);
    }

    // The same where the font has the code point, and ABSENT where it lacks it.
    static constexpr qint64 ABSENT = -3;
    qint64 bound_if_had(char32_t code_point)
    {
        Character &character = facts(code_point);
        if (character.glyph == 0)
            return ABSENT;
        return character.bound != UNKNOWN ? character.bound : find_bound(code_point, character);
    }

    // The largest that the glyph, or the glyphs that substitutions make of it, take on a
    // line, with the most that positioning adds to each; -1 where there is no bound.
    qint64 glyph_bound(quint32 glyph)
    {
        if (!usable())
            return -1;
        if (const auto it = glyphs_.find(glyph); it != glyphs_.end())
            return it->second;
        // Every glyph that the position can come to hold, and the longest sequence that a
        // multiple substitution among them gives. A second multiple substitution among them
        // could make sequences of sequences, which this does not bound, and a glyph that can
        // become thousands of others is left to the layout.
        constexpr std::size_t MAX_REACHED = 4096;
        std::set<quint32> reached = {glyph};
        std::vector<quint32> open = {glyph};
        std::size_t longest = 1;
        bool nested = false;
        while (!open.empty() && reached.size() <= MAX_REACHED) {
            const quint32 g = open.back();
            open.pop_back();
            const auto reach = [&](quint32 next) {
                if (reached.insert(next).second)
                    open.push_back(next);
            };
            const auto [from, to]
                = std::equal_range(next_.begin(), next_.end(), std::pair {g, quint32(0)}, by_glyph);
            for (auto it = from; it != to; ++it)
                reach(it->second);
            const auto [first, last] = std::equal_range(sequences_.begin(), sequences_.end(),
                                                        std::pair {g, quint32(0)}, by_glyph);
            for (auto it = first; it != last; ++it) {
                if (longest > 1)
                    nested = true;
                const quint32 length = sequence_glyphs_[it->second];
                longest = std::max(longest, std::size_t(length));
                for (quint32 i = 1; i <= length; ++i)
                    reach(sequence_glyphs_[it->second + i]);
            }
        }
        qint64 bound = -1;
        if (!nested && reached.size() <= MAX_REACHED) {
            // The glyphs not measured before, measured at once.
            QList<quint32> unmeasured;
            for (const quint32 g : reached) {
                if (!reaches_.contains(g))
                    unmeasured.append(g);
            }
            const QList<QPointF> advances = raw_.advancesForGlyphIndexes(unmeasured);
            if (advances.size() == unmeasured.size()) {
                for (qsizetype i = 0; i < unmeasured.size(); ++i) {
                    const qreal ink = raw_.boundingRect(unmeasured[i]).right();
                    const qreal reach = std::max(advances[i].x(), ink);
                    // Qt keeps widths in 1/64 px; a part of one more covers its rounding.
                    reaches_.emplace(unmeasured[i], qint64(std::ceil(reach * 64)) + 1);
                }
                qint64 widest = 0;
                for (const quint32 g : reached)
                    widest = std::max(widest, reaches_.at(g));
                bound = qint64(longest) * (widest + gain_64_);
            }
        }
        glyphs_.emplace(glyph, bound);
        return bound;
    }

private:
    qint64 find_bound(char32_t code_point, Character &character)
    {
        qint64 bound = glyph_bound(character.glyph);
        // In right-to-left text a bracket is drawn as its mirror image.
        const char32_t mirror = QChar::mirroredChar(code_point);
        if (bound >= 0 && mirror != code_point) {
            if (const quint32 glyph = glyph_of(mirror); glyph != 0) {
                const qint64 mirrored = glyph_bound(glyph);
                bound = mirrored < 0 ? -1 : std::max(bound, mirrored);
            }
        }
        character.bound = bound;
        return bound;
    }

    // What is known of a code point, found the first time it is asked: in pages of 256.
    Character &facts(char32_t code_point)
    {
        std::unique_ptr<Page> &page = pages_[code_point / PAGE];
        if (!page) [[unlikely]] {
            page = std::make_unique<Page>();
            const char32_t first = char32_t(code_point / PAGE * PAGE);
            // The page's glyphs at once where every code point of it is a character.
            QList<quint32> glyphs;
            if (raw_.isValid() && (first < 0xd800 || first >= 0xe000)) {
                std::array<char32_t, PAGE> all;
                for (std::size_t i = 0; i < PAGE; ++i)
                    all[i] = char32_t(first + i);
                glyphs = raw_.glyphIndexesForString(QString::fromUcs4(all.data(), PAGE));
            }
            for (std::size_t i = 0; i < PAGE; ++i)
                (*page)[i].glyph = glyphs.size() == qsizetype(PAGE) ? glyphs[qsizetype(i)]
                                                                    : glyph_of(char32_t(first + i));
        }
        return (*page)[code_point % PAGE];
    }

    quint32 glyph_of(char32_t code_point)
    {
        if (!raw_.isValid() || (code_point >= 0xd800 && code_point < 0xe000)
            || code_point > 0x10ffff)
            return 0;
        const QString text = QString::fromUcs4(&code_point, 1);
        const QList<quint32> glyphs = raw_.glyphIndexesForString(text);
        return glyphs.size() == 1 ? glyphs.front() : 0;
    }

    // The substitutions, as edges from each glyph to what it can become.
    bool read_substitutions()
    {
        TableReader gsub(raw_.fontTable("GSUB"));
        for (const TableReader::Lookup &lookup : gsub.lookups(GSUB_EXTENSION)) {
            for (const qsizetype at : lookup.subtables) {
                switch (lookup.type) {
                case 1: { // single
                    const quint16 format = gsub.u16(at);
                    const std::vector<quint32> covered = gsub.coverage(at + gsub.u16(at + 2));
                    for (std::size_t i = 0; i < covered.size(); ++i) {
                        const quint32 to = format == 1 ? quint16(covered[i] + gsub.s16(at + 4))
                                                       : gsub.u16(at + 6 + 2 * qsizetype(i));
                        if (format != 1 && format != 2)
                            gsub.fail();
                        next_.emplace_back(covered[i], to);
                    }
                    break;
                }
                case 2: // multiple
                case 3: { // alternate: the same layout, one of the glyphs instead of all
                    const std::vector<quint32> covered = gsub.coverage(at + gsub.u16(at + 2));
                    for (std::size_t i = 0; i < covered.size() && !gsub.failed(); ++i) {
                        const qsizetype set = at + gsub.u16(at + 6 + 2 * qsizetype(i));
                        const quint16 count = gsub.u16(set);
                        std::vector<quint32> glyphs;
                        for (quint16 j = 0; j < count; ++j)
                            glyphs.push_back(gsub.u16(set + 2 + 2 * j));
                        if (lookup.type == 3 || glyphs.size() == 1) {
                            for (const quint32 g : glyphs)
                                next_.emplace_back(covered[i], g);
                        } else {
                            // An empty sequence deletes the glyph. Kept as its length, then its
                            // glyphs.
                            sequences_.emplace_back(covered[i], quint32(sequence_glyphs_.size()));
                            sequence_glyphs_.push_back(quint32(glyphs.size()));
                            sequence_glyphs_.insert(sequence_glyphs_.end(), glyphs.begin(),
                                                    glyphs.end());
                        }
                    }
                    break;
                }
                case 4: { // ligature: what the first glyph becomes, with the others gone
                    const std::vector<quint32> covered = gsub.coverage(at + gsub.u16(at + 2));
                    for (std::size_t i = 0; i < covered.size() && !gsub.failed(); ++i) {
                        const qsizetype set = at + gsub.u16(at + 6 + 2 * qsizetype(i));
                        const quint16 count = gsub.u16(set);
                        for (quint16 j = 0; j < count; ++j)
                            next_.emplace_back(covered[i],
                                               gsub.u16(set + gsub.u16(set + 2 + 2 * j)));
                    }
                    break;
                }
                case 8: { // reverse chaining single
                    const std::vector<quint32> covered = gsub.coverage(at + gsub.u16(at + 2));
                    const quint16 backtrack = gsub.u16(at + 4);
                    const qsizetype ahead = at + 6 + 2 * backtrack;
                    const qsizetype substitutes = ahead + 2 + 2 * gsub.u16(ahead);
                    for (std::size_t i = 0; i < covered.size() && !gsub.failed(); ++i)
                        next_.emplace_back(covered[i],
                                           gsub.u16(substitutes + 2 + 2 * qsizetype(i)));
                    break;
                }
                case 5:
                case 6: // contextual: they apply the lookups above, which are read anyway
                    break;
                default:
                    gsub.fail();
                    break;
                }
            }
        }
        std::sort(next_.begin(), next_.end());
        next_.erase(std::unique(next_.begin(), next_.end()), next_.end());
        next_.shrink_to_fit();
        std::stable_sort(sequences_.begin(), sequences_.end(), by_glyph);
        return !gsub.failed();
    }

    static bool by_glyph(const std::pair<quint32, quint32> &a, const std::pair<quint32, quint32> &b)
    {
        return a.first < b.first;
    }

    // The most that positioning can add to one advance.
    bool read_positioning()
    {
        for (const char *tag : {"morx", "mort", "kerx", "trak"}) {
            if (!raw_.fontTable(tag).isEmpty())
                return false; // shaped by Apple's own tables
        }
        const bool varies = !raw_.fontTable("fvar").isEmpty();
        const qreal to_64ths = 64 * raw_.pixelSize() / raw_.unitsPerEm();
        TableReader gpos(raw_.fontTable("GPOS"));
        const std::vector<TableReader::Lookup> lookups = gpos.lookups(GPOS_EXTENSION);
        // How many times each lookup can meet one glyph: once as a lookup of a feature, and
        // once more for every contextual rule that applies it.
        std::vector<int> uses(lookups.size(), 1);
        qint64 gain = 0;
        for (const TableReader::Lookup &lookup : lookups) {
            switch (lookup.type) {
            case 1:
            case 2:
            case 4:
            case 5:
            case 6: // marks are placed, which moves no advance
                break;
            case 7:
            case 8:
                if (!count_uses(gpos, lookup, lookups, uses))
                    return false;
                break;
            default: // cursive attachment sets advances from anchors
                return false;
            }
        }
        for (std::size_t l = 0; l < lookups.size() && !gpos.failed(); ++l) {
            if (lookups[l].type != 1 && lookups[l].type != 2)
                continue;
            int largest = 0; // font units
            int largest_device = 0; // pixels
            bool unbounded = false;
            const auto value = [&](qsizetype subtable, qsizetype at, const ValueLayout &layout) {
                if (layout.x_advance >= 0)
                    largest = std::max(largest, int(gpos.s16(at + layout.x_advance)));
                if (layout.x_advance_device >= 0) {
                    if (const quint16 device = gpos.u16(at + layout.x_advance_device)) {
                        const std::optional<int> extra
                            = device_gain(gpos, subtable + device, varies);
                        if (!extra)
                            unbounded = true;
                        else
                            largest_device = std::max(largest_device, *extra);
                    }
                }
            };
            for (const qsizetype at : lookups[l].subtables) {
                const quint16 format = gpos.u16(at);
                if (lookups[l].type == 1) {
                    const ValueLayout layout = value_layout(gpos.u16(at + 4));
                    const quint16 count = format == 1 ? 1 : gpos.u16(at + 6);
                    const qsizetype first = at + (format == 1 ? 6 : 8);
                    if (format != 1 && format != 2)
                        return false;
                    for (quint16 i = 0; i < count && !gpos.failed(); ++i)
                        value(at, first + layout.size * i, layout);
                } else if (format == 1) {
                    const ValueLayout first = value_layout(gpos.u16(at + 4));
                    const ValueLayout second = value_layout(gpos.u16(at + 6));
                    const quint16 sets = gpos.u16(at + 8);
                    for (quint16 i = 0; i < sets && !gpos.failed(); ++i) {
                        const qsizetype set = at + gpos.u16(at + 10 + 2 * i);
                        const quint16 pairs = gpos.u16(set);
                        const int record = 2 + first.size + second.size;
                        for (quint16 j = 0; j < pairs && !gpos.failed(); ++j) {
                            const qsizetype pair = set + 2 + record * j;
                            value(set, pair + 2, first);
                            value(set, pair + 2 + first.size, second);
                        }
                    }
                } else if (format == 2) {
                    const ValueLayout first = value_layout(gpos.u16(at + 4));
                    const ValueLayout second = value_layout(gpos.u16(at + 6));
                    const int rows = gpos.u16(at + 12);
                    const int columns = gpos.u16(at + 14);
                    const int record = first.size + second.size;
                    for (int i = 0; i < rows * columns && !gpos.failed(); ++i) {
                        const qsizetype pair = at + 16 + qsizetype(record) * i;
                        value(at, pair, first);
                        value(at, pair + first.size, second);
                    }
                } else {
                    return false;
                }
            }
            if (unbounded)
                return false;
            // Each application rounds to 1/64 px: one more covers it.
            gain += qint64(uses[l])
                * (qint64(std::ceil(largest * to_64ths)) + 64 * largest_device + 1);
        }
        if (gpos.failed())
            return false;
        // The kerning table that fonts without GPOS kerning keep.
        TableReader kern(raw_.fontTable("kern"));
        if (!kern.empty()) {
            if (kern.u16(0) != 0)
                return false; // Apple's version
            const quint16 tables = kern.u16(2);
            qsizetype at = 4;
            int largest = 0;
            for (quint16 t = 0; t < tables && !kern.failed(); ++t) {
                const quint16 length = kern.u16(at + 2);
                if ((kern.u16(at + 4) >> 8) != 0)
                    return false; // only format 0 is a list of pairs
                const quint16 pairs = kern.u16(at + 6);
                for (quint16 i = 0; i < pairs && !kern.failed(); ++i)
                    largest = std::max(largest, int(kern.s16(at + 14 + 6 * i + 4)));
                at += length;
            }
            if (kern.failed())
                return false;
            gain += qint64(std::ceil(largest * to_64ths)) + 1;
        }
        gain_64_ = gain;
        return true;
    }

    // Counts the lookups that the rules of a contextual positioning lookup apply; false for
    // one whose rules apply contextual lookups in turn, or are not read here.
    static bool count_uses(TableReader &gpos, const TableReader::Lookup &lookup,
                           const std::vector<TableReader::Lookup> &lookups, std::vector<int> &uses)
    {
        const auto records = [&](qsizetype at, quint16 count) {
            for (quint16 i = 0; i < count && !gpos.failed(); ++i) {
                const quint16 index = gpos.u16(at + 4 * i + 2);
                if (index >= lookups.size() || lookups[index].type == 7
                    || lookups[index].type == 8) {
                    gpos.fail();
                    return;
                }
                ++uses[index];
            }
        };
        for (const qsizetype at : lookup.subtables) {
            const quint16 format = gpos.u16(at);
            if (lookup.type == 7 && format == 3) {
                const quint16 glyphs = gpos.u16(at + 2);
                records(at + 6 + 2 * glyphs, gpos.u16(at + 4));
            } else if (lookup.type == 8 && format == 3) {
                qsizetype p = at + 2;
                for (int part = 0; part < 3; ++part)
                    p += 2 + 2 * gpos.u16(p);
                records(p + 2, gpos.u16(p));
            } else if (format == 1 || format == 2) {
                // Sets of rules, each a list of rules.
                const qsizetype sets_at = at + (format == 1 ? 4 : lookup.type == 7 ? 6 : 10);
                const quint16 sets = gpos.u16(sets_at);
                for (quint16 s = 0; s < sets && !gpos.failed(); ++s) {
                    const quint16 set_offset = gpos.u16(sets_at + 2 + 2 * s);
                    if (set_offset == 0)
                        continue;
                    const qsizetype set = at + set_offset;
                    const quint16 rules = gpos.u16(set);
                    for (quint16 r = 0; r < rules && !gpos.failed(); ++r) {
                        const qsizetype rule = set + gpos.u16(set + 2 + 2 * r);
                        if (lookup.type == 7) {
                            const quint16 glyphs = gpos.u16(rule);
                            records(rule + 4 + 2 * (glyphs - 1), gpos.u16(rule + 2));
                        } else {
                            qsizetype p = rule;
                            p += 2 + 2 * gpos.u16(p); // backtrack
                            p += 2 + 2 * (gpos.u16(p) - 1); // input, the first glyph aside
                            p += 2 + 2 * gpos.u16(p); // lookahead
                            records(p + 2, gpos.u16(p));
                        }
                    }
                }
            } else {
                return false;
            }
        }
        return !gpos.failed();
    }

    QRawFont raw_;
    const bool spaced_;
    bool read_ = false;
    bool usable_ = false;
    qint64 gain_64_ = 0;
    // What each glyph can become, by glyph: (from, to) pairs for one glyph instead of
    // another, (from, where the length and the glyphs stand in sequence_glyphs_) for several.
    std::vector<std::pair<quint32, quint32>> next_;
    std::vector<std::pair<quint32, quint32>> sequences_;
    std::vector<quint32> sequence_glyphs_;
    std::unordered_map<quint32, qint64> glyphs_;
    // How far each glyph measured so far takes the line: its advance or its ink, in 1/64 px.
    std::unordered_map<quint32, qint64> reaches_;
    static constexpr std::size_t PAGE = 256;
    using Page = std::array<Character, PAGE>;
    std::vector<std::unique_ptr<Page>> pages_;
};

namespace {

// The code points of the scripts whose shaping can split one character into several glyphs
// (HarfBuzz's Indic, Thai, Khmer, Myanmar and universal shapers): no bound is given for them.
bool splits_characters(char32_t c)
{
    return (c >= 0x0900 && c < 0x1100) || (c >= 0x1700 && c < 0x1c80) || (c >= 0xa800 && c < 0xac00)
        || (c >= 0x10a00 && c < 0x10a60) || (c >= 0x11000 && c < 0x12000)
        || (c >= 0x1a00 && c < 0x1b80);
}

bool is_line_break(char32_t c)
{
    return c == U'\n' || c == 0x2028 || c == 0x2029;
}

} // namespace

struct WidthBounds::Fallbacks
{
    Fallbacks(std::vector<int> fonts, WidthBounds &bounds) : fonts(std::move(fonts)), of(bounds) { }

    // The largest bound of the character in the cell's font and in these, or that of the
    // missing-glyph box where none has it.
    qint64 bound(char32_t code_point)
    {
        constexpr std::size_t PAGE = 256;
        if (pages.empty())
            pages.resize((0x110000 + PAGE - 1) / PAGE);
        std::unique_ptr<std::array<qint64, PAGE>> &page = pages[code_point / PAGE];
        if (!page) {
            page = std::make_unique<std::array<qint64, PAGE>>();
            page->fill(UNKNOWN);
        }
        qint64 &bound = (*page)[code_point % PAGE];
        if (bound == UNKNOWN)
            bound = find(code_point);
        return bound;
    }

    qint64 find(char32_t code_point)
    {
        FontBounds &own = *of.own_;
        const std::vector<std::unique_ptr<FontBounds>> &others = of.other_fonts();
        bool drawn = own.has(code_point);
        qint64 bound = drawn ? own.character_bound(code_point) : 0;
        for (const int f : fonts) {
            FontBounds &font = *others[std::size_t(f)];
            if (bound >= 0 && font.has(code_point)) {
                const qint64 there = font.character_bound(code_point);
                bound = there < 0 ? -1 : std::max(bound, there);
                drawn = true;
            }
        }
        if (drawn)
            return bound;
        qint64 box = own.glyph_bound(0);
        for (const int f : fonts) {
            const qint64 there = others[std::size_t(f)]->glyph_bound(0);
            box = box < 0 || there < 0 ? -1 : std::max(box, there);
        }
        return box;
    }

    static constexpr qint64 UNKNOWN = -2;
    const std::vector<int> fonts;
    WidthBounds &of;
    std::vector<std::unique_ptr<std::array<qint64, 256>>> pages;
};

WidthBounds::Fallbacks &WidthBounds::fallbacks(const std::vector<int> &fonts)
{
    for (const std::unique_ptr<Fallbacks> &known : fallbacks_) {
        if (known->fonts == fonts)
            return *known;
    }
    // A few sets serve most texts; more than that are made again as they come.
    constexpr std::size_t MAX_SETS = 16;
    if (fallbacks_.size() == MAX_SETS)
        fallbacks_.erase(fallbacks_.begin());
    fallbacks_.push_back(std::make_unique<Fallbacks>(fonts, *this));
    return *fallbacks_.back();
}

WidthBounds::WidthBounds(const QFont &font)
    : font_(font), own_(std::make_unique<FontBounds>(QRawFont::fromFont(font), font))
{ }

WidthBounds::~WidthBounds() = default;

namespace {

struct KnownBounds
{
    FontIdentity font;
    std::shared_ptr<WidthBounds> bounds;
};

std::vector<KnownBounds> &known_bounds()
{
    static std::vector<KnownBounds> known;
    return known;
}

// The fonts go before the application object that they belong to.
void forget_known_bounds()
{
    known_bounds().clear();
}

} // namespace

std::shared_ptr<WidthBounds> WidthBounds::of(const QFont &font)
{
    if constexpr (!GIVEN)
        return nullptr;
    std::vector<KnownBounds> &known = known_bounds();
    static const bool cleared_at_the_end = [] {
        qAddPostRoutine(forget_known_bounds);
        return true;
    }();
    Q_UNUSED(cleared_at_the_end);
    const FontIdentity identity(font);
    for (const KnownBounds &entry : known) {
        if (entry.font == identity)
            return entry.bounds;
    }
    if (known.size() == MAX_FONTS)
        known.erase(known.begin());
    known.push_back({identity, std::make_shared<WidthBounds>(font)});
    return known.back().bounds;
}

const std::vector<std::unique_ptr<WidthBounds::FontBounds>> &WidthBounds::other_fonts()
{
    if (!others_made_) {
        others_made_ = true;
        std::set<std::pair<QString, QString>> faces;
        for (const QString &family : QFontDatabase::families()) {
            QFont font = font_;
            font.setFamilies({family});
            const QRawFont raw = QRawFont::fromFont(font);
            if (raw.isValid() && faces.insert({raw.familyName(), raw.styleName()}).second)
                others_.push_back(std::make_unique<FontBounds>(raw, font));
        }
    }
    return others_;
}

const std::vector<int> &WidthBounds::fonts_having(char32_t code_point)
{
    if (const auto it = having_.find(code_point); it != having_.end())
        return it->second;
    std::vector<int> fonts;
    const std::vector<std::unique_ptr<FontBounds>> &others = other_fonts();
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (others[i]->has(code_point))
            fonts.push_back(int(i));
    }
    return having_.emplace(code_point, std::move(fonts)).first->second;
}

qint64 WidthBounds::bound_64ths(std::string_view utf8)
{
    if (!GIVEN || !holds_ || !own_->usable())
        return -1;
    code_points_.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *const end = p + utf8.size();
    bool own_font_alone = true;
    qint64 own_sum = 0;
    while (p < end) {
        const unsigned lead = *p;
        const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        if (end - p < length)
            return -1;
        char32_t c = lead < 0x80 ? lead
            : lead < 0xe0        ? lead & 0x1f
            : lead < 0xf0        ? lead & 0x0f
                                 : lead & 0x07;
        for (int i = 1; i < length; ++i)
            c = c << 6 | (p[i] & 0x3f);
        p += length;
        if (c == U'\t' || c > 0x10ffff || splits_characters(c))
            return -1;
        if (is_line_break(c)) // every line is as wide as its own characters at most
            continue;
        code_points_.push_back(c);
        if (own_font_alone) {
            const qint64 bound = own_->bound_if_had(c);
            if (bound == FontBounds::ABSENT)
                own_font_alone = false;
            else if (bound < 0)
                return -1;
            else
                own_sum += bound;
        }
    }
    if (own_font_alone)
        return own_sum;
    qint64 sum = 0;
    // The fonts that Qt can fall back to for this text: those that have one of its
    // characters that the cell's font lacks.
    marked_.assign(other_fonts().size(), 0);
    needed_.clear();
    for (const char32_t c : code_points_) {
        if (own_->has(c))
            continue;
        for (const int f : fonts_having(c)) {
            if (!marked_[std::size_t(f)]) {
                marked_[std::size_t(f)] = 1;
                needed_.push_back(f);
            }
        }
    }
    std::sort(needed_.begin(), needed_.end());
    Fallbacks &with = fallbacks(needed_);
    for (const char32_t c : code_points_) {
        const qint64 bound = with.bound(c);
        if (bound < 0)
            return -1;
        sum += bound;
    }
    return sum;
}

int WidthBounds::bound(std::string_view utf8)
{
    const qint64 bound = bound_64ths(utf8);
    return bound < 0 ? -1
                     : int(std::min<qint64>((bound + 63) / 64, std::numeric_limits<int>::max()));
}

bool WidthBounds::holds_for(std::string_view utf8, int width)
{
    const int bound = this->bound(utf8);
    if (bound >= 0 && width > bound)
        holds_ = false;
    return holds_;
}
