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

#include <climits>
#include <cstdio>

namespace {

const char *const kInUseLabel = "程序文件被占用，等待主程序退出或手动关闭";
const char *const kFailedLabel = "更新失败！";
const char *const kUnpackingLabel = "正在解压更新包...";
const char *const kDoneLabel = "更新完成！";
const char *const kInUseMessage = "主程序文件占用中,更新失败,请关闭主程序后再次进行更新!";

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

    m_worker = new InstallWorker(m_programDir);
    m_worker->moveToThread(&m_workerThread);
    connect(&m_workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &InstallWorker::checked, this, &Ravelin::onChecked);
    connect(m_worker, &InstallWorker::installed, this, &Ravelin::onInstalled);
    connect(m_worker, &InstallWorker::progress, this, &Ravelin::onInstallProgress);
    m_workerThread.start();
}

Ravelin::~Ravelin()
{
    if (m_reply)
        m_reply->abort();
    delete m_file;
    m_workerThread.quit();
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
    request.setTransferTimeout(ctx->stallTimeoutMs());
    m_manager->get(request);
}

void Ravelin::RequestVersionCallback(QNetworkReply *version_reply)
{
    disconnect(m_manager, &QNetworkAccessManager::finished, this, &Ravelin::RequestVersionCallback);
    const QByteArray body = version_reply->readAll();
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
        startDownload(m_packageAddress);
        return;
    }

    if (!reply.ok || (!reply.version.isEmpty() && !isPlainVersion(reply.version))) {
        // An empty body (no answer at all) is a network error too.
        finishWithMessage(3, tr("Network or server error, please try again later"));
        return;
    }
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
    m_bar->setMaximum(static_cast<int>(totalBytes / scale));
    m_bar->setValue(static_cast<int>(bytesRead / scale));
}

void Ravelin::HttpFinished()
{
    if (m_reply && m_reply->bytesAvailable() > 0)
        HttpReadyRead();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    QString why;
    if (!reply)
        why = QStringLiteral("no download");
    else if (m_writeFailed)
        why = QStringLiteral("the package could not be written");
    else if (reply->error() != QNetworkReply::NoError)
        why = QStringLiteral("download failed: %1").arg(reply->errorString());
    if (m_file) {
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
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, path = m_packagePath, version = m_newVersion,
                                         md5 = m_md5, signature = m_signature,
                                         publicKey] { worker->check(path, version, md5, signature, publicKey); },
                              Qt::QueuedConnection);
}

void Ravelin::onChecked(const QString &error, const QStringList &files)
{
    if (m_closing || m_finished)
        return;
    if (!error.isEmpty()) {
        failDownload(error);
        return;
    }
    // The updater's own file is replaced by a rename, which a running program
    // allows; waiting for it to become writable would wait for ever.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QStringList waitFor;
    for (const QString &f : files)
        if (QFileInfo(f).canonicalFilePath() != self || self.isEmpty())
            waitFor << QDir::toNativeSeparators(f);

    setStateLabel(QString::fromUtf8(kInUseLabel));
    if (!waitFilesWriteable(waitFor, 60000)) {
        if (m_closing)
            return;
        setStateLabel(QString::fromUtf8(kFailedLabel));
        finishWithMessage(3, QString::fromUtf8(kInUseMessage));
        return;
    }
    if (m_closing)
        return;
    setStateLabel(QString::fromUtf8(kUnpackingLabel));
    m_installing = true;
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
    if (total > 0)
        m_bar->setValue(static_cast<int>(done * 100 / total));
}

void Ravelin::onInstalled(const QString &error)
{
    m_installing = false;
    if (!error.isEmpty()) {
        qWarning() << "installation failed, the program is as it was:" << error;
        setStateLabel(QString::fromUtf8(kFailedLabel));
        finishWithMessage(3, tr("Download failed, please try again"));
        return;
    }
    m_bar->setValue(m_bar->maximum());
    setStateLabel(QString::fromUtf8(kDoneLabel));
    if (m_manualStart) {
        finishWithMessage(3, tr("Update done."));
        return;
    }
    DQMsgBox *box = DQMsgBox::GetInstance();
    box->setType(3);
    box->setText(tr("Update done, application will be restarted."));
    box->exec();
    const QString korvane = QDir::toNativeSeparators(m_programDir + QStringLiteral("/Korvane"));
    if (!QProcess::startDetached(korvane, {}, m_programDir))
        qWarning() << "cannot start" << korvane;
    m_finished = true;
    emit exitRequested(0);
}

bool Ravelin::waitFilesWriteable(QStringList files, int timeout)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (ravelin::filesWritable(files))
            return true;
        if (m_closing || (timeout > 0 && timer.elapsed() > timeout))
            return false;
        // Look again a little later; the window stays responsive meanwhile.
        QEventLoop pause;
        QTimer::singleShot(kWaitPassPauseMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

void Ravelin::failDownload(const QString &why)
{
    qWarning() << "update refused:" << why;
    if (m_reply)
        m_reply->abort();
    if (!m_packagePath.isEmpty())
        QFile::remove(m_packagePath);
    setStateLabel(QString::fromUtf8(kFailedLabel));
    finishWithMessage(3, tr("Download failed, please try again"));
}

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
        m_closing = true;
        if (m_reply)
            m_reply->abort();
        emit exitRequested(0);
    }
    QDialog::closeEvent(event);
}

void Ravelin::reject()
{
    if (m_installing)
        return;
    close();
}
