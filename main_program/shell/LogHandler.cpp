/*
 * Turns a Qt message into a masked text record that goes to the debug output and to the end of the
 * run's log file. The handler asks for the file path anew for every record, and the path is put
 * together from the folder, the start time and the login id of that moment. So records move to a
 * second file once a login id is known.
 */
#include "LogHandler.h"

#include "Corriden.h"
#include "DQGlobalVariableMgr.h"
#include "os/DebugOutput.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>

namespace {

QDateTime g_start = QDateTime::currentDateTime();
QString g_folder;
QMutex g_folderMutex;

QString levelText(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("Debug:");
    case QtWarningMsg: return QStringLiteral("Warning:");
    case QtCriticalMsg: return QStringLiteral("Critical:");
    case QtFatalMsg: return QStringLiteral("Fatal:");
    default: return QString();
    }
}

} // namespace

namespace korvanelog {

// Takes no lock, so the start time must be set before other threads log.
void setStartTime(const QDateTime &start) { g_start = start; }

QDateTime startTime() { return g_start; }

void setLogFolder(const QString &folder)
{
    QMutexLocker lock(&g_folderMutex);
    g_folder = folder;
}

QString logFolder()
{
    QMutexLocker lock(&g_folderMutex);
    // Filled on first use; setting an empty folder brings the default back at the next call.
    if (g_folder.isEmpty())
        g_folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return g_folder;
}

QString currentLogPath()
{
    QString id;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(id);
    QString name = QStringLiteral("korvanelog_") + g_start.toString(QStringLiteral("yyyyMMddHHmmss"));
    if (!id.isEmpty())
        name += QLatin1Char('_') + id;
    return logFolder() + QLatin1Char('/') + name + QStringLiteral(".log");
}

QString formatRecord(QtMsgType type, const char *file, int line, const QString &message, const QDateTime &when)
{
    const QString position = QStringLiteral("%1(%2)").arg(QString::fromUtf8(file ? file : "")).arg(line);
    // One arg call fills all four places in a single pass, so a "%1" inside the message stays as
    // it is.
    return QStringLiteral("[%1] %2 %3 %4 \r\n")
        .arg(when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), levelText(type), position, message);
}

} // namespace korvanelog

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &rawMessage)
{
    // Separate from g_folderMutex, which logFolder locks while this one is held; sharing one
    // non-recursive mutex would deadlock.
    static QMutex mutex;
    // One record at a time from here: the local time of records made at once
    // on several threads sometimes came out invalid, a record without its time.
    QMutexLocker lock(&mutex);
    // Masked before anything is written, since both outputs below are built from this text.
    const QString message = Corriden::MaskSecrets(rawMessage);
    const QString record =
        korvanelog::formatRecord(type, context.file, context.line, message, QDateTime::currentDateTime());
    const QString position = QStringLiteral("%1(%2)").arg(QString::fromUtf8(context.file ? context.file : "")).arg(context.line);
    const QByteArray debugLine = (message + QString(33, QLatin1Char(' ')) + position + QStringLiteral(" \r\n")).toUtf8();
    platform::debugOutput(std::string_view(debugLine.constData(), static_cast<size_t>(debugLine.size())));

    QFile file(korvanelog::currentLogPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        QTextStream out(&file);
        out.setCodec("UTF-8");
        out << record << QStringLiteral("\r\n");
        out.flush();
        file.close();
    }
}
