#pragma once

#include "PellmorExport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace pm {

// Fetches one template page image on a thread of its own, as soon as it is
// made. A copy is kept in the user's cache folder under "IMG_" + the
// upper-case hex MD5 of the address + "&" + the signing key, so that later
// loads of the same template need no network. A cached or downloaded image is
// used only when it decodes as a complete image; a damaged cached copy is
// fetched again. The cache file is written to a temporary name and renamed.
// A download that makes no progress for timeoutMs() fails.
//
// A page image is held to the limits of scanned pages (the settings
// "App/ImageMaxFileMB" and "App/ImageMaxPixels", as loaded into the
// process): a body above the file limit is not read on (its announced length
// refuses it at once, else the bytes received so far), and an image whose
// header declares a page above the pixel limit is refused from its header,
// before its pixels are decoded.
class PELLMOR_EXPORT ImageDownloader : public QObject
{
    Q_OBJECT
public:
    explicit ImageDownloader(const QString &url);
    ~ImageDownloader() override;

    // Blocks until the image has been read from the cache or the download
    // has ended; then success() and bytes() hold the outcome.
    void wait();
    bool success() const;
    QByteArray bytes() const;
    // Why it failed ("" after success).
    QString error() const;
    // Whether the image was read from the cache.
    bool fromCache() const;

    // Folder of the cached images ($XDG_CACHE_HOME/Tallmark/template-images).
    static QString cacheDir();
    static QString cacheFilePath(const QString &url);
    // True when the bytes decode as a complete image within the limits.
    static bool isCompleteImage(const QByteArray &bytes);
    // Why the bytes are no complete image within the limits ("" when they are
    // one): the header is read first and only an allowed page is decoded.
    static QString imageProblem(const QByteArray &bytes);

    static int timeoutMs();
    // Tests shorten the time-out; a value below 1 restores the default.
    static void setTimeoutMsForTesting(int ms);
    static constexpr int kDefaultTimeoutMs = 30000;

private slots:
    void run();

private:
    void finish(bool ok, const QByteArray &bytes, const QString &error, bool cached);
    QByteArray download(QString *error);

    QThread m_thread;
    const QString m_url;
    QByteArray m_bytes;
    bool m_success = false;
    bool m_done = false;
    bool m_fromCache = false;
    QString m_error;
    // Standard primitives, which thread checkers see through.
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
};

} // namespace pm
