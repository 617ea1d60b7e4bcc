#include "Code128.h"

#include <cstring>

namespace {

// Bar and space widths of the symbol values 0 to 105, then the stop symbol.
const char *const kPatterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

constexpr int kSwitchToC = 99;
constexpr int kSwitchToB = 100;
constexpr int kSwitchToA = 101;
constexpr int kStartA = 103;
constexpr int kStartB = 104;
constexpr int kStartC = 105;
constexpr int kStop = 106;
constexpr int kAutoDigitLimit = 256;

enum Result { Ok = 0, BadCharacter = 1, BadLength = 2, BadCodeSet = 4 };

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// True when the four bytes from p on are digits (a NUL ends the text first).
bool fourDigits(const unsigned char *p)
{
    return isDigit(p[0]) && isDigit(p[1]) && isDigit(p[2]) && isDigit(p[3]);
}

// The symbols written so far and the running check sum.
struct Writer
{
    char *out;
    int digits = 0;
    int sum = 0;
    int weight = 1;

    void put(int value)
    {
        const char *pattern = kPatterns[value];
        const size_t n = std::strlen(pattern);
        std::memcpy(out + digits, pattern, n);
        digits += int(n);
    }
    void start(int value)
    {
        put(value);
        sum = value;
    }
    void symbol(int value)
    {
        put(value);
        sum += weight * value;
        ++weight;
    }
};

// One run of a code set over the remaining text. Each returns Ok or
// BadCharacter and sets how many bytes it took. In a fixed set every byte must
// fit; in automatic mode the run stops before the first byte it should not
// take (which is normal) and before a run of four or more digits, which the
// caller packs in set C.
struct Run
{
    int result = Ok;
    int consumed = 0;
};

// A run of set A or B: bytes the set takes (accepts) become value(byte). In
// automatic mode the four-digit look-ahead is armed at the start and after
// every non-digit; when it meets a digit starting four, the run ends there.
template <class Accepts, class Value>
Run runOfLetters(const unsigned char *text, Writer &w, bool fixedSet, Accepts accepts, Value value)
{
    Run run;
    bool lookAhead = !fixedSet;
    for (const unsigned char *p = text; *p; ++p) {
        const unsigned char c = *p;
        if (isDigit(c)) {
            if (lookAhead && fourDigits(p))
                break;
            lookAhead = false;
        } else {
            lookAhead = !fixedSet;
        }
        if (!accepts(c)) {
            if (fixedSet)
                run.result = BadCharacter;
            break;
        }
        w.symbol(value(c));
        ++run.consumed;
    }
    return run;
}

Run code128EncodeSetA(const unsigned char *text, Writer &w, bool fixedSet)
{
    return runOfLetters(
        text, w, fixedSet, [](unsigned char c) { return c < 96; },
        [](unsigned char c) { return c < 32 ? c + 64 : c - 32; });
}

Run code128EncodeSetB(const unsigned char *text, Writer &w, bool fixedSet)
{
    return runOfLetters(
        text, w, fixedSet, [](unsigned char c) { return c >= 32 && c <= 127; },
        [](unsigned char c) { return c - 32; });
}

Run code128EncodeSetC(const unsigned char *text, Writer &w, bool fixedSet)
{
    Run run;
    const unsigned char *p = text;
    while (*p) {
        if (!isDigit(p[0]) || !isDigit(p[1])) {
            if (fixedSet)
                run.result = BadCharacter;
            break;
        }
        w.symbol((p[0] - '0') * 10 + (p[1] - '0'));
        p += 2;
        run.consumed += 2;
    }
    return run;
}

int encodeFixed(const unsigned char *text, size_t length, int codeSet, Writer &w)
{
    Run run;
    switch (codeSet) {
    case 1:
        if (text[0] > 95)
            return BadCharacter;
        w.start(kStartA);
        run = code128EncodeSetA(text, w, true);
        break;
    case 2:
        if (text[0] < 32 || text[0] > 127)
            return BadCharacter;
        w.start(kStartB);
        run = code128EncodeSetB(text, w, true);
        break;
    default:
        if (!fourDigits(text))
            return BadCharacter;
        w.start(kStartC);
        if (length % 2 != 0)
            return BadCharacter;
        run = code128EncodeSetC(text, w, true);
        break;
    }
    return run.result;
}

int encodeAutomatic(const unsigned char *text, Writer &w)
{
    const unsigned char *p = text;
    int set;
    Run run;
    if (fourDigits(p)) {
        w.start(kStartC);
        set = 3;
        run = code128EncodeSetC(p, w, false);
    } else if (p[0] >= 32 && p[0] <= 127) {
        w.start(kStartB);
        set = 2;
        run = code128EncodeSetB(p, w, false);
    } else if (p[0] < 32) {
        w.start(kStartA);
        set = 1;
        run = code128EncodeSetA(p, w, false);
    } else {
        return BadCharacter;
    }
    p += run.consumed;
    while (*p) {
        if (w.digits >= kAutoDigitLimit)
            return BadLength;
        if (set != 3 && fourDigits(p)) {
            w.symbol(kSwitchToC);
            set = 3;
            run = code128EncodeSetC(p, w, false);
        } else if (set != 2 && p[0] >= 32 && p[0] <= 127) {
            w.symbol(kSwitchToB);
            set = 2;
            run = code128EncodeSetB(p, w, false);
        } else if (set == 1) {
            return BadCharacter;
        } else if (p[0] <= 95) {
            w.symbol(kSwitchToA);
            set = 1;
            run = code128EncodeSetA(p, w, false);
        } else {
            return BadCharacter;
        }
        if (run.consumed == 0)
            return BadCharacter; // no set takes this byte
        p += run.consumed;
    }
    return Ok;
}

} // namespace

int encodeCode128(char *out, const char *text, int codeSet, bool addCheck)
{
    const size_t length = std::strlen(text);
    if (length == 0 || length > 32)
        return BadLength;
    if (codeSet < 1 || codeSet > 4)
        return BadCodeSet;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    Writer w{out};
    const int result = codeSet == 4 ? encodeAutomatic(bytes, w) : encodeFixed(bytes, length, codeSet, w);
    if (result != Ok)
        return result;
    if (addCheck)
        w.put(w.sum % 103);
    w.put(kStop);
    out[w.digits] = '\0';
    return Ok;
}
