#pragma once

#include "BaskelExport.h"

#include <QEventLoop>
#include <QString>

#include <atomic>
#include <memory>

// Blocking HTTP requests to the platform server. The calling thread waits in
// a nested event loop (so its own events keep being dispatched) until the
// reply has come, the time-out struck or a redirect chain ended.
//
// Result: the HTTP status of the last response, 0 when no status came back
// (refused, reset, unresolved), -1 after the time-out, -2 when the call was
// given up (its abort flag was set). The result text is assigned only on
// 200. A time-out below 1 means 10000 ms. Only 302 is followed, at most 5
// times; each follow-up waits 10000 ms.
//
// Safe from any thread that can run an event loop, QThreadPool threads
// included: every request has its own objects, freed before the call returns.
class BASKEL_EXPORT MyNetWorkMgr
{
public:
    MyNetWorkMgr() = default;
    ~MyNetWorkMgr() = default;
    MyNetWorkMgr &operator=(const MyNetWorkMgr &) = default;

    // A flag that gives up this object's calls: one set before a call
    // sends nothing, one set while a call waits aborts its request within
    // kAbortCheckMs. Whatever the request did on the server stays unknown.
    static constexpr int kAbortCheckMs = 50;
    void setAbortFlag(std::shared_ptr<const std::atomic<bool>> abort) { m_abort = std::move(abort); }

    static MyNetWorkMgr *GetInstance();

    // noAnswer, when given, says why the call got no HTTP status: the
    // network's error as Qt words it ("Connection refused", "Host … not
    // found", …), or that none came within the call's time-out ("timed out
    // after 10 s"); it is emptied when a status came (whatever it was) or
    // the call was given up.
    int GetData(QString url, QString &result, int timeout,
                QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents, QString *noAnswer = nullptr);
    int PostData(const QString &url, const QString &data, QString &result, int timeout,
                 QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents, QString *noAnswer = nullptr);
    int DeleteData(const QString &url, QString &result, int timeout,
                   QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents, QString *noAnswer = nullptr);

    // Request objects alive right now (request contexts, access managers,
    // replies and timers); zero between calls. For leak checks.
    static int liveRequestObjects();

private:
    std::shared_ptr<const std::atomic<bool>> m_abort;
};
