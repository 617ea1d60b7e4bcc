/*
 * Two-way remote calls share one byte connection through three threads, two queues and a list of
 * waiting calls. An outgoing call enters pending_ and its request outgoing_; the send loop writes
 * it, and the receive loop matches the answer by request id and completes the call. Requests from
 * the peer pass through incoming_ to the handling loop, which answers through the same
 * writeMessage. queueMutex_ guards the state, the flags and both queues, pendingMutex_ the waiting
 * calls, and writeMutex_ the output. A provider must be set before start() succeeds; stop() joins
 * the threads and then fails what still waits.
 */
#include "scanner/RemoteMethodInvoker.h"

#include <QEventLoop>
#include <QMessageLogger>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace pm {
namespace {

// Protocol lines carry no source location.
QMessageLogger plainLog() { return QMessageLogger(); }

} // namespace

// Takes a plain int, so a value outside the enum, such as 7, gets the default text.
const char *invokerStateName(int state)
{
    switch (state) {
    case INVOKER_STATE_WAIT_READY: return "INVOKER_STATE_WAIT_READY:";
    case INVOKER_STATE_READY: return "INVOKER_STATE_READY:";
    case INVOKER_STATE_WORKING: return "INVOKER_STATE_WORKING:";
    case INVOKER_STATE_ERROR: return "INVOKER_STATE_ERROR:";
    case INVOKER_STATE_STOPING: return "INVOKER_STATE_STOPING:";
    case INVOKER_STATE_STOPED: return "INVOKER_STATE_STOPED:";
    default: return "##UNKNOW INVOKER STATE";
    }
}

// The predicate is tested before sleeping, so a call completed earlier returns at once. A timeout
// of 0 just polls, and a completion seen at the deadline still counts as true.
bool InvokeResponse::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs < 0) {
        condition_.wait(lock, [this] { return completed_; });
        return true;
    }
    return condition_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return completed_; });
}

bool InvokeResponse::completed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_;
}

bool InvokeResponse::failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

// The first completion wins and later ones change nothing. This matters when call() finds the
// invoker dead while failPending() may already have failed the same call.
void InvokeResponse::complete(bool failed)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (completed_)
            return;
        completed_ = true;
        failed_ = failed;
    }
    // mutex_ is released first, because the completion may call completed() or failed(), which
    // lock it again. A thread in wait() can therefore return before the completion has run.
    condition_.notify_all();
    // Runs on whichever thread completes the call: the receive thread, one reporting a failure,
    // the one in stop(), or the caller itself inside call().
    if (completion_)
        completion_(*this);
}

RemoteMethodInvoker::RemoteMethodInvoker(const char *name)
    : name_(name)
{
}

RemoteMethodInvoker::~RemoteMethodInvoker()
{
    // Destroying a std::thread that is still joinable ends the process. By now a derived part is
    // already gone, so interruptReads() is the empty base version here; a class that overrides it
    // must call stop() in its own destructor.
    stop();
}

InvokerState RemoteMethodInvoker::state() const
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    return state_;
}

void RemoteMethodInvoker::setState(InvokerState to)
{
    plainLog().debug("==== %s invoker state from %s to %s", name_, invokerStateName(state_), invokerStateName(to));
    state_ = to;
}

bool RemoteMethodInvoker::setIOProvider(IOProvider *io)
{
    if (io == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Accepted in the first state alone, so io_ is set at most once. That lets the loops use
        // it without queueMutex_ after waitUntilReady() has seen ready_ under the lock.
        if (state_ != INVOKER_STATE_WAIT_READY)
            return false;
        // Not owned: nothing here deletes it, and it must outlive the three threads.
        io_ = io;
        ready_ = true;
        setState(INVOKER_STATE_READY);
    }
    queueCondition_.notify_all();
    return true;
}

bool RemoteMethodInvoker::start()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (state_ != INVOKER_STATE_READY)
            return false;
        // WORKING is set before the threads exist, because reportConnectionFailure() ignores any
        // other state and a read that failed at once would otherwise go unreported.
        setState(INVOKER_STATE_WORKING);
    }
    requestHandlingThread_ = std::thread([this] { requestHandlingLoop(); });
    requestSendThread_ = std::thread([this] { requestSendLoop(); });
    receiveThread_ = std::thread([this] { receiveLoop(); });
    return true;
}

void RemoteMethodInvoker::stop()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Only the first stop does the work; a later one returns at once, even while the first is
        // still joining. It must not be called from one of the three threads, since a thread
        // cannot join itself.
        if (stopRequested_)
            return;
        stopRequested_ = true;
        setState(INVOKER_STATE_STOPING);
    }
    queueCondition_.notify_all();
    // The receive thread may sit in a read of a silent peer: end that read.
    interruptReads();
    // The threads are not joinable if start() never ran, and are then skipped.
    for (std::thread *t : {&requestHandlingThread_, &requestSendThread_, &receiveThread_})
        if (t->joinable())
            t->join();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        setState(INVOKER_STATE_STOPED);
    }
    // With the threads joined, no answer can arrive any more, so the calls left over are completed
    // as failed.
    failPending();
    if (stoppedHook)
        stoppedHook();
}

std::shared_ptr<InvokeResponse> RemoteMethodInvoker::call(int32_t methodId, const std::vector<RemoteArg> &args,
                                                          InvokeResponse::Completion completion)
{
    auto response = std::make_shared<InvokeResponse>();
    response->completion_ = std::move(completion);
    RemoteCallRecord &request = response->request;
    // The atomic step gives concurrent callers different ids: the first call gets 1, the next 2.
    // An id is used up even when the arguments then do not fit.
    request.setRequestId(nextRequestId_.fetch_add(1));
    request.setMethodId(methodId);
    platform::pipewire::PayloadWriter writer(request.payload());
    for (const RemoteArg &arg : args) {
        if (!arg.writeTo(writer)) {
            plainLog().warning("==== %s %s arguments do not fit the record", name_, methodName(methodId));
            // The call is in neither list yet, so nothing is sent and nothing has to be removed.
            response->complete(true);
            return response;
        }
    }

    bool dead = false;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // Entered before the request is queued; otherwise a fast answer could reach deliver()
        // first and be dropped as unknown.
        pending_.push_back(response);
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Flags and queue are handled under one lock. A failure or stop is either seen here, or
        // comes later and finds the call already in pending_, where failPending() completes it.
        dead = failed_ || stopRequested_;
        if (!dead)
            outgoing_.push_back(request);
    }
    if (dead) {
        abandon(response);
        response->complete(true);
        return response;
    }
    queueCondition_.notify_all();
    return response;
}

// Neither completes the call nor takes its request out of outgoing_, so the peer may still receive
// it. A call that is no longer listed is left as it is.
void RemoteMethodInvoker::abandon(const std::shared_ptr<InvokeResponse> &call)
{
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.erase(std::remove(pending_.begin(), pending_.end(), call), pending_.end());
}

void RemoteMethodInvoker::failPending()
{
    std::vector<std::shared_ptr<InvokeResponse>> calls;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // The list is swapped out so that completions run without pendingMutex_; one that makes or
        // abandons a call would otherwise deadlock.
        calls.swap(pending_);
    }
    for (const auto &c : calls)
        c->complete(true);
}

void RemoteMethodInvoker::reportConnectionFailure()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Several threads can notice the same broken connection, and the first to report it wins.
        // During a stop the state is no longer WORKING, so the read ended on purpose is not taken
        // for a failure.
        if (state_ == INVOKER_STATE_WORKING && !failed_) {
            failed_ = true;
            setState(INVOKER_STATE_ERROR);
            changed = true;
        }
    }
    if (!changed)
        return;
    queueCondition_.notify_all();
    failPending();
    // The owner hears of the failure from the handling thread, once the
    // daemon's requests that arrived before it have been handled.
}

bool RemoteMethodInvoker::waitUntilReady()
{
    std::unique_lock<std::mutex> lock(queueMutex_);
    queueCondition_.wait(lock, [this] { return ready_ || stopRequested_ || failed_; });
    // Returns whether a provider is set, not why the wait ended. After a stop it can still be
    // true, and the send and handling loops then check the flags themselves.
    return ready_;
}

void RemoteMethodInvoker::receiveLoop()
{
    if (!waitUntilReady())
        return;
    for (;;) {
        unsigned char word[4];
        plainLog().debug("==== %s begin read_header", name_);
        // This loop does not look at stopRequested_; it ends when a read fails, which is why
        // stop() calls interruptReads() before joining.
        if (!io_->readBytes(word, 4)) {
            plainLog().debug("==== %s fail read_header", name_);
            reportConnectionFailure();
            return;
        }
        plainLog().debug("==== %s finish read_header", name_);
        const int32_t kind = platform::pipewire::getInt32(word);
        const bool isRequest = kind == platform::pipewire::kRequest;
        // A message is a 4-byte kind followed by a record of fixed size. After an unknown kind the
        // next message boundary cannot be found, so the connection is given up.
        if (!isRequest && kind != platform::pipewire::kResponse) {
            plainLog().debug("==== %s =================error========", name_);
            reportConnectionFailure();
            return;
        }
        const char *what = isRequest ? "request" : "response";
        RemoteCallRecord record;
        plainLog().debug("==== %s begin read_%s", name_, what);
        if (!io_->readBytes(record.bytes.data(), static_cast<int>(record.bytes.size()))) {
            plainLog().debug("==== %s fail read_%s", name_, what);
            reportConnectionFailure();
            return;
        }
        plainLog().debug("==== %s %s requestId %d", name_, methodName(record.methodId()), record.requestId());
        plainLog().debug("==== %s finish read_%s", name_, what);
        if (isRequest) {
            {
                std::lock_guard<std::mutex> lock(queueMutex_);
                // Handled on another thread, so a handler that waits for a remote answer does not
                // block the reading of that answer.
                incoming_.push_back(record);
            }
            queueCondition_.notify_all();
        } else {
            // The call's completion runs inside this step, and a slow one delays all further
            // reading.
            deliver(record);
        }
    }
}

void RemoteMethodInvoker::deliver(const RemoteCallRecord &response)
{
    std::shared_ptr<InvokeResponse> call;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto &p) {
            return p->request.requestId() == response.requestId();
        });
        if (it == pending_.end())
            return; // nobody waits for it
        call = *it;
        // Removed under the lock, so failPending() cannot complete the same call as failed while
        // its response is being filled in.
        pending_.erase(it);
    }
    // Written without the call's mutex, so a reader must first see completed() true; complete()
    // then publishes the record through that mutex.
    call->response = response;
    call->complete(false);
}

void RemoteMethodInvoker::requestSendLoop()
{
    if (!waitUntilReady())
        return;
    for (;;) {
        RemoteCallRecord request;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueCondition_.wait(lock, [this] { return stopRequested_ || failed_ || !outgoing_.empty(); });
            // Requests still queued after a failure stay unsent; their calls are completed by
            // failPending().
            if (stopRequested_ || failed_)
                return;
            // Copied out so that the write happens without queueMutex_, and call() does not wait
            // for a slow peer.
            request = outgoing_.front();
            outgoing_.pop_front();
        }
        if (!writeMessage(platform::pipewire::kRequest, request)) {
            reportConnectionFailure();
            return;
        }
    }
}

void RemoteMethodInvoker::requestHandlingLoop()
{
    if (!waitUntilReady())
        return;
    for (;;) {
        RemoteCallRecord request;
        bool answer = true;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueCondition_.wait(lock, [this] { return stopRequested_ || failed_ || !incoming_.empty(); });
            // A stop discards the requests still queued, whereas a failure lets them be handled
            // first. With two queued at the failure, two rounds run their handlers unanswered and
            // the third calls errorHook.
            if (stopRequested_)
                return;
            if (incoming_.empty()) {
                // Failed, and every request that came before the failure
                // has been handled (a page announced just before the daemon
                // died is not lost): now the owner is told.
                lock.unlock();
                if (errorHook)
                    errorHook();
                return;
            }
            request = incoming_.front();
            incoming_.pop_front();
            // After a failure the handler still runs for its effect, but no response is written to
            // the broken connection.
            answer = !failed_;
        }
        RemoteCallRecord response;
        response.setRequestId(request.requestId());
        response.setMethodId(request.methodId());
        // Handlers are tried in the order of registration and the first that accepts the method
        // ends the search. If none does, the peer still gets a response carrying its request id.
        for (const auto &handler : handlers_)
            if (handler->invoke(request, response))
                break;
        // The loop goes on after a failed write, so that the remaining requests are handled before
        // the owner is told.
        if (answer && !writeMessage(platform::pipewire::kResponse, response))
            reportConnectionFailure();
    }
}

bool RemoteMethodInvoker::writeMessage(int32_t kind, const RemoteCallRecord &record)
{
    // Held across kind and body, because the send and handling threads both write here and their
    // messages must not mix. A false result may leave half a message on the wire, so callers
    // report the connection as failed.
    std::lock_guard<std::mutex> lock(writeMutex_);
    const char *what = kind == platform::pipewire::kRequest ? "request" : "response";
    plainLog().debug("==== %s begin write_%s_header", name_, what);
    plainLog().debug("==== %s %s requestId %d", name_, methodName(record.methodId()), record.requestId());
    unsigned char word[4];
    platform::pipewire::putInt32(word, kind);
    if (!io_->writeBytes(word, 4)) {
        plainLog().debug("==== %s fail write_%s_header", name_, what);
        return false;
    }
    plainLog().debug("==== %s finish write_%s_header", name_, what);
    plainLog().debug("==== %s begin write_%s_body", name_, what);
    if (!io_->writeBytes(record.bytes.data(), static_cast<int>(record.bytes.size()))) {
        plainLog().debug("==== %s fail write_%s_body", name_, what);
        return false;
    }
    plainLog().debug("==== %s finish write_%s_body", name_, what);
    return true;
}

InvokerCompleteHandler::InvokerCompleteHandler(QEventLoop *loop)
    : loop_(loop)
{
    // Queuing also covers a completion that comes before the loop runs: the exit waits as an event
    // until exec() starts, where a direct exit would be lost.
    connect(this, &InvokerCompleteHandler::invokeCompleted, this, &InvokerCompleteHandler::quitLoop,
            Qt::QueuedConnection);
}

void InvokerCompleteHandler::quitLoop()
{
    loop_->exit(0);
}

namespace {

// What the completion of a call reaches: the waiting caller's handler, as
// long as the caller still waits. The caller clears it before it leaves.
struct WaitToken
{
    // Held while the signal is emitted, so the caller cannot destroy the handler in the middle of
    // it.
    std::mutex mutex;
    QPointer<InvokerCompleteHandler> handler;
};

} // namespace

std::shared_ptr<InvokeResponse> invokeBlocking(RemoteMethodInvoker &invoker, int32_t methodId,
                                               const std::vector<RemoteArg> &args, int timeoutMs)
{
    QEventLoop loop;
    InvokerCompleteHandler handler(&loop);
    auto token = std::make_shared<WaitToken>();
    token->handler = &handler;
    // The completion holds the token, not the handler, because it can run after this function has
    // timed out and its locals are gone.
    auto call = invoker.call(methodId, args, [token](InvokeResponse &) {
        std::lock_guard<std::mutex> lock(token->mutex);
        if (token->handler)
            emit token->handler->invokeCompleted();
    });
    // A call refused inside call() is already complete and needs no loop. One that completes just
    // after this check still ends the loop through the queued signal.
    if (!call->completed()) {
        QTimer timer;
        timer.setSingleShot(true);
        // The exit code is not read; whether the call completed decides the result below.
        QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        timer.start(timeoutMs);
        loop.exec();
    }
    {
        std::lock_guard<std::mutex> lock(token->mutex);
        // From here a late completion finds no handler and emits nothing.
        token->handler = nullptr;
    }
    // Asked again because an answer may arrive together with the timeout; it is then used, not
    // thrown away.
    if (!call->completed()) {
        invoker.abandon(call);
        plainLog().warning("==== %s %s got no answer within %d ms", invoker.name(), remoteMethodName(methodId),
                           timeoutMs);
        return nullptr;
    }
    return call->failed() ? nullptr : call;
}

} // namespace pm
