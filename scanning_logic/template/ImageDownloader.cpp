/*
 * Fetches one template image by URL on a thread of its own, while another thread blocks in wait()
 * and then reads the outcome. The constructor starts the thread, whose event loop calls run().
 * That tries the disk cache first, then download(), and hands the outcome to finish(). The result
 * fields are shared between the threads under m_mutex, and m_done tells waiters they are final.
 * Bytes from the cache and from the network pass the same imageProblem() check.
 */
#include "template/ImageDownloader.h"

#include "Corriden.h"
#include "os/ImageFiles.h"
#include "os/WholeFile.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <limits>

namespace pm {

namespace {

// Atomic because a worker thread reads it while another thread may set it.
std::atomic<int> g_timeoutMs{ImageDownloader::kDefaultTimeoutMs};

// A JPEG stream ends with its end-of-image marker; a decoder would fill a
// cut-off JPEG with grey and still succeed.
bool jpegEndsProperly(const QByteArray &bytes)
{
    // Trailing padding is tolerated: 1002 bytes ending FF D9 0D 0A give end = 1000, and FF D9 is
    // found there. The minimum of 4 leaves room for both the start and the end marker.
    int end = bytes.size();
    while (end > 0 && (bytes[end - 1] == '\0' || bytes[end - 1] == '\n' || bytes[end - 1] == '\r' ||
                       bytes[end - 1] == ' '))
        --end;
    return end >= 4 && uchar(bytes[end - 2]) == 0xFF && uchar(bytes[end - 1]) == 0xD9;
}

} // namespace

ImageDownloader::ImageDownloader(const QString &url) : m_url(url)
{
    // Connected before start() so the signal can't be missed. Being queued, the call goes to the
    // thread this object lives in, which after moveToThread() is m_thread.
    connect(&m_thread, &QThread::started, this, &ImageDownloader::run, Qt::QueuedConnection);
    moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
}

ImageDownloader::~ImageDownloader()
{
    // QThread::exit() also ends the nested event loop in download(), so destruction need not sit
    // out a slow transfer. The wait() is needed because run() uses members of this object.
    m_thread.exit(0);
    m_thread.wait();
}

void ImageDownloader::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a finish() that came before this call, as well as spurious wakeups. A
    // failed download ends the wait too, so callers must check success().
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
    // The URL and the key both feed the digest, so a change in either leads to a different cache
    // file.
    const QByteArray digest =
        QCryptographicHash::hash(url.toUtf8() + '&' + Corriden::SignKey().toUtf8(), QCryptographicHash::Md5);
    return cacheDir() + QStringLiteral("/IMG_") + QString::fromLatin1(digest.toHex().toUpper());
}

bool ImageDownloader::isCompleteImage(const QByteArray &bytes)
{
    return imageProblem(bytes).isEmpty();
}

QString ImageDownloader::imageProblem(const QByteArray &bytes)
{
    // The header decides first: a small file may declare a page of billions
    // of pixels.
    const QString refused = platform::decodeRefusal(bytes);
    if (!refused.isEmpty())
        return refused;
    // This must follow the refusal check, since reading bytes[0] and bytes[1] needs at least two
    // bytes. Other formats go straight to the decoder.
    if (uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && !jpegEndsProperly(bytes))
        return QStringLiteral("图像不完整(%1 字节)").arg(bytes.size());
    try {
        // The Mat borrows the buffer without copying; the const_cast is only for its constructor,
        // as imdecode just reads. The decoded picture is thrown away, and an exception counts the
        // same as an empty result.
        const cv::Mat raw(1, bytes.size(), CV_8UC1, const_cast<char *>(bytes.constData()));
        const cv::Mat image = cv::imdecode(raw, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
        if (!image.empty())
            return QString();
    } catch (const cv::Exception &) {
    }
    return QStringLiteral("图像无法解码(%1 字节)").arg(bytes.size());
}

int ImageDownloader::timeoutMs()
{
    return g_timeoutMs.load();
}

void ImageDownloader::setTimeoutMsForTesting(int ms)
{
    // Zero or less restores the default; in Qt a transfer timeout of 0 would mean no timeout at
    // all.
    g_timeoutMs.store(ms < 1 ? kDefaultTimeoutMs : ms);
}

void ImageDownloader::run()
{
    const QString cachePath = cacheFilePath(m_url);
    if (QFile::exists(cachePath)) {
        // A cached copy above the limits (they may have been lowered since)
        // is not even read.
        QString problem = platform::decodeRefusal(cachePath);
        if (problem.isEmpty()) {
            QFile cached(cachePath);
            if (cached.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = cached.readAll();
                cached.close();
                problem = imageProblem(bytes);
                if (problem.isEmpty()) {
                    finish(true, bytes, QString(), true);
                    return;
                }
            }
        }
        qWarning().noquote() << QStringLiteral("缓存的模板图片不可用,重新下载:") << cachePath << problem;
        // Removed before the download, so a bad copy doesn't survive even if the download fails.
        // If the file could not be opened, problem is empty and the warning shows only the path.
        QFile::remove(cachePath);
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
        if (!platform::writeWholeFile(cachePath, bytes))
            qWarning().noquote() << QStringLiteral("模板图片缓存写入失败:") << cachePath;
        else
            QFile::setPermissions(cachePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    finish(true, bytes, QString(), false);
}

QByteArray ImageDownloader::download(QString *error)
{
    platform::ImageLimits limits = platform::imageLimits();
    // Capped at 1073741823 bytes because sizes are held as int here, including the column count of
    // the cv::Mat in imageProblem().
    limits.maxFileBytes = std::min<qint64>(limits.maxFileBytes, std::numeric_limits<int>::max() / 2);
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(m_url)};
    // Redirects are not followed: a 302 stays the final status and is reported as an error below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(timeoutMs());
    QNetworkReply *reply = manager.get(request);
    // With a bounded buffer Qt stops reading from the network until take() drains it, so memory
    // use stays under control.
    reply->setReadBufferSize(1 << 20);

    // The body is taken as it arrives, so that it is held once and never
    // beyond the file limit; an image whose header is refused is not read on.
    QByteArray bytes;
    QString refusal;
    bool headerRead = false;
    const auto refuse = [&](const QString &why) {
        if (!refusal.isEmpty())
            return;
        // Set before abort(), which can emit signals at once: take() then sees the refusal and
        // returns. The first reason wins.
        refusal = why;
        bytes = QByteArray();
        reply->abort();
    };
    const auto isOk = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200; };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!isOk() || !length.isValid())
            return;
        // Refuses by the declared length before the body is collected. Without a declared length,
        // the running count in take() enforces the limit.
        if (length.toLongLong() > limits.maxFileBytes)
            refuse(platform::fileRefusal(platform::ImageHeader(), length.toLongLong(), limits));
    });
    const auto take = [&] {
        if (!refusal.isEmpty())
            return;
        if (!isOk()) {
            // An error page is discarded, but it must still be drained or the full buffer would
            // stall the transfer.
            reply->skip(reply->bytesAvailable());
            return;
        }
        // Counted before reading: with a limit of 1000 and 900 held, 100 waiting bytes pass and
        // 101 are refused.
        if (bytes.size() + reply->bytesAvailable() > limits.maxFileBytes) {
            refuse(platform::fileRefusal(platform::ImageHeader(), bytes.size() + reply->bytesAvailable(), limits));
            return;
        }
        bytes += reply->readAll();
        if (headerRead)
            return;
        // The header as soon as it has arrived (an incomplete one is read
        // again with the next bytes).
        platform::ImageHeader header;
        const QString why = platform::decodeRefusal(bytes, &header);
        // A reason given for an unreadable header is ignored, as more bytes may complete it. Data
        // whose header never becomes readable is judged by imageProblem() at the end.
        if (header.ok()) {
            headerRead = true;
            if (!why.isEmpty())
                refuse(why);
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, take);

    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply has already finished, quit() would not come again and exec() would hang.
    if (!reply->isFinished())
        loop.exec();
    loop.processEvents();
    if (reply->bytesAvailable() > 0)
        take();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The refusal comes first because abort() leaves its own cancellation error on the reply,
    // which would hide the real reason. With no response at all the status reads 0.
    if (!refusal.isEmpty()) {
        *error = refusal;
    } else if (status != 200) {
        *error = QStringLiteral("HTTP %1 %2").arg(status).arg(reply->errorString());
    } else if (reply->error() != QNetworkReply::NoError) {
        *error = reply->errorString();
    } else {
        // A short body can arrive without a network error: 4200 bytes of a declared 5000 are
        // reported as incomplete.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != bytes.size())
            *error = QStringLiteral("incomplete: %1 of %2 bytes").arg(bytes.size()).arg(length.toLongLong());
        else
            *error = imageProblem(bytes);
    }
    // The handlers capture locals by reference, so they must be cut off before this function
    // returns.
    disconnect(reply, nullptr, reply, nullptr);
    reply->deleteLater();
    loop.processEvents();
    return error->isEmpty() ? bytes : QByteArray();
}

void ImageDownloader::finish(bool ok, const QByteArray &bytes, const QString &error, bool cached)
{
    // All fields change under one lock, with m_done among them, so a woken waiter can't see a
    // half-written result.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_success = ok;
    m_bytes = bytes;
    m_error = error;
    m_fromCache = cached;
    m_done = true;
    m_condition.notify_all();
}

} // namespace pm
