// The Code 128 encoder: the worked cases as a table, and a round trip of
// random texts through a decoder written here from the symbology's table.
#include "Code128.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Bar and space widths of the values 0 to 105 (the symbology's table), for
// reading the encoder's output back.
const char *const kTable[106] = {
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
    "114131", "311141", "411131", "211412", "211214", "211232"};
// The stop pattern has seven widths where the table's entries have six, so it has no entry in
// kTable and symbols() matches it separately.
constexpr int kStop = 106;

// Looks up a symbol value by its six widths. The map is built on the first call and kept for later
// ones. It relies on the 106 patterns being distinct, since a repeated one would overwrite the
// earlier value.
const std::map<std::string, int> &inverse()
{
    static const std::map<std::string, int> table = [] {
        std::map<std::string, int> m;
        for (int v = 0; v < 106; ++v)
            m[kTable[v]] = v;
        return m;
    }();
    return table;
}

// The symbol values of an encoded string (stop as 106); empty when the
// string is not a sequence of known symbols ending in the stop symbol.
std::vector<int> symbols(const std::string &bars)
{
    std::vector<int> values;
    size_t i = 0;
    // More than seven characters must remain for another six-wide symbol to be cut off, which
    // leaves the stop pattern for the comparison below. The index grows by six only while more
    // than seven are left, so it stays below the length and the unsigned subtraction can't wrap. A
    // string of 19 characters gives two symbols and then the stop.
    while (bars.size() - i > 7) {
        const auto it = inverse().find(bars.substr(i, 6));
        if (it == inverse().end())
            return {};
        values.push_back(it->second);
        i += 6;
    }
    if (bars.substr(i) != "2331112")
        return {};
    values.push_back(kStop);
    return values;
}

struct Encoded
{
    int result;
    std::vector<int> values;
};

// The buffer is read only when the encoder returned 0; for another result the values stay empty.
// The text goes over as a C string, so an embedded zero byte would end it early.
Encoded encode(const std::string &text, int codeSet, bool check)
{
    char out[kCode128BufferSize];
    const int result = encodeCode128(out, text.c_str(), codeSet, check);
    return {result, result == 0 ? symbols(out) : std::vector<int>{}};
}

// Lower case exists only in set B and control bytes only in set A, so each byte after the first
// forces a switch. 32 bytes thus need a start, 32 data symbols and 31 switches before the stop,
// which is how a text of permitted length can still be refused with 2.
std::string alternating(int length)
{
    std::string s;
    for (int i = 0; i < length; ++i)
        s += i % 2 == 0 ? 'a' : '\x01';
    return s;
}

// One row of the table. Empty values with result 0 mean that only the result is compared, as in
// the row of 32 bytes.
struct Case
{
    const char *name;
    std::string text;
    int codeSet;
    bool check;
    int result;
    std::vector<int> values; // start, data, switches, check, stop
};

TEST(Code128, EncodesTheWorkedCases)
{
    const int A = 103, B = 104, C = 105, toA = 101, toB = 100, toC = 99, stop = kStop;
    // The results these rows expect are 0 for an encoded text, 1 for a byte the set can't hold or
    // digits that don't suit fixed C, 2 for an empty or too long text and 4 for an unknown set.
    // The first row breaks two rules at once and so pins down their order. In sets A and B a
    // digit's value is its character code less 32, so '5' is 21.
    const std::vector<Case> cases = {
        {"empty text, bad set: length first", "", 5, false, 2, {}},
        {"33 bytes", std::string(33, 'x'), 4, false, 2, {}},
        {"32 bytes fit", std::string(32, 'x'), 4, false, 0, {}},
        {"set 0", "1234", 0, false, 4, {}},
        {"set 5", "1234", 5, false, 4, {}},
        {"four digits start in C, odd digit in B", "12345", 4, false, 0, {C, 12, 34, toB, 21, stop}},
        {"check counts the switch", "AB1234", 4, true, 0, {B, 33, 34, toC, 12, 34, 102, stop}},
        {"three digits stay in B", "123", 4, false, 0, {B, 17, 18, 19, stop}},
        {"seven digits", "1234567", 4, false, 0, {C, 12, 34, 56, toB, 23, stop}},
        {"lower case then control: B to A", "a\x01", 4, false, 0, {B, 65, toA, 65, stop}},
        {"control first starts in A", "\x01" "A", 4, false, 0, {A, 65, 33, stop}},
        {"A run to B for lower case", "\x01" "a", 4, false, 0, {A, 65, toB, 65, stop}},
        {"non-ASCII byte", "ab\xc3\xa9", 4, false, 1, {}},
        {"high byte first", "\x80" "1", 4, false, 1, {}},
        {"digit limit", alternating(32), 4, false, 2, {}},
        {"look-ahead stops at four digits", "A12345", 4, false, 0, {B, 33, toC, 12, 34, toB, 21, stop}},
        {"disarmed digits stay in B", "A123B", 4, false, 0, {B, 33, 17, 18, 19, 34, stop}},
        {"armed again after a letter", "12a1234", 4, false, 0, {B, 17, 18, 65, toC, 12, 34, stop}},
        {"C run ends at a lone digit", "A1B2345678", 4, false, 0, {B, 33, 17, 34, toC, 23, 45, 67, toB, 24, stop}},
        {"C to A for a control byte", "1234\x02", 4, false, 0, {C, 12, 34, toA, 66, stop}},
        {"fixed C", "1234", 3, false, 0, {C, 12, 34, stop}},
        {"fixed C odd", "12345", 3, false, 1, {}},
        {"fixed C short", "12", 3, false, 1, {}},
        {"fixed C letter", "12a4", 3, false, 1, {}},
        {"fixed C letter late", "123456a8", 3, false, 1, {}},
        {"fixed A", "AB\x01", 1, false, 0, {A, 33, 34, 65, stop}},
        {"fixed A lower case", "a", 1, false, 1, {}},
        {"fixed A keeps digits", "A1234", 1, false, 0, {A, 33, 17, 18, 19, 20, stop}},
        {"fixed B", "ab", 2, false, 0, {B, 65, 66, stop}},
        {"fixed B control", "\x01", 2, false, 1, {}},
        {"fixed B control later", "ab\x01", 2, false, 1, {}},
        {"fixed B keeps digits", "a12345", 2, false, 0, {B, 65, 17, 18, 19, 20, 21, stop}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded e = encode(c.text, c.codeSet, c.check);
        EXPECT_EQ(e.result, c.result);
        if (c.result == 0 && !c.values.empty()) {
            EXPECT_EQ(e.values, c.values);
        }
    }
    // The check symbol of AB1234 is written as its pattern.
    char out[kCode128BufferSize];
    // The weighted sum is 104 + 1*33 + 2*34 + 3*99 + 4*12 + 5*34 = 720, and 720 mod 103 is 102,
    // whose pattern is 411131. It sits 13 characters from the end: six of its own and seven of the
    // stop.
    ASSERT_EQ(encodeCode128(out, "AB1234", 4, true), 0);
    const std::string bars(out);
    EXPECT_EQ(bars.substr(bars.size() - 13, 6), "411131");
}

// Reads a symbol stream back to text: the start symbol's set, switches, the
// check symbol; fails the test on anything a valid symbol would not hold.
std::string decodeValues(const std::vector<int> &values, bool withCheck)
{
    // The function returns a string, so it can't use the ASSERT macros, which need a void
    // function. A failed check here doesn't stop the decoding, and the caller must pass a
    // non-empty vector.
    EXPECT_GE(values.size(), 3u);
    int set = values.front() - 102; // 1 A, 2 B, 3 C
    EXPECT_TRUE(set >= 1 && set <= 3);
    // Index just past the data, which is also the check symbol's place when there is one. For 104
    // 33 34 99 12 34 102 106 it is 6, where the 102 stands.
    const size_t dataEnd = values.size() - 1 - (withCheck ? 1 : 0);
    int sum = values.front();
    std::string text;
    for (size_t i = 1; i < dataEnd; ++i) {
        const int v = values[i];
        // Summed before the switch test below, because switches carry a weight by position just as
        // data does. The start symbol counts once.
        sum += int(i) * v;
        // Switches: to C (99) from A or B, to B (100) from A or C, to A
        // (101) from B or C; in set C the values up to 99 are digit pairs.
        const bool toC = v == 99 && set != 3;
        const bool toB = v == 100 && set != 2;
        const bool toA = v == 101 && set != 1;
        if (toC || toB || toA) {
            set = toC ? 3 : (toB ? 2 : 1);
            continue;
        }
        if (set == 3) {
            EXPECT_LT(v, 100);
            text += char('0' + v / 10);
            text += char('0' + v % 10);
        } else if (set == 2) {
            EXPECT_LT(v, 96);
            text += char(v + 32);
        } else {
            EXPECT_LT(v, 96);
            // Set A holds codes 32 to 95 as values 0 to 63, then the control codes 0 to 31 as 64
            // to 95: 33 reads as 'A' and 65 as byte 1.
            text += char(v < 64 ? v + 32 : v - 64);
        }
    }
    if (withCheck) {
        EXPECT_EQ(values[dataEnd], sum % 103);
    }
    return text;
}

TEST(Code128, RandomTextsReadBack)
{
    // The fixed seed gives the same texts in every run, so a failure can be repeated.
    std::mt19937 random(20240917);
    const std::string digitHeavy = "0123456789aZ \x01";
    int encoded = 0;
    int tooLong = 0;
    for (int n = 0; n < 4000; ++n) {
        const int length = 1 + int(random() % 32);
        std::string text;
        for (int i = 0; i < length; ++i)
            text += n % 2 ? digitHeavy[random() % digitHeavy.size()] : char(random() % 128);
        // A zero byte would end the C string early, and the decoded text would then differ from
        // this one. Only even rounds can draw one.
        if (text.find('\0') != std::string::npos)
            text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        // An empty text also returns 2 and would be miscounted as too long.
        if (text.empty())
            continue;
        const bool check = n % 3 != 0;
        char out[kCode128BufferSize];
        const int result = encodeCode128(out, text.c_str(), 4, check);
        // The length is between 1 and 32 here, so 2 can only mean that the switches made the
        // symbol too long.
        if (result == 2) {
            ++tooLong;
            continue;
        }
        ASSERT_EQ(result, 0) << "text of " << text.size() << " bytes";
        const std::string bars(out);
        ASSERT_LT(bars.size(), size_t(kCode128BufferSize));
        // Every symbol is 11 modules; the stop symbol closes the string.
        ASSERT_EQ((bars.size() - 7) % 6, 0u);
        // Stops short of the final seven characters, as the stop pattern is 13 modules wide and
        // would fail the test for 11.
        for (size_t i = 0; i + 7 < bars.size(); i += 6) {
            int modules = 0;
            for (size_t k = i; k < i + 6; ++k)
                modules += bars[k] - '0';
            ASSERT_EQ(modules, 11);
        }
        ASSERT_EQ(bars.substr(bars.size() - 7), "2331112");
        const std::vector<int> values = symbols(bars);
        ASSERT_FALSE(values.empty());
        ASSERT_EQ(decodeValues(values, check), text);
        ++encoded;
    }
    // Guards against the loop passing because most rounds were skipped.
    EXPECT_GT(encoded, 3000);
    // Texts that switch sets at every byte outgrow the symbol.
    EXPECT_GT(tooLong, 0);
}

} // namespace
