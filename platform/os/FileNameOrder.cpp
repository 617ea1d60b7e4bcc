#include "os/FileNameOrder.h"

namespace platform {

namespace {

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// A character's place among the others: a dot first, then every code unit
// of its case-folded form in its order (digits are compared by runs before
// they get here), so that "img_9" and "IMG_10" are ordered by their numbers.
int rank(QChar c) { return c == QLatin1Char('.') ? -1 : int(c.toCaseFolded().unicode()); }

// The end of the digit run starting at i.
int runEnd(const QString &s, int i)
{
    while (i < s.size() && isDigit(s.at(i)))
        ++i;
    return i;
}

// Compares the digit runs s[i, iEnd) and t[j, jEnd) by value: leading zeros
// dropped, then the longer run is the larger, then digit by digit.
int compareRuns(const QString &s, int i, int iEnd, const QString &t, int j, int jEnd)
{
    while (i < iEnd && s.at(i) == QLatin1Char('0'))
        ++i;
    while (j < jEnd && t.at(j) == QLatin1Char('0'))
        ++j;
    if (iEnd - i != jEnd - j)
        return iEnd - i < jEnd - j ? -1 : 1;
    for (; i < iEnd; ++i, ++j)
        if (s.at(i) != t.at(j))
            return s.at(i) < t.at(j) ? -1 : 1;
    return 0;
}

} // namespace

int compareFileNames(const QString &a, const QString &b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const QChar x = a.at(i), y = b.at(j);
        if (isDigit(x) && isDigit(y)) {
            const int iEnd = runEnd(a, i), jEnd = runEnd(b, j);
            if (const int c = compareRuns(a, i, iEnd, b, j, jEnd))
                return c;
            i = iEnd;
            j = jEnd;
            continue;
        }
        const int rx = rank(x), ry = rank(y);
        if (rx != ry)
            return rx < ry ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Alike but for case or leading zeros: their code units decide, upper
    // case first.
    return QString::compare(a, b, Qt::CaseSensitive);
}

} // namespace platform
