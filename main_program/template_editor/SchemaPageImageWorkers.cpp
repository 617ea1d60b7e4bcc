/*
 * Moves page images to and from object storage, straightens scanned pages, and turns away images
 * beyond the configured limits. A task arrives as a signal that the worker has connected to its
 * own slot, runs to its end there and leaves through a result signal. The shared stop flag is read
 * before a task starts and, for transfers, again before the result goes out, so a transfer cut
 * short stays silent. The limits are loaded before they are read, both for the refusal functions
 * and for a download's body.
 */
#include "SchemaPageImageWorkers.h"

#include "Trevance.h"
#include "template/SchemaLoader.h"
#include "batch/ImageIntake.h"
#include "os/ImageFiles.h"
#include "upload/ImgUploadTask.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

namespace {

constexpr int kDefaultDownloadTimeoutMs = 30000;
// Read buffer of a download's reply: 1 << 20 = 1048576 bytes. It bounds what can pile up unread
// before the length is checked.
constexpr qint64 kReadBufferBytes = 1 << 20;
// 0 selects the default. Atomic, since the setter may run on another thread than the worker's.
std::atomic<int> g_downloadTimeoutMs{0};

using ImageHandle = std::unique_ptr<AssitImg, void (*)(AssitImg *)>;

// Takes over a handle filled in by decode or autoRotate, so that freeImg runs on every way out of
// the owning scope.
ImageHandle adopt(AssitImg *img) { return ImageHandle(img, &freeImg); }

} // namespace

QString schemaPageImageRefusal(const QByteArray &bytes)
{
    pm::loadImageLimits();
    return platform::decodeRefusal(bytes);
}

// An empty result means only that no limit is broken: a file that cannot be opened or has no
// recognised header also passes, and is left to its reader or decoder.
QString schemaPageImageFileRefusal(const QString &path)
{
    pm::loadImageLimits();
    platform::ImageHeader header;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString(); // the reader says why
    // The size is compared before the header is read, so an oversized file is refused by its
    // length alone, with header still default-constructed.
    const platform::ImageLimits limits = platform::imageLimits();
    // Only the limits: a file that is no image is found out by its decoder.
    if (file.size() > limits.maxFileBytes)
        return platform::fileRefusal(header, file.size(), limits);
    header = platform::readImageHeader(file);
    return header.ok() ? platform::limitRefusal(header, file.size(), limits) : QString();
}

// ---- uploads and downloads -----------------------------------------------

SchemaImgAutoUploadWorker::SchemaImgAutoUploadWorker(QObject *parent)
    : QObject(parent)
{
    // With no connection type given, Qt decides at each emit: queued from another thread, a direct
    // call from the worker's own.
    connect(this, &SchemaImgAutoUploadWorker::addUploadTask, this, &SchemaImgAutoUploadWorker::onAddUploadTask);
    connect(this, &SchemaImgAutoUploadWorker::addDownloadTask, this, &SchemaImgAutoUploadWorker::onAddDownloadTask);
}

int SchemaImgAutoUploadWorker::downloadTimeoutMs()
{
    // Read once into a local, so that the test and the returned value agree even if the setter
    // runs in between.
    const int ms = g_downloadTimeoutMs.load();
    return ms > 0 ? ms : kDefaultDownloadTimeoutMs;
}

void SchemaImgAutoUploadWorker::setDownloadTimeoutMsForTesting(int ms) { g_downloadTimeoutMs.store(ms); }

void SchemaImgAutoUploadWorker::onAddUploadTask(QString surfaceId, int img_type, QByteArray img_data,
                                                QString objectName)
{
    if (stopped())
        return;
    // Stays false on each failure below; they share the one emit at the end, which then sends an
    // empty stored name beside the requested one.
    bool stored = false;
    if (objectName.isEmpty()) {
        qDebug("schema image upload refused: no object name (surface %s, kind %d)", qUtf8Printable(surfaceId),
               img_type);
    } else {
        QTemporaryFile file;
        if (!file.open()) {
            qDebug("schema image upload: cannot create a temporary file: %s", qUtf8Printable(file.errorString()));
        } else if (file.write(img_data) != img_data.size() || !file.flush()) {
            // A short write ends here as well as a failed flush, so a full disk cannot lead to a
            // truncated upload.
            qDebug("schema image upload: cannot write %s: %s", qUtf8Printable(file.fileName()),
                   qUtf8Printable(file.errorString()));
        } else {
            file.close();
            QElapsedTimer clock;
            clock.start();
            const platform::ProgramRun run = pm::ImgUploadTask::runUploader(file.fileName(), objectName, stop_);
            stored = run.succeeded();
            if (stopped())
                return; // the editor is going: nobody waits for the result
            qDebug("schema image upload %s: exit code %d%s after %lld ms", qUtf8Printable(objectName), run.exitCode(),
                   run.timedOut ? " (killed at the uploader time-out)" : "", static_cast<long long>(clock.elapsed()));
        }
        // The temporary file is removed here, once the uploader is done with it.
    }
    emit surfaceImageUploadCompleted(surfaceId, img_type, stored ? objectName : QString(), objectName);
}

void SchemaImgAutoUploadWorker::onAddDownloadTask(QString surfaceId, int img_type, QString objectName)
{
    if (stopped())
        return;
    QByteArray bytes;
    QString reason;
    {
        // This block ends before any result is emitted, so the reply and its manager are gone by
        // the time receivers run.
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(pm::DefaultSchemaLoader::pageImageUrl(objectName)));
        QNetworkReply *reply = manager.get(request);
        // A body above the image file limit is not read on: the reply keeps
        // a small buffer, so the network thread stops taking bytes from the
        // socket until they are read here, and the length is judged as soon
        // as the headers arrive.
        pm::loadImageLimits();
        const qint64 maxBytes = platform::imageLimits().maxFileBytes;
        reply->setReadBufferSize(kReadBufferBytes);
        // Never cleared once set: later data is ignored, and the outcome is reported as too large
        // whatever error the abort leaves on the reply.
        bool tooLarge = false;
        QByteArray body;
        const auto refuse = [&] {
            if (tooLarge)
                return;
            // Set before abort, which makes the reply emit finished and so ends the wait; slots
            // that run during the abort then return at once.
            tooLarge = true;
            body = QByteArray();
            reply->abort();
        };
        // An answer without a Content-Length passes here, and take alone then enforces the limit.
        connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes)
                refuse();
        });
        // Checks before reading, so body never exceeds maxBytes: with a limit of 1000 and 900
        // bytes held, 100 more are taken and 101 are refused.
        const auto take = [&] {
            if (tooLarge)
                return;
            if (body.size() + reply->bytesAvailable() > maxBytes) {
                refuse();
                return;
            }
            body += reply->readAll();
        };
        connect(reply, &QNetworkReply::readyRead, reply, take);
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Arriving data does not restart the timer, so a slow but steady transfer is cut off too.
        deadline.start(downloadTimeoutMs());
        // A reply that is already finished emits no second finished signal; waiting for it would
        // last until the deadline.
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeSocketNotifiers);
        // The loop also ends when the thread is told to stop; the reply may
        // then still be running.
        const bool finished = reply->isFinished();
        // Reads as 0 when no HTTP answer came, which is how the reasons below tell a network error
        // from a server's reply.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (finished && !tooLarge && reply->error() == QNetworkReply::NoError && status == 200) {
            // Collects what came after the last readyRead. This can itself cross the limit, hence
            // the second look at tooLarge.
            take();
            if (!tooLarge)
                bytes = body;
        }
        // The order matters: an aborted reply also carries an error, and an unfinished one may
        // already show status 200, so both are sorted out before the status is consulted.
        if (tooLarge) {
            qWarning("schema image download of %s refused: above the image file limit of %lld bytes",
                     qUtf8Printable(objectName), static_cast<long long>(maxBytes));
            reason = tr("图片文件超过 %1 MB 的上限").arg(maxBytes / (1024 * 1024));
        } else if (!finished) {
            if (!stopped())
                qWarning("schema image download of %s failed: no complete answer within the time-out",
                         qUtf8Printable(objectName));
            // Rounds up to whole seconds: 30000 ms gives 30999 / 1000 = 30, and 200 ms gives 1199
            // / 1000 = 1 instead of 0.
            reason = tr("%1 秒内未能下载完成").arg((downloadTimeoutMs() + 999) / 1000);
        } else if (bytes.isEmpty()) {
            qWarning("schema image download of %s failed: HTTP %d, %s", qUtf8Printable(objectName), status,
                     qUtf8Printable(reply->errorString()));
            if (status == 200 && reply->error() == QNetworkReply::NoError)
                reason = tr("下载的文件是空的");
            else if (status == 200)
                reason = tr("下载中断：%1").arg(reply->errorString());
            else if (status == 404)
                reason = tr("图片文件不存在（HTTP 404）");
            else if (status > 0)
                reason = tr("服务器返回 HTTP %1").arg(status);
            else
                reason = tr("网络错误：%1").arg(reply->errorString());
        }
        if (!finished)
            reply->abort();
        // Deleted while body, loop and the other captured locals still exist. Left to manager, the
        // reply would outlive them, since locals are destroyed in reverse order.
        delete reply;
    }
    if (stopped())
        return;
    if (bytes.isEmpty())
        emit surfaceImageDownFailed(surfaceId, img_type, reason.isEmpty() ? tr("下载失败") : reason);
    emit surfaceImageDownCompleted(surfaceId, img_type, bytes);
}

// ---- deskewing -----------------------------------------------------------

SchemaAutoRotateWorker::SchemaAutoRotateWorker(QObject *parent)
    : QObject(parent)
{
    // Queued even when emitted on the worker's own thread, so decoding never runs inside the emit.
    connect(this, &SchemaAutoRotateWorker::addRotateTask, this, &SchemaAutoRotateWorker::onAddRotateTask,
            Qt::QueuedConnection);
}

// Falls back in steps, with one result per task: the deskewed page, else the decoded page encoded
// again, else the original bytes.
void SchemaAutoRotateWorker::onAddRotateTask(QString surfaceId, QByteArray org_img_data)
{
    if (stopped())
        return;
    const QString refused = schemaPageImageRefusal(org_img_data);
    if (!refused.isEmpty()) {
        qWarning("schema page %s: the image is not decoded: %s", qUtf8Printable(surfaceId), qUtf8Printable(refused));
        emit surfaceRotateCompleted(surfaceId, org_img_data, 0, 0);
        return;
    }
    const std::vector<unsigned char> bytes(org_img_data.begin(), org_img_data.end());
    AssitImg *raw = nullptr;
    if (!decode(bytes, &raw) || !raw) {
        // A handle may be filled in although decode reports failure; no ImageHandle owns it yet,
        // so it is freed by hand.
        if (raw)
            freeImg(raw);
        qDebug("schema page %s: the image does not decode", qUtf8Printable(surfaceId));
        emit surfaceRotateCompleted(surfaceId, org_img_data, 0, 0);
        return;
    }
    const ImageHandle decoded = adopt(raw);

    // JPEG bytes of a handle with its size; false when it cannot be encoded.
    auto report = [&](AssitImg *img) {
        const int width = imageWidth(img);
        const int height = imageHeight(img);
        std::vector<unsigned char> out;
        // Sizes are tested first, so a successful report never carries the 0 by 0 that marks
        // unchanged bytes.
        if (width <= 0 || height <= 0 || !encode(img, out) || out.empty())
            return false;
        emit surfaceRotateCompleted(surfaceId,
                                    QByteArray(reinterpret_cast<const char *>(out.data()), int(out.size())), width,
                                    height);
        return true;
    };

    AssitImg *turned = nullptr;
    if (autoRotate(decoded.get(), &turned) && turned) {
        // Owned apart from decoded, which stays alive for the fallback below.
        const ImageHandle rotated = adopt(turned);
        if (report(rotated.get()))
            return;
        qDebug("schema page %s: the deskewed image does not encode; the page is kept as it is",
               qUtf8Printable(surfaceId));
    } else {
        if (turned)
            freeImg(turned);
        qDebug("schema page %s: no line to deskew by; the page is kept as it is", qUtf8Printable(surfaceId));
    }
    if (report(decoded.get()))
        return;
    emit surfaceRotateCompleted(surfaceId, org_img_data, 0, 0);
}
