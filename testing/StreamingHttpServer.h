#pragma once

// A one-connection HTTP server on a thread of its own, for the tests of
// bodies too large to take: it answers the first GET with status 200 and a
// body of `size` bytes (`head`, then filler) sent block by block as the
// client takes them, and notes how much of it went out before the client
// closed. The body is made as it is sent, so the server itself holds
// little.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tallmark::test {

class StreamingHttpServer
{
public:
    // announceLength: the reply carries Content-Length; otherwise the body
    // ends when the connection closes.
    StreamingHttpServer(QByteArray head, qint64 size, bool announceLength);
    ~StreamingHttpServer();
    StreamingHttpServer(const StreamingHttpServer &) = delete;
    StreamingHttpServer &operator=(const StreamingHttpServer &) = delete;

    bool ok() const { return m_listen >= 0; }
    QString url(const QString &path) const;

    // Waits until the answer has ended (sent whole or cut off by the client)
    // or the time is up; true when it has ended.
    bool waitDone(int timeoutMs);
    qint64 sent() const { return m_sent.load(); }
    bool completed() const { return m_completed.load(); }

private:
    void serve();

    const QByteArray m_head;
    const qint64 m_size;
    const bool m_announce;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_completed{false};
    std::mutex m_mutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace tallmark::test
