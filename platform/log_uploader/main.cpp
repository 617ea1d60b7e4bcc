// Stand-in of the log uploader: started by the desktop program with its data
// folder and the start time of its run ("yyyyMMddHHmmss"). It "uploads" the
// logs of finished runs by copying them into the folder named by
// TARROW_UPLOAD_DIR and deleting the originals; without that variable it
// touches nothing. The log of the run that started it, and of the run named
// in "Korvane.running" (a copy still running), are never touched.
// TARROW_ARGV_LOG names a file that gets one line per start with the
// arguments, separated by tabs.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    const QString argvLog = qEnvironmentVariable("TARROW_ARGV_LOG");
    if (!argvLog.isEmpty()) {
        QFile log(argvLog);
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write((args.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: Tarrow <data folder> <start time>\n");
        return 2;
    }
    const QString uploadDir = qEnvironmentVariable("TARROW_UPLOAD_DIR");
    if (uploadDir.isEmpty())
        return 0;

    const QDir data(args.at(0));
    QStringList activeRuns{args.at(1)};
    QFile running(data.filePath(QStringLiteral("Korvane.running")));
    if (running.open(QIODevice::ReadOnly))
        activeRuns << QString::fromLatin1(running.readAll()).trimmed();

    if (!QDir().mkpath(uploadDir))
        return 1;
    int failures = 0;
    for (const QFileInfo &log : data.entryInfoList({QStringLiteral("korvanelog_*.log")}, QDir::Files, QDir::Name)) {
        // korvanelog_<start>[_<login id>].log
        const QString start = log.fileName().mid(11, 14);
        if (activeRuns.contains(start))
            continue;
        const QString target = QDir(uploadDir).filePath(log.fileName());
        QFile::remove(target);
        if (QFile::copy(log.absoluteFilePath(), target))
            QFile::remove(log.absoluteFilePath());
        else
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
