/*
 * Connects to the scan daemon over two one-way local sockets and registers this process with it.
 * WaitForPipes() only probes that both ends accept and closes them again; ConnectToServer() opens
 * the descriptors that are kept and starts the inherited call machinery on them. RegisterClient()
 * sends its request through that machinery, so it comes last. The object serves as its own IO
 * provider: the byte transfers fetch the descriptors through readHandle() and writeHandle().
 */
#include "scanner/PipeClientMethodInvoker.h"

#include "os/PipeWire.h"

#include <QMessageLogger>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace pm {
namespace {

// A default-made logger carries no file, line or function. QMessageLogger cannot be copied, so
// returning it by value relies on C++17's guaranteed elision.
QMessageLogger pipeLog() { return QMessageLogger(); }

void logSystemError(const char *name, int code)
{
    pipeLog().warning("==== %s errorcode: %d errormsg:%s", name, code, std::strerror(code));
}

} // namespace

bool PipeMethodInvokerBase::readBytes(void *buffer, int count)
{
    if (platform::pipewire::readExact(readHandle(), buffer, static_cast<std::size_t>(count)))
        return true;
    logSystemError(name(), errno);
    pipeLog().warning("==== %s PipeMethodInvokerBase::readBytes fail ", name());
    return false;
}

bool PipeMethodInvokerBase::writeBytes(const void *buffer, int count)
{
    if (platform::pipewire::writeAll(writeHandle(), buffer, static_cast<std::size_t>(count)))
        return true;
    logSystemError(name(), errno);
    return false;
}

PipeClientMethodInvoker::PipeClientMethodInvoker(const QString &baseName, int32_t param1, int32_t param2)
    : PipeMethodInvokerBase("client")
    , pause([](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    })
    , baseName_(baseName)
    , param1_(param1)
    , param2_(param2)
{
    registerMethod<ClientInfoMsg>(METHOD_CLIENT_ACK, [](ArgReader &) { return ClientInfoMsg{3, 0, 0, 0}; });
}

PipeClientMethodInvoker::~PipeClientMethodInvoker()
{
    // Stops while the descriptors are still open, and here rather than in a base destructor, where
    // virtual calls would no longer reach this class's overrides.
    stop();
    ::close(readFd_);
    ::close(writeFd_);
}

QString PipeClientMethodInvoker::outboundPath() const
{
    // The base name is joined without a separator: "abc" gives "abcclient_server".
    return QString::fromStdString(platform::pipewire::pipePath((baseName_ + QStringLiteral("client_server")).toStdString()));
}

QString PipeClientMethodInvoker::inboundPath() const
{
    return QString::fromStdString(platform::pipewire::pipePath((baseName_ + QStringLiteral("server_client")).toStdString()));
}

void PipeClientMethodInvoker::interruptReads()
{
    // Shutting down ends a read blocked on the socket, yet keeps the descriptor number taken, so
    // no other open can reuse it before the destructor closes it.
    if (readFd_ >= 0)
        ::shutdown(readFd_, SHUT_RDWR);
    if (writeFd_ >= 0)
        ::shutdown(writeFd_, SHUT_RDWR);
}

bool PipeClientMethodInvoker::WaitForPipes(int tries)
{
    const QString out = outboundPath();
    const QString in = inboundPath();
    if (out.isEmpty() || in.isEmpty()) {
        pipeLog().warning("==== %s no private folder for the pipes", name());
        return false;
    }
    // A try whose outbound connect fails costs one 100 ms pause, so 200 such tries last about 20
    // s; one that fails only on the inbound pipe costs 100 + 200 + 100 = 400 ms.
    for (int i = 0; i < tries; ++i) {
        const int outFd = platform::pipewire::connectPipe(out.toStdString());
        if (outFd < 0) {
            logSystemError(name(), errno);
            if (!pause(100))
                return false;
            continue;
        }
        bool going = pause(100);
        const int inFd = going ? platform::pipewire::connectPipe(in.toStdString()) : -1;
        const bool ok = inFd >= 0;
        if (ok)
            pipeLog().debug("==== client wait pipe(%s %s) success ", qUtf8Printable(in), qUtf8Printable(out));
        else if (going)
            logSystemError(name(), errno);
        // The error is logged before this pause and the closes, which could overwrite errno. A
        // pause that returns false fails the wait even when both pipes had opened.
        going = going && pause(200);
        ::close(outFd);
        if (inFd >= 0)
            ::close(inFd);
        if (!going)
            return false;
        if (ok)
            return true;
        if (!pause(100))
            return false;
    }
    return false;
}

bool PipeClientMethodInvoker::openPipe(const QString &path, int *fd)
{
    pipeLog().debug("==== client connect to %s start", qUtf8Printable(path));
    *fd = platform::pipewire::connectPipe(path.toStdString());
    if (*fd < 0) {
        logSystemError(name(), errno);
        pipeLog().debug("==== client connect to %s fail", qUtf8Printable(path));
        return false;
    }
    pipeLog().debug("==== client connect to %s success", qUtf8Printable(path));
    return true;
}

bool PipeClientMethodInvoker::ConnectToServer()
{
    // With both descriptors already open, a repeated call goes straight to the start.
    if (readFd_ < 0 || writeFd_ < 0) {
        if (!openPipe(outboundPath(), &writeFd_))
            return false;
        if (!openPipe(inboundPath(), &readFd_)) {
            ::close(writeFd_);
            // Back to -1, so that a later call opens both again and the destructor does not close
            // a reused number.
            writeFd_ = -1;
            return false;
        }
    }
    return setIOProvider(this) && start();
}

bool PipeClientMethodInvoker::RegisterClient(int timeoutMs)
{
    const ClientInfoMsg info{1, static_cast<int32_t>(::getpid()), param1_, param2_};
    const auto reply = call(METHOD_CLIENT_REG, {RemoteArg(info)});
    if (!reply->wait(timeoutMs)) {
        abandon(reply);
        pipeLog().warning("==== %s registration got no answer within %d ms", name(), timeoutMs);
        return false;
    }
    // Any answer that has not failed counts as registered; its fields are read but not compared
    // with anything.
    if (reply->failed())
        return false;
    reply->result().readClientInfo();
    return true;
}

} // namespace pm
