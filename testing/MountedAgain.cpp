#include "MountedAgain.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace tallmark::test {

bool listedOnAnotherDevice(const QString &recordFile)
{
    QFile f(recordFile);
    if (recordFile.isEmpty() || !f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    QByteArray out;
    bool moved = false;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("dev")).isString()) {
            o.insert(QStringLiteral("dev"), QString::number(o.value(QStringLiteral("dev")).toString().toULongLong() + 7));
            moved = true;
        }
        out += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    return moved && f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(out) == out.size();
}

} // namespace tallmark::test
