#include "ObjectName.h"

#include <QStringList>
#include <QUrl>

namespace ferrandel {

bool isSafeObjectName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    const QStringList segments = name.split(QLatin1Char('/'));
    for (const QString &s : segments)
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
            return false;
    return true;
}

QString objectUrl(const QString &base, const QString &name)
{
    QString url = base;
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    for (const QString &s : name.split(QLatin1Char('/')))
        url += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(s));
    return url;
}

} // namespace ferrandel
