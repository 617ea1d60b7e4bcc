#pragma once

#include "BaskelExport.h"

#include <QEventLoop>
#include <QString>

// Blocking HTTP requests to the platform server. The calling thread waits in
// a nested event loop (so its own events keep being dispatched) until the
// reply has come, the time-out struck or a redirect chain ended.
//
// Result: the HTTP status of the last response, 0 when no status came back
// (refused, reset, unresolved), -1 after the time-out. The result text is
// assigned only on 200. A time-out below 1 means 10000 ms. Only 302 is
// followed, at most 5 times; each follow-up waits 10000 ms.
//
// Safe from any thread that can run an event loop, QThreadPool threads
// included: every request has its own objects, freed before the call returns.
class BASKEL_EXPORT MyNetWorkMgr
{
public:
    MyNetWorkMgr() = default;
    ~MyNetWorkMgr() = default;
    MyNetWorkMgr &operator=(const MyNetWorkMgr &) = default;

    static MyNetWorkMgr *GetInstance();

    int GetData(QString url, QString &result, int timeout,
                QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    int PostData(const QString &url, const QString &data, QString &result, int timeout,
                 QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    int DeleteData(const QString &url, QString &result, int timeout,
                   QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

    // Request objects alive right now (request contexts, access managers,
    // replies and timers); zero between calls. For leak checks.
    static int liveRequestObjects();
};
