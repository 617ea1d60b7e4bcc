#include "Startup.h"
#include "Translations.h"

#include "ClientHttpServer.h"
#include "Korvane.h"
#include "LogHandler.h"
#include "LoginDlg.h"

#include "DQLaunchContext.h"
#include "SettingsFile.h"
#include "crash/CrashClient.h"
#include "os/Process.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstdio>

#include <signal.h>

namespace {

// A start-up message box. TALLMARK_ANSWER_STARTUP_BOXES=1 answers it at once
// and prints the text on stderr instead (tests, unattended runs).
void startupMessage(const QString &text)
{
    if (qEnvironmentVariableIntValue("TALLMARK_ANSWER_STARTUP_BOXES") == 1) {
        std::fprintf(stderr, "提示: %s\n", text.toUtf8().constData());
        return;
    }
    QMessageBox::information(nullptr, QStringLiteral("提示"), text, QMessageBox::Ok);
}

// The running mark names the run that holds the instance lock. A run that
// crashed leaves its mark behind; with no live process holding the lock, that
// run is over and the log uploader may take its log.
void clearStaleRunningMark(const QString &dataDir, const QString &lockPath)
{
    qint64 pid = 0;
    QString host, application;
    const bool held = QLockFile(lockPath).getLockInfo(&pid, &host, &application) && pid > 0
                      && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (!held)
        QFile::remove(dataDir + QLatin1Char('/') + QLatin1String(kRunningStartFile));
}

// An installation the updater could not finish (it was killed, or the power
// went) leaves its journal in the program folder, and this program may have
// been started from half-replaced files. The updater, which needs none of
// our libraries, settles it; when it had to restore or complete files, the
// settled program is started in place of this one. True: this run ends.
// An updater killed earlier, while it downloaded, checked or unpacked,
// leaves its package (and its staging folder): the updater removes them.
bool settleInterruptedUpdate()
{
    const QString programDir = dunmore::programDir();
    if (!QFileInfo::exists(programDir + QStringLiteral("/.ravelin-update"))
        && QDir(programDir).entryList({QStringLiteral("Ravelin?*.7z")}, QDir::Files).isEmpty())
        return false;
    const QString ravelin = programDir + QStringLiteral("/Ravelin");
    if (!QFileInfo(ravelin).isExecutable()) {
        qWarning() << "an interrupted update was found but there is no updater at" << ravelin;
        return false;
    }
    QProcess recover;
    recover.setProcessChannelMode(QProcess::ForwardedChannels);
    recover.start(ravelin, {QStringLiteral("--recover")});
    if (!recover.waitForFinished(120000)) {
        qWarning() << "the updater did not settle the interrupted update";
        recover.kill();
        recover.waitForFinished(5000);
        return false;
    }
    if (recover.exitStatus() != QProcess::NormalExit || recover.exitCode() != 1) {
        if (recover.exitCode() != 0)
            qWarning() << "the updater could not settle the interrupted update, code" << recover.exitCode();
        return false;
    }
    qWarning() << "an interrupted update was settled; the program starts again";
    return platform::startDetached(programDir + QStringLiteral("/Korvane"), {}, QString());
}

} // namespace

void startCrashHandling()
{
    const QString fenwell = dunmore::programDir() + QStringLiteral("/Fenwell");
    const QString pipeName = QStringLiteral("korvane_")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toLower();
    std::string socketPath;
    if (QFileInfo(fenwell).isExecutable()) {
        platform::startDetached(fenwell, {QStringLiteral("\\\\.\\pipe\\") + pipeName}, QString());
        socketPath = platform::CrashClient::socketPathForPipe(pipeName.toStdString());
    } else {
        qDebug() << "no crash server in the program folder; crash dumps stay in" << QDir::tempPath();
    }
    // The handler is installed also when the server never answers.
    if (!platform::CrashClient::install(socketPath, QFile::encodeName(QDir::tempPath()).toStdString(),
                                        {{"prod", "KorvaneApp"}, {"ver", "1.0"}})
        && !socketPath.empty())
        qWarning() << "the crash server did not answer on" << QString::fromStdString(socketPath);
}

void uploadAndDeleteLogs()
{
    const QString tarrow = QDir(dunmore::programDir()).absoluteFilePath(QStringLiteral("Tarrow"));
    const QStringList args{korvanelog::logFolder(), korvanelog::startTime().toString(QStringLiteral("yyyyMMddHHmmss"))};
    qDebug() << "log uploader:" << tarrow << args;
    if (QFileInfo(tarrow).isExecutable())
        platform::startDetached(tarrow, args, QString());
}

int runKorvane(int argc, char **argv)
{
    korvanelog::setStartTime(QDateTime::currentDateTime());
    QApplication app(argc, argv);
    if (settleInterruptedUpdate())
        return 0;

    ClientHttpServer http;
    if (!http.start()) {
        startupMessage(QStringLiteral("http服务启动失败"));
        return -1;
    }

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir data(dataDir);
    if ((!data.exists() && !data.mkpath(QStringLiteral("."))) || !QFileInfo(dataDir).isWritable()) {
        startupMessage(QStringLiteral("程序运行数据目录不存在，并且无法创建，程序即将退出！"));
        return 1;
    }
    korvanelog::setLogFolder(dataDir);
    qInstallMessageHandler(logMessageHandler);
    qDebug() << "data folder:" << dataDir;

    // Plug-ins come only from the program's own folder, never the current one.
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    installQtTranslations();

    startCrashHandling();
    const QString lockPath = dataDir + QStringLiteral("/Korvane.lock");
    clearStaleRunningMark(dataDir, lockPath);
    uploadAndDeleteLogs();

    // One running copy per user; a lock left by a killed run is taken over.
    QLockFile instanceLock(lockPath);
    instanceLock.setStaleLockTime(0);
    if (!instanceLock.tryLock(0)) {
        startupMessage(QStringLiteral("您已经打开了Tallmark"));
        return 0;
    }
    {
        QSaveFile running(dataDir + QLatin1Char('/') + QLatin1String(kRunningStartFile));
        if (running.open(QIODevice::WriteOnly)) {
            running.write(korvanelog::startTime().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1());
            running.commit();
        }
    }

    QFile style(QStringLiteral(":/Korvane/Resources/default.qss"));
    app.setStyleSheet(style.open(QIODevice::ReadOnly) ? QString::fromUtf8(style.readAll()) : QString());

    DQLaunchContext::GetInstance()->InitializeLanuchContext();

    int code = 0;
    {
        LoginDlg login;
        login.setFocus();
        if (login.exec() != QDialog::Accepted) {
            QFile::remove(dataDir + QLatin1Char('/') + QLatin1String(kRunningStartFile));
            return 0;
        }
        Korvane window(login.loginResult());
        QObject::connect(&window, &Korvane::switchAccountRequested, &app, [] { QCoreApplication::exit(0); });
        window.showNormal();
        Korvane::centreOnScreen(&window);
        code = app.exec();
        DQLaunchContext::DeleteInstance();
    }
    QFile::remove(dataDir + QLatin1Char('/') + QLatin1String(kRunningStartFile));
    instanceLock.unlock();
    if (Korvane::restartRequested())
        platform::startDetached(QCoreApplication::applicationFilePath(), {}, QString());
    return code;
}
