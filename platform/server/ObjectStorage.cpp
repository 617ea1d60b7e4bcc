/*
 * Keeps named objects as files in a "storage" directory below the data folder and serves them over
 * PUT and GET. Both handlers cut the route prefix off the request path and turn the rest into a
 * file path, which comes back empty for a refused name, before they touch the disk. The data
 * folder is read once, when the routes are installed, so it must be set in the server's options by
 * then.
 */
#include "ObjectStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace standin {

bool ObjectStorage::isSafeName(const QString &objectName)
{
    if (objectName.isEmpty() || objectName.startsWith(QLatin1Char('/')) || objectName.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : objectName)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    // The split keeps empty parts, so "a//b" and "a/" are refused along with "a/../b", while
    // "a/..b" passes because only a whole segment of dots counts.
    for (const QString &s : objectName.split(QLatin1Char('/')))
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
            return false;
    return true;
}

QString ObjectStorage::filePath(const QString &dataDir, const QString &objectName)
{
    // An empty data folder is stopped here because QDir would take it as the current directory.
    if (dataDir.isEmpty() || !isSafeName(objectName))
        return QString();
    return QDir(dataDir).absoluteFilePath(QStringLiteral("storage/") + objectName);
}

void ObjectStorage::install(StandInServer &server, const QString &prefix)
{
    const QString dataDir = server.options().dataDir;
    // The request's path is decoded already; decoding again would turn an
    // object named "a%41" into "aA".
    auto nameOf = [prefix](const Request &r) { return r.path.mid(prefix.size()); };
    server.routePrefix(QStringLiteral("PUT"), prefix, [dataDir, nameOf](const Request &r) {
        if (dataDir.isEmpty())
            return Reply::text(500, "no data folder");
        const QString path = filePath(dataDir, nameOf(r));
        if (path.isEmpty())
            return Reply::text(400, "bad object name");
        // A name may hold slashes: "a/b/c" needs the folder storage/a/b first. mkpath also
        // succeeds when the folder is already there.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return Reply::text(500, "cannot create folder");
        // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves
        // an older object of that name as it was.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(r.body) != r.body.size() || !out.commit())
            return Reply::text(500, "cannot store");
        return Reply::text(200, "stored");
    });
    server.routePrefix(QStringLiteral("GET"), prefix, [dataDir, nameOf](const Request &r) {
        if (dataDir.isEmpty())
            return Reply::text(500, "no data folder");
        const QString path = filePath(dataDir, nameOf(r));
        if (path.isEmpty())
            return Reply::text(400, "bad object name");
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return Reply::text(404, "no such object");
        Reply reply = Reply::text(200, in.readAll());
        reply.contentType = "application/octet-stream";
        return reply;
    });
}

} // namespace standin
