/*
 * Carries one update through a chain of handlers on the window's thread. StartUpdate leads over
 * the version reply to the download, HttpFinished gives the file to the worker for checking,
 * onChecked waits for busy files and then has it installed, and onInstalled or a refusal method
 * ends the run. Message boxes and the busy wait run event loops of their own, so other handlers
 * can be entered meanwhile; m_closing, m_finished and m_installing tell them whether to go on.
 * m_packageHold claims the package from before its first byte until releasePackage.
 */
#include "Ravelin.h"

#include "DQMsgBox.h"
#include "InstallWorker.h"
#include "LaunchContext.h"
#include "Lib7z.h"
#include "SignQuery.h"
#include "VersionCompare.h"
#include "WritableFiles.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

// The labels are shown while the update runs, the messages in the closing box. All are UTF-8
// literals, so they have to go through QString::fromUtf8 before use.
const char *const kInUseLabel = "程序文件被占用，等待主程序退出或手动关闭";
const char *const kFailedLabel = "更新失败！";
const char *const kUnpackingLabel = "正在解压更新包...";
const char *const kDoneLabel = "更新完成！";
const char *const kInUseMessage = "主程序文件占用中,更新失败,请关闭主程序后再次进行更新!";
// The same for a busy file that is not the main program; %1 names it.
const char *const kOtherInUseLabel = "程序文件被占用（%1），等待它退出或手动关闭";
const char *const kOtherInUseMessage = "%1 占用中,更新失败,请关闭它后再次进行更新!";

// The programs of the program folder besides the main one, by what they do.
struct KnownProgram
{
    const char *file;
    const char *role;
};
// busyName compares these names with a path relative to the program folder, so a file of the same
// name in a subfolder does not match.
const KnownProgram kKnownPrograms[] = {
    {"Fenwell", "崩溃报告程序"}, {"Tarrow", "日志上传程序"},  {"Ferrandel", "文件上传程序"},
    {"Tolvrith", "扫描服务程序"}, {"Ravelin", "更新程序"},
};

// A path fit for a message box: a very long one keeps its ends.
QString shortened(const QString &path)
{
    constexpr int kMost = 80;
    if (path.size() <= kMost)
        return path;
    // Keeps 39 characters of each end around the ellipsis: a path of 100 characters comes out with
    // 79, within the limit of 80.
    return path.left(kMost / 2 - 1) + QStringLiteral("…") + path.right(kMost / 2 - 1);
}

// Only the number 1 switches this on; an unset or non-numeric variable reads as 0. setStateLabel
// then also prints its texts to standard output.
bool answeringBoxes()
{
    return qEnvironmentVariableIntValue("TALLMARK_ANSWER_STARTUP_BOXES") == 1;
}

} // namespace

Ravelin::Ravelin(QWidget *parent) : QDialog(parent), m_programDir(ravelin::DQLaunchContext::programDir())
{
    setObjectName(QStringLiteral("RavelinClass"));
    resize(599, 111);
    setWindowTitle(QCoreApplication::translate("RavelinClass", "Ravelin"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->addItem(new QSpacerItem(20, 26, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *row = new QHBoxLayout;
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("ProgressLabel"));
    row->addWidget(m_label);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(row);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("DownloadProgressBar"));
    m_bar->setValue(0);
    layout->addWidget(m_bar);
    layout->addItem(new QSpacerItem(20, 27, QSizePolicy::Minimum, QSizePolicy::Expanding));
    setWindowFlags(Qt::WindowMinimizeButtonHint);

    Lib7z::init();
    m_manager = new QNetworkAccessManager(this);
    ravelin::DQLaunchContext::GetInstance()->InitializeLanuchContext();

    // The worker gets no parent, because an object with a parent cannot be moved to another
    // thread. Once it is moved, its signals reach the window queued, so the three handlers
    // connected below run on the window's thread and may touch widgets.
    m_worker = new InstallWorker(m_programDir);
    m_worker->moveToThread(&m_workerThread);
    // The worker is deleted as its thread ends, which is why the destructor has no delete for it.
    connect(&m_workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &InstallWorker::checked, this, &Ravelin::onChecked);
    connect(m_worker, &InstallWorker::installed, this, &Ravelin::onInstalled);
    connect(m_worker, &InstallWorker::progress, this, &Ravelin::onInstallProgress);
    m_workerThread.start();
}

Ravelin::~Ravelin()
{
    // Comes first because abort() emits finished, which runs HttpFinished while the file and the
    // manager still exist.
    if (m_reply)
        m_reply->abort();
    delete m_file;
    releasePackage();
    m_workerThread.quit();
    // quit() takes effect only when the worker is back in its event loop, so a running job is
    // waited for. Destroying a QThread that still runs would abort the program.
    m_workerThread.wait();
    delete m_manager;
    DQMsgBox::DeleteInstance();
    ravelin::DQLaunchContext::DeleteInstance();
}

bool Ravelin::compareVersion(const QString &installed, const QString &offered)
{
    return tallmark::isVersionSameOrLater(installed, offered);
}

bool Ravelin::isPlainVersion(const QString &version)
{
    // The version names the package file in the program folder.
    static const QRegularExpression plain(QStringLiteral("^[^/\\\\\\x00-\\x1f]{1,64}$"));
    return plain.match(version).hasMatch() && version != QLatin1String(".") && version != QLatin1String("..");
}

void Ravelin::StartUpdate(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    StartUpdate(arguments);
}

void Ravelin::StartUpdate(const QStringList &arguments)
{
    if (arguments.size() >= 3) {
        m_manualStart = false;
        m_packageAddress = arguments.at(1);
        m_newVersion = arguments.at(2);
        m_packagePath = QDir::toNativeSeparators(m_programDir + QStringLiteral("/Ravelin") + m_newVersion + QStringLiteral(".7z"));
        if (!isPlainVersion(m_newVersion)) {
            // failDownload removes the file that m_packagePath names, so a refused version must
            // not leave a path behind.
            m_packagePath.clear();
            failDownload(QStringLiteral("the version \"%1\" cannot name a package").arg(m_newVersion));
            return;
        }
        // The package's MD5 and signature come from the server's version reply.
        requestVersion();
        return;
    }
    m_manualStart = true;
    requestVersion();
}

void Ravelin::requestVersion()
{
    // With UniqueConnection the connect fails while an earlier version request still waits for its
    // answer, so a second call sends nothing.
    if (!connect(m_manager, &QNetworkAccessManager::finished, this, &Ravelin::RequestVersionCallback,
                 Qt::UniqueConnection))
        return;
    ravelin::DQLaunchContext *ctx = ravelin::DQLaunchContext::GetInstance();
    QString installed;
    QString server;
    QString key;
    ctx->GetVersion(installed);
    ctx->GetNorVelServer(server);
    ctx->GetSignKey(key);
    const QString query = ravelin::signQuery(ravelin::QueryItems{{QStringLiteral("name"), QStringLiteral("norvel_olvane_client")},
                                                                 {QStringLiteral("platform"), QStringLiteral("PC")},
                                                                 {QStringLiteral("version"), installed}},
                                             key, QDateTime::currentSecsSinceEpoch());
    QNetworkRequest request(QUrl(server + QStringLiteral("/korvane-api/korvane/version?") + query));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The timeout counts time without any transferred bytes, so a slow reply that keeps moving is
    // not cut off.
    request.setTransferTimeout(ctx->stallTimeoutMs());
    m_manager->get(request);
}

void Ravelin::RequestVersionCallback(QNetworkReply *version_reply)
{
    // The manager emits finished for every one of its replies, and the download uses the same
    // manager. If this stayed connected, the package would be parsed as a version reply too.
    disconnect(m_manager, &QNetworkAccessManager::finished, this, &Ravelin::RequestVersionCallback);
    const QByteArray body = version_reply->readAll();
    // A network error is only logged here. The body is parsed all the same, and the ok of the
    // parsed reply decides how to go on.
    if (version_reply->error() != QNetworkReply::NoError)
        qWarning() << "version request:" << version_reply->errorString();
    version_reply->deleteLater();
    if (m_closing)
        return;
    const ravelin::VersionReply reply = ravelin::parseVersionReply(body);

    if (!m_manualStart) {
        // Install mode: the server must vouch for the very version Korvane named.
        if (!reply.ok || reply.version != m_newVersion) {
            failDownload(reply.ok ? QStringLiteral("the server offers %1, not %2").arg(reply.version, m_newVersion)
                                  : QStringLiteral("no usable version reply"));
            return;
        }
        m_md5 = reply.md5;
        m_signature = reply.signature;
        // In this mode the address is the one from the command line; the reply supplies only the
        // MD5 and the signature.
        startDownload(m_packageAddress);
        return;
    }

    if (!reply.ok || (!reply.version.isEmpty() && !isPlainVersion(reply.version))) {
        // An empty body (no answer at all) is a network error too.
        finishWithMessage(3, tr("Network or server error, please try again later"));
        return;
    }
    // An address sent with its colon and slashes as %3A and %2F would fail the scheme test in
    // startDownload, so it is decoded first.
    const QString address = QUrl::fromPercentEncoding(reply.url.toUtf8());
    QString installed;
    ravelin::DQLaunchContext::GetInstance()->GetVersion(installed);
    if (compareVersion(installed, reply.version)) {
        finishWithMessage(3, tr("The marking application is the latest version,do not need to update."));
        return;
    }
    m_newVersion = reply.version;
    m_packagePath = QDir::toNativeSeparators(m_programDir + QStringLiteral("/Ravelin") + m_newVersion + QStringLiteral(".7z"));
    m_md5 = reply.md5;
    m_signature = reply.signature;
    startDownload(address);
}

void Ravelin::startDownload(const QString &address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        failDownload(QStringLiteral("the package address \"%1\" is not http(s)").arg(address));
        return;
    }
    DownloadFile();
    // DownloadFile returns nothing: a failure shows in m_finished, which failDownload sets by way
    // of finishWithMessage. Without this test the request would start with no file to write to.
    if (m_finished)
        return;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(ravelin::DQLaunchContext::GetInstance()->stallTimeoutMs());
    m_writeFailed = false;
    m_reply = m_manager->get(request);
    // The reply holds at most this much before it is written, so that no
    // single write keeps the window waiting, however fast the data comes.
    m_reply->setReadBufferSize(kReadBufferBytes);
    connect(m_reply, &QNetworkReply::finished, this, &Ravelin::HttpFinished);
    connect(m_reply, &QNetworkReply::readyRead, this, &Ravelin::HttpReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Ravelin::UpdateDataReadProgress);
}

void Ravelin::DownloadFile()
{
    delete m_file;
    m_file = nullptr;
    // Held from now on, so that a recovery run meanwhile leaves it alone.
    releasePackage();
    // The hold is taken before the file is opened, since opening truncates it: a package that
    // cannot be held is left with its contents.
    m_packageHold = ravelin::Installer::holdPackage(m_packagePath);
    if (m_packageHold < 0) {
        const QString why = QStringLiteral("cannot hold %1: %2").arg(m_packagePath, QString::fromLocal8Bit(std::strerror(errno)));
        // Held by another updater: its package is not ours to remove.
        m_packagePath.clear();
        failDownload(why);
        return;
    }
    m_file = new QFile(m_packagePath);
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString why = QStringLiteral("cannot create %1: %2").arg(m_packagePath, m_file->errorString());
        delete m_file;
        m_file = nullptr;
        failDownload(why);
    }
}

void Ravelin::HttpReadyRead()
{
    if (!m_file || !m_reply || m_writeFailed)
        return;
    const QByteArray data = m_reply->readAll();
    if (m_file->write(data) != data.size()) {
        // A full disk (or a size limit): the download cannot succeed.
        qWarning() << "cannot write" << m_packagePath << ":" << m_file->errorString();
        // Set before abort(), because that emits finished and runs HttpFinished inside this call;
        // the flag makes it report the failed write rather than a cancelled download. HttpFinished
        // also deletes m_file, so nothing after abort() may use it.
        m_writeFailed = true;
        m_reply->abort();
    }
}

void Ravelin::UpdateDataReadProgress(qint64 bytesRead, qint64 totalBytes)
{
    if (m_installing || m_finished)
        return;
    m_label->setText(tr("Downloading") + QStringLiteral("%1KB / %2KB").arg(bytesRead / 1024).arg(totalBytes / 1024));
    // Past 2 GB the bar counts kilobytes.
    const int scale = totalBytes > INT_MAX ? 1024 : 1;
    // QProgressBar takes int values. A package of 3221225472 bytes (3 GB) is above INT_MAX, so the
    // scale is 1024 and the maximum becomes 3145728; the value is divided by the same scale, which
    // keeps the proportion.
    m_bar->setMaximum(static_cast<int>(totalBytes / scale));
    m_bar->setValue(static_cast<int>(bytesRead / scale));
}

void Ravelin::HttpFinished()
{
    // Fetches what arrived since the last readyRead; without it the package could lack its end.
    if (m_reply && m_reply->bytesAvailable() > 0)
        HttpReadyRead();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    // The first reason that applies is kept. A failed write is asked for before the reply's own
    // error, since the abort it caused sets an error as well.
    QString why;
    if (!reply)
        why = QStringLiteral("no download");
    else if (m_writeFailed)
        why = QStringLiteral("the package could not be written");
    else if (reply->error() != QNetworkReply::NoError)
        why = QStringLiteral("download failed: %1").arg(reply->errorString());
    else if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 3)
        // Not followed: what came is no package (and no package to verify).
        why = QStringLiteral("the package address answered with a redirect");
    if (m_file) {
        // QFile buffers what is written, so a full disk may show only at this flush. An earlier
        // reason is not overwritten.
        if (!m_file->flush() && why.isEmpty())
            why = QStringLiteral("the package could not be written: %1").arg(m_file->errorString());
        m_file->close();
    }
    if (!why.isEmpty())
        QFile::remove(m_packagePath);
    if (reply)
        reply->deleteLater();
    delete m_file;
    m_file = nullptr;
    // Tested only now, when the file is closed and a failed one removed, so that closing the
    // window in mid-download leaves no partial package and shows no box.
    if (m_closing || m_finished)
        return;
    if (m_packagePath.isEmpty()) {
        finishWithMessage(3, tr("Download failed, please try again"));
        return;
    }
    if (!why.isEmpty()) {
        failDownload(why);
        return;
    }
    QByteArray publicKey;
    ravelin::DQLaunchContext::GetInstance()->GetUpdatePublicKey(publicKey);
    // The lambda holds copies because it runs later on the worker's thread, which must not read
    // the window's members. The result comes back through onChecked.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, path = m_packagePath, version = m_newVersion,
                                         md5 = m_md5, signature = m_signature,
                                         publicKey] { worker->check(path, version, md5, signature, publicKey); },
                              Qt::QueuedConnection);
}

// There are two ways to be refused: verified is false when the MD5 or signature check failed,
// whereas an error with verified true means that the contents cannot be installed. The files are
// looked at only when neither applies.
void Ravelin::onChecked(const QString &error, bool verified, const ravelin::InstallProblem &problem,
                        const QStringList &files)
{
    if (m_closing || m_finished)
        return;
    if (!verified) {
        refuseUnverified(error);
        return;
    }
    if (!error.isEmpty()) {
        refuseInstallation(error, problem);
        return;
    }
    // The updater's own file is replaced by a rename, which a running program
    // allows; waiting for it to become writable would wait for ever.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // A file that does not exist yet has an empty canonical path. If the updater's own path came
    // out empty too, the two would compare equal, so in that case the second test keeps every file
    // in the list.
    QStringList waitFor;
    for (const QString &f : files)
        if (QFileInfo(f).canonicalFilePath() != self || self.isEmpty())
            waitFor << QDir::toNativeSeparators(f);

    if (!waitFilesWriteable(waitFor, ravelin::DQLaunchContext::GetInstance()->busyWaitMs())) {
        // The wait runs an event loop, so the window may have been closed meanwhile. closeEvent
        // has then asked to exit already, and no box may follow; the same holds after a successful
        // wait.
        if (m_closing)
            return;
        setStateLabel(QString::fromUtf8(kFailedLabel));
        const QString busy = busyName(m_busyFile);
        finishWithMessage(3, busy.isEmpty() ? QString::fromUtf8(kInUseMessage)
                                            : QString::fromUtf8(kOtherInUseMessage).arg(busy));
        return;
    }
    if (m_closing)
        return;
    setStateLabel(QString::fromUtf8(kUnpackingLabel));
    // Set before the job is queued, so that closeEvent and reject refuse to close from this point
    // until onInstalled clears it.
    m_installing = true;
    // The download left the bar counting bytes or kilobytes, while onInstallProgress sets a
    // percentage.
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    QString oldVersion;
    ravelin::DQLaunchContext::GetInstance()->GetVersion(oldVersion);
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, path = m_packagePath, oldVersion, version = m_newVersion] {
            worker->install(path, oldVersion, version);
        },
        Qt::QueuedConnection);
}

void Ravelin::onInstallProgress(qint64 done, qint64 total)
{
    // With 45 of 180 done the bar shows 25. A total of 0 would divide by zero and is skipped.
    if (total > 0)
        m_bar->setValue(static_cast<int>(done * 100 / total));
}

void Ravelin::onInstalled(const QString &error, const ravelin::InstallProblem &problem)
{
    // Cleared for both outcomes, or the window could not be closed after a failed installation.
    m_installing = false;
    releasePackage();
    if (!error.isEmpty()) {
        refuseInstallation(error, problem);
        return;
    }
    m_bar->setValue(m_bar->maximum());
    setStateLabel(QString::fromUtf8(kDoneLabel));
    if (m_manualStart) {
        finishWithMessage(3, tr("Update done."));
        return;
    }
    // finishWithMessage is not used here, because it would ask to exit before the main program is
    // started. The start waits until the user has dismissed the box.
    DQMsgBox *box = DQMsgBox::GetInstance();
    box->setType(3);
    box->setText(tr("Update done, application will be restarted."));
    box->exec();
    const QString korvane = QDir::toNativeSeparators(m_programDir + QStringLiteral("/Korvane"));
    // A detached process outlives the updater. If it does not start, that is only logged, since
    // the update itself is done.
    if (!QProcess::startDetached(korvane, {}, m_programDir))
        qWarning() << "cannot start" << korvane;
    m_finished = true;
    emit exitRequested(0);
}

// Looks at the files at least once, then again after each pause, until none is busy, the window
// closes or the time is up. A timeout of 0 or less waits without limit; 60000 ms with pauses of
// 250 ms makes about 240 looks at most. After a false result m_busyFile still names the last busy
// file, which onChecked puts into its message.
bool Ravelin::waitFilesWriteable(QStringList files, int timeout)
{
    QElapsedTimer timer;
    timer.start();
    m_busyFile.clear();
    for (;;) {
        const QString busy = ravelin::busyFile(files);
        if (busy.isEmpty())
            return true;
        if (busy != m_busyFile) {
            // Say what is busy: after the main program ends, the crash
            // reporter it started may still run for a few seconds.
            m_busyFile = busy;
            const QString name = busyName(busy);
            setStateLabel(name.isEmpty() ? QString::fromUtf8(kInUseLabel) : QString::fromUtf8(kOtherInUseLabel).arg(name));
        }
        if (m_closing || (timeout > 0 && timer.elapsed() > timeout))
            return false;
        // Look again a little later; the window stays responsive meanwhile.
        QEventLoop pause;
        QTimer::singleShot(kWaitPassPauseMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

// An empty result stands for the main program and makes the callers choose the texts without a %1.
// A listed program gets its role in front, so Tarrow in the program folder becomes "日志上传程序
// Tarrow"; another file is given by its shortened relative path.
QString Ravelin::busyName(const QString &file) const
{
    const QString relative = QDir(m_programDir).relativeFilePath(QDir::fromNativeSeparators(file));
    if (relative == QLatin1String(ravelin::Installer::kMainProgram))
        return QString(); // the main program: the texts say so as they are
    for (const KnownProgram &p : kKnownPrograms)
        if (relative == QLatin1String(p.file))
            return QStringLiteral("%1 %2").arg(QString::fromUtf8(p.role), relative);
    return shortened(relative);
}

// The common end of failures before the package is checked. The exact reason goes to the log only;
// the user reads a general text.
void Ravelin::failDownload(const QString &why)
{
    qWarning() << "update failed:" << why;
    if (m_reply)
        m_reply->abort();
    // The path is empty when the version was refused or the package could not be held, and then
    // there is no file of this run to remove. The file is removed while the hold is still in
    // place.
    if (!m_packagePath.isEmpty())
        QFile::remove(m_packagePath);
    releasePackage();
    setStateLabel(QString::fromUtf8(kFailedLabel));
    finishWithMessage(3, tr("Download failed, please try again"));
}

void Ravelin::refuseUnverified(const QString &why)
{
    // Another try fetches the same package: no retry is offered.
    qWarning() << "update refused, the package could not be verified:" << why;
    QFile::remove(m_packagePath);
    releasePackage();
    setStateLabel(QString::fromUtf8(kFailedLabel));
    finishWithMessage(3, tr("The update package could not be verified and was not installed. "
                            "Version %1 stays installed.")
                                 .arg(installedVersion())
                             + whatNext());
}

void Ravelin::refuseInstallation(const QString &why, const ravelin::InstallProblem &problem)
{
    qWarning() << "update not installed:" << why;
    QFile::remove(m_packagePath);
    releasePackage();
    setStateLabel(QString::fromUtf8(kFailedLabel));
    // The program folder is in a mixed state here, so no version is named as installed. runRavelin
    // calls Installer::recover before it opens the window, which is the next start the text speaks
    // of.
    if (!problem.restored) {
        finishWithMessage(3, tr("The update could not be installed: %1. Some files could not be put back yet; "
                                "they are put back at the next start.")
                                 .arg(problemText(problem)));
        return;
    }
    // arg() with two strings fills both places in one pass, so a %2 inside a file name is not
    // replaced by the version.
    finishWithMessage(3, tr("The update could not be installed: %1. Nothing was changed; version %2 stays installed.")
                                 .arg(problemText(problem), installedVersion())
                             + whatNext());
}

// Both texts begin with a space because they are appended to a finished sentence.
QString Ravelin::whatNext() const
{
    // Started by the program, which ended for the update and whose login
    // waits for the new version: nothing runs now, and nothing is started.
    if (!m_manualStart)
        return tr(" The program has closed and does not start again by itself, since logging in waits for the new "
                  "version: tell your administrator, and open the program again once the problem is solved.");
    return tr(" Tell your administrator, and update again once the problem is solved.");
}

QString Ravelin::installedVersion() const
{
    QString version;
    ravelin::DQLaunchContext::GetInstance()->GetVersion(version);
    return version;
}

// The kind decides first; only System goes on to the second switch, which reads the code as an
// errno value. A System problem with ENOSPC and no path gives "there is not enough disk space for
// the program folder".
QString Ravelin::problemText(const ravelin::InstallProblem &problem) const
{
    using Kind = ravelin::InstallProblem::Kind;
    const QString path = problem.path.isEmpty() ? tr("the program folder") : shortened(problem.path);
    switch (problem.kind) {
    case Kind::Busy:
        return tr("another update is being installed");
    case Kind::Unsafe:
        return tr("the package holds an entry that may not be written (%1)").arg(path);
    case Kind::NoProgram:
        return tr("the package does not hold the program %1 at its top").arg(QLatin1String(ravelin::Installer::kMainProgram));
    case Kind::NotAnArchive:
        return tr("the package is not a readable 7z archive");
    case Kind::FolderInTheWay:
        return tr("a folder stands where the file %1 belongs").arg(path);
    case Kind::FileInTheWay:
        return tr("a file stands where the folder %1 belongs").arg(path);
    case Kind::Unsettled:
        return tr("what an earlier update left could not be settled");
    case Kind::System:
        break;
    case Kind::None:
        return tr("an unknown error");
    }
    switch (problem.code) {
    case ENAMETOOLONG:
        return tr("the name %1 is too long for this system").arg(path);
    case EACCES:
    case EPERM:
        return tr("there is no permission to write %1").arg(path);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return tr("there is not enough disk space for %1").arg(path);
    case EROFS:
        return tr("%1 lies on a read-only disk").arg(path);
    case ENOTDIR:
        return tr("a file stands in the path of %1").arg(path);
    case EISDIR:
        return tr("a folder stands where the file %1 belongs").arg(path);
    // No error number is known; strerror would describe 0 as a success.
    case 0:
        return tr("%1 cannot be written").arg(path);
    default:
        return tr("%1 cannot be written (%2)").arg(path, QString::fromLocal8Bit(std::strerror(problem.code)));
    }
}

// Since -1 means that nothing is held, repeated calls do no harm: after a failed installation
// onInstalled calls this, and refuseInstallation calls it again.
void Ravelin::releasePackage()
{
    if (m_packageHold >= 0) {
        ::close(m_packageHold);
        m_packageHold = -1;
    }
}

// m_finished is set before the box opens, because the box's event loop goes on delivering signals;
// handlers that test the flag then return, and a second outcome gets no box. The exit is requested
// once the user has dismissed the message.
void Ravelin::finishWithMessage(int type, const QString &text)
{
    if (m_finished)
        return;
    m_finished = true;
    DQMsgBox *box = DQMsgBox::GetInstance();
    box->setType(type);
    box->setText(text);
    box->exec();
    emit exitRequested(0);
}

void Ravelin::setStateLabel(const QString &text)
{
    m_label->setText(text);
    if (answeringBoxes()) {
        std::printf("LABEL %s\n", text.toUtf8().constData());
        // Standard output to a pipe is buffered in blocks, so without the flush a reader would get
        // the line much later.
        std::fflush(stdout);
    }
}

void Ravelin::closeEvent(QCloseEvent *event)
{
    // Files are being replaced: the installation finishes (or rolls back)
    // before the window may go.
    if (m_installing) {
        event->ignore();
        return;
    }
    if (!m_closing && !m_finished) {
        // Set before abort(), which runs HttpFinished at once: it then removes the partial package
        // and returns without a message. After m_finished no second exit is requested, since the
        // outcome's own request follows its box.
        m_closing = true;
        if (m_reply)
            m_reply->abort();
        emit exitRequested(0);
    }
    QDialog::closeEvent(event);
}

// The Escape key of a dialog arrives here. QDialog's own reject would only hide the window, so
// this goes through close() and thereby closeEvent, which aborts the download and asks to exit.
void Ravelin::reject()
{
    if (m_installing)
        return;
    close();
}
