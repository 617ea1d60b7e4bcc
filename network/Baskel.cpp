/*
 * Turns Qt's asynchronous network calls into blocking ones. GetData and PostData start a request
 * and pass the reply to wait, which records it as pending, starts the timer and runs the client's
 * event loop. The manager's finished signal leads to replyFinished, which reads status and body
 * and calls QuitEvent; that stores the body and ends the loop, and the exit code becomes a
 * NetworkState. A time-out takes the same path by closing the reply, while HandleCancel ends the
 * loop directly.
 */
#include "Baskel.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QMessageLogger>
#include <QMetaType>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

QMap<QString, Baskel *> Baskel::m_network_mgr_map;
QMutex Baskel::m_mutex;

ZWNetworkAccessManager::ZWNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent), m_timer(new QTimer(this))
{
    qRegisterMetaType<QNetworkReply *>("QNetworkReply*");
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &ZWNetworkAccessManager::handleTimeOut);
    connect(this, &QNetworkAccessManager::finished, this, &ZWNetworkAccessManager::replyFinished);
}

// Cuts the signals before anything is freed: replyFinished would reach GetInstance, which locks
// m_mutex, and DeleteInstance holds that non-recursive mutex while this destructor runs.
ZWNetworkAccessManager::~ZWNetworkAccessManager()
{
    disconnect(m_timer, &QTimer::timeout, this, &ZWNetworkAccessManager::handleTimeOut);
    disconnect(this, &QNetworkAccessManager::finished, this, &ZWNetworkAccessManager::replyFinished);
    m_owner.clear();
    delete m_timer;
    m_timer = nullptr;
    delete m_pending;
    m_pending = nullptr;
}

void ZWNetworkAccessManager::replyFinished(QNetworkReply *reply)
{
    Q_UNUSED(reply)
    m_timer->stop();
    // Looked up by name, so m_owner has to equal the key in the map; an unknown name would create
    // a new client.
    Baskel *owner = Baskel::GetInstance(m_owner);
    if (!m_pending) {
        owner->QuitEvent(-1, QString());
        return;
    }
    // Without an HTTP status the attribute is an invalid QVariant and converts to 0, which stateOf
    // reports as Failed.
    const int status = m_pending->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString body = QString::fromUtf8(m_pending->readAll());
    // Ending the loop only marks it to stop, so the reply is still put away below before wait
    // returns.
    owner->QuitEvent(status, body);
    // The reply may still be on the call stack that signalled its end, so its deletion is put off.
    m_pending->deleteLater();
    m_pending = nullptr;
}

void ZWNetworkAccessManager::handleTimeOut()
{
    // The timer is not single-shot and would strike again.
    m_timer->stop();
    if (m_pending)
        m_pending->close(); // finishes the reply: replyFinished ends the wait
}

Baskel::Baskel()
    : m_manager(new ZWNetworkAccessManager(this)), m_loop(new QEventLoop)
{
}

Baskel::~Baskel()
{
    delete m_manager;
    m_manager = nullptr;
    // The loop has no parent, so nothing else would free it.
    delete m_loop;
    m_loop = nullptr;
    m_result.clear();
}

Baskel *Baskel::GetInstance(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_network_mgr_map.find(name);
    if (it != m_network_mgr_map.end())
        return it.value();
    auto *instance = new Baskel;
    instance->m_manager->setOwnerName(name);
    m_network_mgr_map.insert(name, instance);
    return instance;
}

// Unknown names are ignored. Pointers obtained earlier for this name dangle afterwards, and the
// next GetInstance builds a new client.
void Baskel::DeleteInstance(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_network_mgr_map.find(name);
    if (it == m_network_mgr_map.end())
        return;
    Baskel *instance = it.value();
    m_network_mgr_map.erase(it);
    delete instance;
}

ZWNetworkAccessManager *Baskel::NetworkAccessManager()
{
    return m_manager;
}

// Only 200 counts as success: 204, 404 and 0 give Failed, and -1 is the code HandleCancel exits
// with.
Baskel::NetworkState Baskel::stateOf(int code)
{
    if (code == 200)
        return Success;
    if (code == -1)
        return Cancelled;
    return Failed;
}

int Baskel::wait(QNetworkReply *reply, int timeout, QEventLoop::ProcessEventsFlags flags)
{
    m_manager->setPendingReply(reply);
    // A time-out of -1 becomes 5000 ms; other values go to the timer unchanged.
    m_manager->timer()->start(timeout == -1 ? 5000 : timeout);
    return m_loop->exec(flags);
}

void Baskel::QuitEvent(int code, const QString &text)
{
    m_result = text;
    m_loop->exit(code);
}

// Ends a running wait with -1, so the caller gets Cancelled and an empty result. With no wait
// running it ends nothing, since exec starts afresh.
void Baskel::HandleCancel()
{
    m_result.clear();
    m_loop->exit(-1);
}

Baskel::NetworkState Baskel::GetData(QString url, QString &result, int timeout, QEventLoop::ProcessEventsFlags flags)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    const int code = wait(m_manager->get(request), timeout, flags);
    result = m_result;
    return stateOf(code);
}

Baskel::NetworkState Baskel::PostData(const QString &url, const QString &data, QString &result, int timeout,
                                      QEventLoop::ProcessEventsFlags flags)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The body is UTF-8 and its length is counted in bytes, so text beyond
    // Latin-1 arrives whole.
    const QByteArray body = data.toUtf8();
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    const int code = wait(m_manager->post(request, body), timeout, flags);
    result = m_result;
    return stateOf(code);
}

namespace {

// Headers of one upload part: the form field, the bare file name and a fixed image/jpeg type,
// whatever the file holds. The caller adds the body.
QHttpPart imagePart(const QFileInfo &info)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/jpeg"));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"") + info.fileName() + QStringLiteral("\""));
    return part;
}

} // namespace

Baskel::NetworkState Baskel::PostData(const QString &url, const QList<QFileInfo> &files, QString &result, int timeout,
                                      QEventLoop::ProcessEventsFlags flags)
{
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QList<QFile *> opened;
    for (const QFileInfo &info : files) {
        const QString path = info.absoluteFilePath();
        QHttpPart part = imagePart(info);
        auto *file = new QFile(QDir::toNativeSeparators(path));
        if (file->open(QIODevice::ReadOnly)) {
            // The device is read while the request is being sent, so the file has to stay open
            // during the wait.
            part.setBodyDevice(file);
        } else {
            // A device that cannot be read spoils the whole multipart body,
            // so a missing file goes out as an empty part.
            QMessageLogger(nullptr, 0, nullptr).debug() << "failed to open " << path;
            part.setBody(QByteArray());
        }
        file->setParent(multi);
        multi->append(part);
        opened.append(file);
    }
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    const int code = wait(m_manager->post(request, multi), timeout, flags);
    for (QFile *file : opened) {
        file->close();
        // Deleting a child also takes it off its parent's list, so deleting multi does not free it
        // again.
        delete file;
    }
    delete multi;
    result = m_result;
    return stateOf(code);
}

// Also hands out the raw exit code: the HTTP status, 0 without one, or -1 after a cancel. A file
// that cannot be opened goes out as an empty part without a log line.
Baskel::NetworkState Baskel::PostData(const QString &url, const QFileInfo &fileInfo, int &code, QString &result,
                                      int timeout, QEventLoop::ProcessEventsFlags flags)
{
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part = imagePart(fileInfo);
    auto *file = new QFile(QDir::toNativeSeparators(fileInfo.absoluteFilePath()));
    if (file->open(QIODevice::ReadOnly))
        part.setBodyDevice(file);
    else
        part.setBody(QByteArray());
    file->setParent(multi);
    multi->append(part);
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    code = wait(m_manager->post(request, multi), timeout, flags);
    file->close();
    delete file;
    delete multi;
    result = m_result;
    return stateOf(code);
}
