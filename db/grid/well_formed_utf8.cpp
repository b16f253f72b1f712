#include "db/grid/well_formed_utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QUARNVEIL_UTF8_SSSE3 1
#include <tmmintrin.h>
#endif

namespace {

// One sequence after the other.
bool well_formed_one_by_one(const unsigned char *p, const unsigned char *end)
{
    while (p < end) {
        // Runs of ASCII eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080u) != 0)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned lead = *p;
        const auto continues = [](unsigned byte) { return (byte & 0xc0) == 0x80; };
        if (lead < 0x80) {
            ++p;
        } else if (lead < 0xc2) {
            return false;
        } else if (lead < 0xe0) {
            if (end - p < 2 || !continues(p[1]))
                return false;
            p += 2;
        } else if (lead < 0xf0) {
            if (end - p < 3)
                return false;
            const unsigned low = lead == 0xe0 ? 0xa0 : 0x80;
            const unsigned high = lead == 0xed ? 0x9f : 0xbf;
            if (p[1] < low || p[1] > high || !continues(p[2]))
                return false;
            p += 3;
        } else if (lead < 0xf5) {
            if (end - p < 4)
                return false;
            const unsigned low = lead == 0xf0 ? 0x90 : 0x80;
            const unsigned high = lead == 0xf4 ? 0x8f : 0xbf;
            if (p[1] < low || p[1] > high || !continues(p[2]) || !continues(p[3]))
                return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

#ifdef QUARNVEIL_UTF8_SSSE3

// Sixteen bytes at a time, after Keiser and Lemire, "Validating UTF-8 in less than one
// instruction per byte" (2021): each byte, with the one before it, is looked up by the high and
// the low half of the first and the high half of the second in three tables of the errors
// those halves allow; the errors found in all three are errors, except where the byte is the
// third or fourth of a sequence, which the two bytes before it tell.
constexpr char TOO_SHORT = 1 << 0; // a lead byte, then a lead byte or ASCII
constexpr char TOO_LONG = 1 << 1; // ASCII, then a continuation byte
constexpr char OVERLONG_3 = 1 << 2; // E0 and 80..9F
constexpr char TOO_LARGE = 1 << 3; // F4 and 90..BF, or F5..FF
constexpr char SURROGATE = 1 << 4; // ED and A0..BF
constexpr char OVERLONG_2 = 1 << 5; // C0 or C1
constexpr char TOO_LARGE_1000 = 1 << 6; // F5..FF and 80..8F
constexpr char OVERLONG_4 = 1 << 6; // F0 and 80..8F
constexpr char TWO_CONTS = char(1 << 7); // two continuation bytes (unless a longer sequence's)
constexpr char CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

#define QUARNVEIL_SSSE3 __attribute__((target("ssse3")))

QUARNVEIL_SSSE3 __m128i high_halves(__m128i bytes)
{
    return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0f));
}

QUARNVEIL_SSSE3 __m128i low_halves(__m128i bytes)
{
    return _mm_and_si128(bytes, _mm_set1_epi8(0x0f));
}

// The errors of the sixteen bytes of `input`, which follow those of `previous`.
QUARNVEIL_SSSE3 __m128i block_errors(__m128i input, __m128i previous)
{
    const __m128i byte_1_high = _mm_setr_epi8(
        TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS,
        TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
        TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4);
    constexpr char LARGE = CARRY | TOO_LARGE | TOO_LARGE_1000;
    const __m128i byte_1_low
        = _mm_setr_epi8(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY,
                        CARRY, CARRY | TOO_LARGE, LARGE, LARGE, LARGE, LARGE, LARGE, LARGE, LARGE,
                        LARGE, LARGE | SURROGATE, LARGE, LARGE);
    const __m128i byte_2_high = _mm_setr_epi8(
        TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
        TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
        TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
        TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
        TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT,
        TOO_SHORT);
    const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
    const __m128i found
        = _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(byte_1_high, high_halves(prev1)),
                                      _mm_shuffle_epi8(byte_1_low, low_halves(prev1))),
                        _mm_shuffle_epi8(byte_2_high, high_halves(input)));
    const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
    // Only E0..FF two bytes before, or F0..FF three bytes before, reach 80 and more.
    const __m128i third_or_fourth
        = _mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(char(0xe0 - 0x80))),
                       _mm_subs_epu8(prev3, _mm_set1_epi8(char(0xf0 - 0x80))));
    const __m128i expected = _mm_and_si128(third_or_fourth, _mm_set1_epi8(char(0x80)));
    return _mm_xor_si128(found, expected);
}

QUARNVEIL_SSSE3 bool well_formed_in_blocks(const unsigned char *p, const unsigned char *end)
{
    __m128i previous = _mm_setzero_si128();
    __m128i errors = _mm_setzero_si128();
    for (; end - p >= 16; p += 16) {
        const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        errors = _mm_or_si128(errors, block_errors(input, previous));
        previous = input;
    }
    // The rest and at least one zero byte after it: the first byte that a sequence cut short
    // at the end lacks would be a continuation byte, which zero is not.
    unsigned char rest[16] = {};
    std::memcpy(rest, p, std::size_t(end - p));
    errors = _mm_or_si128(
        errors, block_errors(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rest)), previous));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) == 0xffff;
}

bool has_ssse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

#endif

} // namespace

bool is_well_formed_utf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
#ifdef QUARNVEIL_UTF8_SSSE3
    if (bytes.size() >= 16 && has_ssse3())
        return well_formed_in_blocks(p, end);
#endif
    return well_formed_one_by_one(p, end);
}
