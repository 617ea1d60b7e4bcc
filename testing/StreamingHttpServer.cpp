#include "StreamingHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tallmark::test {

namespace {

// Waits up to ms for the descriptor to be ready for events; false on time-out.
bool ready(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

StreamingHttpServer::StreamingHttpServer(QByteArray head, qint64 size, bool announceLength)
    : m_head(std::move(head)), m_size(size), m_announce(announceLength)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return;
    }
    m_listen = fd;
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
}

StreamingHttpServer::~StreamingHttpServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

QString StreamingHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path);
}

bool StreamingHttpServer::waitDone(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_doneChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
}

void StreamingHttpServer::serve()
{
    int client = -1;
    // Short polls, so that the destructor is never kept waiting.
    while (!m_stop && client < 0) {
        if (ready(m_listen, POLLIN, 50))
            client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client >= 0) {
        // A small send buffer: what is sent is close to what the client took.
        const int buffer = 64 * 1024;
        ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        QByteArray request;
        char chunk[4096];
        while (!m_stop && !request.contains("\r\n\r\n")) {
            if (!ready(client, POLLIN, 50))
                continue;
            const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.append(chunk, int(n));
        }
        QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (m_announce)
            header += "Content-Length: " + QByteArray::number(m_size) + "\r\n";
        header += "\r\n";
        bool alive = ::send(client, header.constData(), size_t(header.size()), MSG_NOSIGNAL) == header.size();
        std::vector<char> block(64 * 1024, 'z');
        qint64 offset = 0;
        while (alive && !m_stop && offset < m_size) {
            if (!ready(client, POLLOUT, 50))
                continue;
            const qint64 n = std::min<qint64>(qint64(block.size()), m_size - offset);
            std::fill(block.begin(), block.begin() + n, 'z');
            if (offset < m_head.size())
                std::copy(m_head.constBegin() + offset, m_head.constBegin() + std::min<qint64>(m_head.size(), offset + n),
                          block.begin());
            const ssize_t put = ::send(client, block.data(), size_t(n), MSG_NOSIGNAL);
            if (put <= 0) {
                alive = false;
                break;
            }
            offset += put;
            m_sent = offset;
        }
        m_completed = alive && offset == m_size;
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_doneChanged.notify_all();
}

} // namespace tallmark::test
