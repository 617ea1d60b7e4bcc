// Tolvrith: our scan daemon. Started by the scanner feeder with the
// connection name as its only argument; it serves that one client and exits
// when the client goes away.
//
// The back-end and scripted behaviour come from the environment:
//   TOLVRITH_SOURCE   a folder whose images are "scanned" (folder back-end)
//   TOLVRITH_BACKEND  "sane" or "folder"; SANE when no source folder is given
//   TOLVRITH_CONFIG   a JSON file: "backend", "source", "duplex", "pageDelayMs",
//                     "failAfterPages", "scanError" with "scanErrorAfterPages"
//                     (a run that ends with that error), "saneMode", "saneResolution",
//                     "maxPages", "pidFile" (where the daemon writes its
//                     process id once it serves), and the faults the tests
//                     script.
#include "Daemon.h"
#include "FolderBackend.h"
#include "SaneBackend.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    const QStringList args = app.arguments();
    static const QRegularExpression name(QStringLiteral("^[0-9a-f]{32}$"));
    if (args.size() != 2 || !name.match(args.at(1)).hasMatch()) {
        std::fprintf(stderr, "usage: Tolvrith <connection name: 32 lower-case hex digits>\n");
        return 2;
    }
    QJsonObject script;
    const QByteArray configPath = qgetenv("TOLVRITH_CONFIG");
    if (!configPath.isEmpty()) {
        QFile f(QString::fromLocal8Bit(configPath));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tolvrith: cannot read %s\n", configPath.constData());
            return 2;
        }
        script = QJsonDocument::fromJson(f.readAll()).object();
    }
    QString source = script.value(QStringLiteral("source")).toString();
    if (source.isEmpty())
        source = QString::fromLocal8Bit(qgetenv("TOLVRITH_SOURCE"));
    // SANE unless a source folder is given or the folder back-end is asked for.
    QString kind = script.value(QStringLiteral("backend")).toString();
    if (kind.isEmpty())
        kind = QString::fromLocal8Bit(qgetenv("TOLVRITH_BACKEND"));
    if (kind.isEmpty())
        kind = source.isEmpty() ? QStringLiteral("sane") : QStringLiteral("folder");
    std::unique_ptr<tolvrith::ScanBackend> backend;
    if (kind == QLatin1String("sane"))
        backend = std::make_unique<tolvrith::SaneBackend>(script);
    else {
        auto folder = std::make_unique<tolvrith::FolderBackend>(
            source.toStdString(), script.value(QStringLiteral("duplex")).toBool(),
            script.value(QStringLiteral("pageDelayMs")).toInt(0),
            script.value(QStringLiteral("failAfterPages")).toInt(-1));
        folder->setScanError(script.value(QStringLiteral("scanError")).toString().toStdString(),
                             script.value(QStringLiteral("scanErrorAfterPages")).toInt(-1));
        backend = std::move(folder);
    }
    const QString pidFile = script.value(QStringLiteral("pidFile")).toString();
    if (!pidFile.isEmpty()) {
        QSaveFile f(pidFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::number(QCoreApplication::applicationPid())) < 0
            || !f.commit())
            std::fprintf(stderr, "tolvrith: cannot write %s\n", qPrintable(pidFile));
    }
    tolvrith::Daemon daemon(args.at(1).toStdString(), std::move(backend), script);
    return daemon.run();
}
