#include "template/ImageDownloader.h"

#include "Corriden.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>

#include <opencv2/imgcodecs.hpp>

#include <atomic>

namespace pm {

namespace {

std::atomic<int> g_timeoutMs{ImageDownloader::kDefaultTimeoutMs};

// A JPEG stream ends with its end-of-image marker; a decoder would fill a
// cut-off JPEG with grey and still succeed.
bool jpegEndsProperly(const QByteArray &bytes)
{
    int end = bytes.size();
    while (end > 0 && (bytes[end - 1] == '\0' || bytes[end - 1] == '\n' || bytes[end - 1] == '\r' ||
                       bytes[end - 1] == ' '))
        --end;
    return end >= 4 && uchar(bytes[end - 2]) == 0xFF && uchar(bytes[end - 1]) == 0xD9;
}

} // namespace

ImageDownloader::ImageDownloader(const QString &url) : m_url(url)
{
    connect(&m_thread, &QThread::started, this, &ImageDownloader::run, Qt::QueuedConnection);
    moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
}

ImageDownloader::~ImageDownloader()
{
    m_thread.exit(0);
    m_thread.wait();
}

void ImageDownloader::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [this] { return m_done; });
}

bool ImageDownloader::success() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_success;
}

QByteArray ImageDownloader::bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

QString ImageDownloader::error() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

bool ImageDownloader::fromCache() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fromCache;
}

QString ImageDownloader::cacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Tallmark/template-images");
}

QString ImageDownloader::cacheFilePath(const QString &url)
{
    const QByteArray digest =
        QCryptographicHash::hash(url.toUtf8() + '&' + Corriden::SignKey().toUtf8(), QCryptographicHash::Md5);
    return cacheDir() + QStringLiteral("/IMG_") + QString::fromLatin1(digest.toHex().toUpper());
}

bool ImageDownloader::isCompleteImage(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && !jpegEndsProperly(bytes))
        return false;
    try {
        const cv::Mat raw(1, bytes.size(), CV_8UC1, const_cast<char *>(bytes.constData()));
        const cv::Mat image = cv::imdecode(raw, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
        return !image.empty();
    } catch (const cv::Exception &) {
        return false;
    }
}

int ImageDownloader::timeoutMs()
{
    return g_timeoutMs.load();
}

void ImageDownloader::setTimeoutMsForTesting(int ms)
{
    g_timeoutMs.store(ms < 1 ? kDefaultTimeoutMs : ms);
}

void ImageDownloader::run()
{
    const QString cachePath = cacheFilePath(m_url);
    {
        QFile cached(cachePath);
        if (cached.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = cached.readAll();
            cached.close();
            if (isCompleteImage(bytes)) {
                finish(true, bytes, QString(), true);
                return;
            }
            qWarning().noquote() << QStringLiteral("缓存的模板图片已损坏,重新下载:") << cachePath;
            QFile::remove(cachePath);
        }
    }

    QString error;
    const QByteArray bytes = download(&error);
    if (!error.isEmpty()) {
        finish(false, QByteArray(), error, false);
        return;
    }
    // The cache is only a shortcut: failing to write it leaves the download good.
    if (QDir().mkpath(cacheDir())) {
        QFile::setPermissions(cacheDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QSaveFile out(cachePath);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            qWarning().noquote() << QStringLiteral("模板图片缓存写入失败:") << cachePath;
        else
            QFile::setPermissions(cachePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    finish(true, bytes, QString(), false);
}

QByteArray ImageDownloader::download(QString *error)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(m_url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(timeoutMs());
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    loop.processEvents();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray bytes;
    if (status != 200) {
        *error = QStringLiteral("HTTP %1 %2").arg(status).arg(reply->errorString());
    } else if (reply->error() != QNetworkReply::NoError) {
        *error = reply->errorString();
    } else {
        bytes = reply->readAll();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != bytes.size())
            *error = QStringLiteral("incomplete: %1 of %2 bytes").arg(bytes.size()).arg(length.toLongLong());
        else if (!isCompleteImage(bytes))
            *error = QStringLiteral("not a complete image (%1 bytes)").arg(bytes.size());
    }
    reply->deleteLater();
    loop.processEvents();
    return error->isEmpty() ? bytes : QByteArray();
}

void ImageDownloader::finish(bool ok, const QByteArray &bytes, const QString &error, bool cached)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_success = ok;
    m_bytes = bytes;
    m_error = error;
    m_fromCache = cached;
    m_done = true;
    m_condition.notify_all();
}

} // namespace pm
