/*
 * Declares a blocking HTTP client and the access manager it works through. The client owns the
 * manager and the event loop it waits in, and the manager finds its client by name when a reply
 * ends. Clients come from GetInstance and live until DeleteInstance; a request call blocks its
 * caller until that loop ends.
 */
#pragma once

#include "BaskelExport.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QNetworkReply;
class QTimer;
class QHttpMultiPart;

// Access manager of one named Baskel client: owns the time-out timer and
// hands the finished reply to its owner.
class BASKEL_EXPORT ZWNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit ZWNetworkAccessManager(QObject *parent = nullptr);
    ~ZWNetworkAccessManager() override;

    void setOwnerName(const QString &name) { m_owner = name; }
    QString ownerName() const { return m_owner; }
    // Set before the wait starts; replyFinished later schedules the reply's deletion, so callers
    // must not delete it themselves.
    void setPendingReply(QNetworkReply *reply) { m_pending = reply; }
    QTimer *timer() const { return m_timer; }

public slots:
    void replyFinished(QNetworkReply *reply);
    void handleTimeOut();

private:
    QTimer *m_timer = nullptr;
    QNetworkReply *m_pending = nullptr;
    QString m_owner;
};

// Named, long-lived blocking HTTP clients. An instance belongs to the thread
// that created it and runs one request at a time.
class BASKEL_EXPORT Baskel : public QObject
{
    Q_OBJECT
public:
    // Success is status 200 alone, Cancelled is exit code -1, and Failed is the rest.
    enum NetworkState { Success = 0, Failed = 1, Cancelled = 2 };

    static Baskel *GetInstance(const QString &name);
    static void DeleteInstance(const QString &name);

    // The time-out is in milliseconds, with -1 meaning 5000. The result is overwritten on failure
    // too.
    NetworkState GetData(QString url, QString &result, int timeout = -1,
                         QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    NetworkState PostData(const QString &url, const QString &data, QString &result, int timeout = -1,
                          QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    NetworkState PostData(const QString &url, const QList<QFileInfo> &files, QString &result, int timeout = -1,
                          QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    // The code receives the number behind the state, such as 404 for Failed.
    NetworkState PostData(const QString &url, const QFileInfo &file, int &code, QString &result, int timeout = -1,
                          QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

    void HandleCancel();
    // Public because the manager calls it to end the wait.
    void QuitEvent(int code, const QString &text);

private:
    Baskel();
    ~Baskel() override;

    ZWNetworkAccessManager *NetworkAccessManager();
    int wait(QNetworkReply *reply, int timeout, QEventLoop::ProcessEventsFlags flags);
    static NetworkState stateOf(int code);

    ZWNetworkAccessManager *m_manager;
    QEventLoop *m_loop;
    QString m_result;

    static QMap<QString, Baskel *> m_network_mgr_map;
    // Guards the map alone, not the requests of a client.
    static QMutex m_mutex;
};
