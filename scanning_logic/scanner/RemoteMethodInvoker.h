#pragma once

// The client's remote-call machinery over the scan daemon's protocol: calls
// are numbered from 1 and queued, a send thread writes them, a receive thread
// reads the daemon's messages and hands each response to its waiting call, and
// a handling thread answers the daemon's own requests with the locally
// registered handlers, in the order they arrived.
//
// No wait is unbounded: once the connection fails or the invoker stops, every
// call still waiting and every later call completes at once as failed.

#include "PellmorExport.h"
#include "scanner/PipeProtocol.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QEventLoop;

namespace pm {

enum InvokerState {
    INVOKER_STATE_WAIT_READY = 0,
    INVOKER_STATE_READY = 1,
    INVOKER_STATE_WORKING = 2,
    INVOKER_STATE_ERROR = 3,
    INVOKER_STATE_STOPING = 4,
    INVOKER_STATE_STOPED = 5,
};

PELLMOR_EXPORT const char *invokerStateName(int state);

class PELLMOR_EXPORT IOProvider
{
public:
    virtual ~IOProvider() = default;
    virtual bool readBytes(void *buffer, int count) = 0;
    virtual bool writeBytes(const void *buffer, int count) = 0;
};

class PELLMOR_EXPORT AbstractMethodInvoker
{
public:
    virtual ~AbstractMethodInvoker() = default;
    virtual bool invoke(const RemoteCallRecord &request, RemoteCallRecord &response) = 0;
};

// The local handler of one method. Its result, when it has one, becomes the
// response's single argument.
template <typename T>
class DefaultInvoker final : public AbstractMethodInvoker
{
public:
    DefaultInvoker(int32_t methodId, std::function<T(ArgReader &)> handler)
        : handler_(std::move(handler))
        , methodId_(methodId)
    {
    }
    bool invoke(const RemoteCallRecord &request, RemoteCallRecord &response) override
    {
        if (request.methodId() != methodId_)
            return false;
        ArgReader args(request.payload());
        if constexpr (std::is_void_v<T>) {
            handler_(args);
        } else {
            platform::pipewire::PayloadWriter writer(response.payload());
            RemoteArg(handler_(args)).writeTo(writer);
        }
        return true;
    }

private:
    std::function<T(ArgReader &)> handler_;
    int32_t methodId_;
};

// One outgoing call. Shared by the caller and the invoker, so a response that
// races the caller's departure still finds the record alive.
class PELLMOR_EXPORT InvokeResponse
{
public:
    using Completion = std::function<void(InvokeResponse &)>;

    RemoteCallRecord response;
    RemoteCallRecord request;

    // Blocks until the call completes or timeoutMs passes (< 0: no limit).
    // True when it completed.
    bool wait(int timeoutMs = -1);
    bool completed() const;
    // Completed without a response: the connection failed, the invoker
    // stopped, or the arguments did not fit.
    bool failed() const;

    ArgReader result() const { return ArgReader(response.payload()); }
    int32_t resultInt() const { return result().readInt(); }
    QString resultString() const { return result().readString(); }
    QStringList resultStringList() const { return result().readStringList(); }

private:
    friend class RemoteMethodInvoker;
    void complete(bool failed);

    Completion completion_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool completed_ = false;
    bool failed_ = false;
};

class PELLMOR_EXPORT RemoteMethodInvoker
{
public:
    explicit RemoteMethodInvoker(const char *name);
    virtual ~RemoteMethodInvoker();
    RemoteMethodInvoker(const RemoteMethodInvoker &) = delete;
    RemoteMethodInvoker &operator=(const RemoteMethodInvoker &) = delete;

    virtual const char *methodName(int methodId) const { return remoteMethodName(methodId); }

    // All registrations happen before start.
    template <typename T>
    void registerMethod(int32_t methodId, std::function<T(ArgReader &)> handler)
    {
        handlers_.push_back(std::make_shared<DefaultInvoker<T>>(methodId, std::move(handler)));
    }

    bool setIOProvider(IOProvider *io);
    bool start();
    void stop();

    // Queues a call; never blocks on the connection. A call made before the
    // invoker works is sent once it does; one made after it failed or stopped
    // completes at once as failed.
    std::shared_ptr<InvokeResponse> call(int32_t methodId, const std::vector<RemoteArg> &args = {},
                                         InvokeResponse::Completion completion = {});
    // Forgets a call its caller no longer waits for; a late response is dropped.
    void abandon(const std::shared_ptr<InvokeResponse> &call);

    InvokerState state() const;
    const char *name() const { return name_; }

    // Called once after the connection failed, from the handling thread,
    // once the daemon's requests received before the failure are handled.
    std::function<void()> errorHook;
    std::function<void()> stoppedHook;

protected:
    // Makes the blocked receive thread return (closes the read side).
    virtual void interruptReads() {}
    void reportConnectionFailure();

private:
    void setState(InvokerState to); // with queueMutex_ held
    bool waitUntilReady();
    void receiveLoop();
    void requestSendLoop();
    void requestHandlingLoop();
    bool writeMessage(int32_t kind, const RemoteCallRecord &record);
    void deliver(const RemoteCallRecord &response);
    void failPending();

    const char *name_;
    InvokerState state_ = INVOKER_STATE_WAIT_READY;
    std::vector<std::shared_ptr<AbstractMethodInvoker>> handlers_;
    std::mutex writeMutex_;
    IOProvider *io_ = nullptr;
    bool ready_ = false;
    bool stopRequested_ = false;
    bool failed_ = false;
    std::deque<RemoteCallRecord> outgoing_;
    std::deque<RemoteCallRecord> incoming_;
    mutable std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::atomic<int32_t> nextRequestId_{1};
    std::mutex pendingMutex_;
    std::vector<std::shared_ptr<InvokeResponse>> pending_;
    std::thread receiveThread_;
    std::thread requestSendThread_;
    std::thread requestHandlingThread_;
};

// Ends a local event loop from whichever thread completes the call; the
// signal is queued, so the loop ends in the thread that waits in it.
class PELLMOR_EXPORT InvokerCompleteHandler : public QObject
{
    Q_OBJECT
public:
    explicit InvokerCompleteHandler(QEventLoop *loop);

signals:
    void invokeCompleted();

private slots:
    void quitLoop();

private:
    QEventLoop *loop_;
};

// The blocking-call pattern: the calling thread keeps handling its events in
// a local loop until the response arrives, the call fails, or timeoutMs
// passes. Returns the completed call, or null when it failed or timed out.
PELLMOR_EXPORT std::shared_ptr<InvokeResponse> invokeBlocking(RemoteMethodInvoker &invoker, int32_t methodId,
                                                              const std::vector<RemoteArg> &args, int timeoutMs);

} // namespace pm
