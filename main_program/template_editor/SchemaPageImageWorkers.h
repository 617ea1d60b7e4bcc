#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

// Why the bytes of a page image are not decoded in the editor: the limits of
// scanned pages (the settings "App/ImageMaxFileMB" and "App/ImageMaxPixels")
// applied to the image's header, before any pixel is decoded. Empty when it
// may be decoded.
QString schemaPageImageRefusal(const QByteArray &bytes);
// The same for an image file, before it is read.
QString schemaPageImageFileRefusal(const QString &path);

// The two background workers of the template editor. Each lives on a thread
// of its own; the editor hands it work by emitting the worker's own task
// signals (queued to that thread, run one at a time in the order emitted) and
// hears the outcome through one result signal per task.
//
// Both look at a shared stop flag that the editor sets before it stops their
// threads: a running uploader is killed, a running download aborted and
// tasks still queued are skipped without a result, so that closing the
// editor never waits on the network or on a hung uploader.

// Uploads page images to object storage through the uploader program and
// downloads them back. Image kinds: 0 the imported image, 1 the working
// image, 2 the deskewed image before any quarter turn (passed through).
class SchemaImgAutoUploadWorker : public QObject
{
    Q_OBJECT

public:
    explicit SchemaImgAutoUploadWorker(QObject *parent = nullptr);

    void setStopFlag(std::shared_ptr<std::atomic<bool>> stop) { stop_ = std::move(stop); }

    // Writes the bytes to a temporary file and runs the uploader with it and
    // the object name (killed after the uploader time-out, "App/UploaderTimeoutMs").
    // Reports surfaceImageUploadCompleted with the name on success and an
    // empty name on failure; the fourth argument always names the task. A
    // task without an object name is refused without running the uploader.
    void onAddUploadTask(QString surfaceId, int img_type, QByteArray img_data, QString objectName);
    // GETs the object from the object storage address ("App/ObjectStorage")
    // and reports its bytes, or empty bytes for anything but a complete
    // HTTP 200 within the download time-out, or a body above the image file
    // limit ("App/ImageMaxFileMB"), which is not read on. A failure is told
    // first with its reason (surfaceImageDownFailed), then reported with
    // empty bytes. Tasks that reach the worker meanwhile run inside the wait.
    void onAddDownloadTask(QString surfaceId, int img_type, QString objectName);

    // How long a download may take in all (30 s; tests shorten it).
    static int downloadTimeoutMs();
    static void setDownloadTimeoutMsForTesting(int ms); // 0 or below: the default

signals:
    void surfaceImageDownCompleted(QString surfaceId, int img_type, QByteArray img_data);
    // Why a download failed, for the user; emitted just before its
    // surfaceImageDownCompleted with empty bytes.
    void surfaceImageDownFailed(QString surfaceId, int img_type, QString reason);
    // objectName: the stored name, empty when the upload failed;
    // requestedName: the name the task asked for, in both cases.
    void surfaceImageUploadCompleted(QString surfaceId, int img_type, QString objectName, QString requestedName);
    void addUploadTask(QString surfaceId, int img_type, QByteArray img_data, QString objectName);
    void addDownloadTask(QString surfaceId, int img_type, QString objectName);

private:
    bool stopped() const { return stop_ && stop_->load(); }

    std::shared_ptr<std::atomic<bool>> stop_;
};

// Straightens imported page images with the image assistant.
class SchemaAutoRotateWorker : public QObject
{
    Q_OBJECT

public:
    explicit SchemaAutoRotateWorker(QObject *parent = nullptr);

    void setStopFlag(std::shared_ptr<std::atomic<bool>> stop) { stop_ = std::move(stop); }

    // Decodes the bytes, deskews the page and reports it as JPEG bytes with
    // its width and height. A page with no line to straighten it by (or
    // whose deskewed image cannot be encoded) is reported as the decoded
    // page re-encoded as JPEG, with its real size, so the bytes reported
    // always decode. Bytes that do not decode, or whose header declares a
    // page beyond the image limits, are reported unchanged with a width and
    // height of 0.
    void onAddRotateTask(QString surfaceId, QByteArray org_img_data);

signals:
    void surfaceRotateCompleted(QString surfaceId, QByteArray rotated_img_data, int width, int height);
    void addRotateTask(QString surfaceId, QByteArray org_img_data);

private:
    bool stopped() const { return stop_ && stop_->load(); }

    std::shared_ptr<std::atomic<bool>> stop_;
};
