/*
 * Compares two dotted versions by their first three parts as 64-bit numbers; the first part that
 * differs decides.
 */
#include "VersionCompare.h"

#include <QStringList>

namespace tallmark {

namespace {

bool versionParts(const QString &v, qint64 parts[3])
{
    const QStringList list = v.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (list.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        parts[i] = list[i].toLongLong(); // not a number -> 0
    return true;
}

} // namespace

bool isVersionSameOrLater(const QString &a, const QString &b)
{
    // Five characters is the shortest three-part text, as in "1.2.3".
    if (a.size() < 5)
        return false;
    // Tested after the length of a, so "1.2" against an empty b still gives false.
    if (b.isEmpty())
        return true;
    qint64 pa[3];
    qint64 pb[3];
    if (!versionParts(a, pa) || !versionParts(b, pb))
        return false;
    for (int i = 0; i < 3; ++i) {
        if (pa[i] != pb[i])
            return pa[i] > pb[i];
    }
    return true;
}

} // namespace tallmark
