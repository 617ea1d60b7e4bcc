/*
 * Plays the daemon's end of the two pipes over Unix sockets. "Out" and "in" are meant from the
 * client's side, so the client_server socket is read here and server_client is written. The
 * constructor only listens; accept has to take both connections before read or write can work.
 * closeConnection drops that pair but keeps the listening sockets, so the same object can accept
 * again.
 */
#include "FakeDaemon.h"

#include <QUuid>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pm::test {

namespace wire = platform::pipewire;

QString newConnectionName()
{
    // Id128 gives 32 hex digits without braces or dashes; a fresh name keeps tests off each
    // other's sockets.
    return QUuid::createUuid().toString(QUuid::Id128);
}

FakeDaemon::FakeDaemon(const QString &baseName)
    : outPath_(wire::pipePath((baseName + QStringLiteral("client_server")).toStdString()))
    , inPath_(wire::pipePath((baseName + QStringLiteral("server_client")).toStdString()))
{
    outListen_ = wire::listenPipe(outPath_);
    inListen_ = wire::listenPipe(inPath_);
}

FakeDaemon::~FakeDaemon()
{
    closeConnection();
    ::close(outListen_);
    ::close(inListen_);
    ::unlink(outPath_.c_str());
    ::unlink(inPath_.c_str());
}

static int acceptWithin(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return -1;
    return ::accept(fd, nullptr, nullptr);
}

bool FakeDaemon::accept(int ms)
{
    // Overwrites the old descriptors, so closeConnection comes first when accepting again. Each
    // pipe has its own ms, so this may take twice as long.
    readFd_ = acceptWithin(outListen_, ms);
    writeFd_ = acceptWithin(inListen_, ms);
    return readFd_ >= 0 && writeFd_ >= 0;
}

bool FakeDaemon::read(int32_t *kind, wire::Record *record, int ms)
{
    pollfd p{readFd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    unsigned char word[4];
    if (!wire::readExact(readFd_, word, 4) || !wire::readExact(readFd_, record->bytes.data(), record->bytes.size()))
        return false;
    *kind = wire::getInt32(word);
    return true;
}

bool FakeDaemon::sawEndOfFile(int ms)
{
    pollfd p{readFd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    char c;
    // recv returns 0 only at end of file; a waiting byte is consumed and gives false.
    return ::recv(readFd_, &c, 1, 0) == 0;
}

bool FakeDaemon::write(int32_t kind, const wire::Record &record)
{
    return wire::writeMessage(writeFd_, kind, record);
}

bool FakeDaemon::writeRaw(const void *data, size_t n)
{
    return wire::writeAll(writeFd_, data, n);
}

void FakeDaemon::closeConnection()
{
    if (readFd_ >= 0)
        ::close(readFd_);
    if (writeFd_ >= 0)
        wire::shutdownAndClose(writeFd_);
    readFd_ = writeFd_ = -1;
}

wire::Record FakeDaemon::record(int32_t requestId, int32_t methodId)
{
    wire::Record r;
    r.setRequestId(requestId);
    r.setMethodId(methodId);
    return r;
}

} // namespace pm::test
