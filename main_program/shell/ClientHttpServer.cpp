/*
 * Answers small HTTP requests on the loopback address, with one thread driving non-blocking
 * sockets through poll. A connection carries one request and goes from Reading to Writing to
 * Draining: receive gathers bytes in its in buffer, advance parses them, answerRequest runs the
 * handler for the path, and flush sends what was appended to out. Closing only marks a connection;
 * poll erases it at the end of its pass, so references stay valid until then. ClientHttpServer
 * runs this loop on a detached thread and shares its start and stop flags with the owner under a
 * mutex.
 */
#include "ClientHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Guards the route table, which all BasicHttp objects of the process share. The table is a local
// static, so it is built on first use and handlers can be added at any time.
std::mutex g_routesMutex;
std::map<std::string, BasicHttp::Handler> &routes()
{
    static std::map<std::string, BasicHttp::Handler> table;
    return table;
}

// What one poll reads of one connection at most, so that a fast peer does
// not hold up the others.
constexpr size_t kReadPerPoll = 64 * 1024;
// A chunk-size line longer than this is no chunk size.
constexpr size_t kMaxChunkLine = 1024;
// After the file-descriptor limit was met, the listener rests this long.
constexpr int kAcceptPauseMs = 100;

struct Status
{
    int code = 0; // 0: nothing wrong
    const char *reason = "";
};

constexpr Status kBadRequest{400, "Bad Request"};

bool isTokenChar(unsigned char c)
{
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

std::string lower(std::string s)
{
    // The cast is needed because tolower is undefined for negative values, which a plain char
    // above 0x7f may have.
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
    return s;
}

std::string trimmed(const std::string &s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Only s is lowered, so prefix must be given in lower case.
bool startsWithNoCase(const std::string &s, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return s.size() >= n && lower(s.substr(0, n)) == prefix;
}

// A control character other than the horizontal tab: no field value, chunk
// line or trailer may hold one (a bare CR, a NUL), since a reader that takes
// it for a line end or the end of a text sees another message.
bool holdsControl(const std::string &s)
{
    return std::any_of(s.begin(), s.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

// Returns 0 to 15, or -1 for anything that is no hex digit: 'F' is lowered to 'f' and gives 5 + 10
// = 15.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The lines of a text, each without its line end ("\r\n" or "\n").
std::vector<std::string> linesOf(const std::string &text)
{
    // A final line end adds no extra empty line: "a\r\nb\n" gives "a" and "b".
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// Where the body begins: just after the first empty line; npos while the
// head is not complete.
size_t headLength(const std::string &in)
{
    // Accepts both line ends, even mixed. In "GET / HTTP/1.1\r\n\r\n" the first newline is at 15,
    // followed by "\r\n", so the result is 18, the full length.
    for (size_t nl = in.find('\n'); nl != std::string::npos; nl = in.find('\n', nl + 1)) {
        if (nl + 1 < in.size() && in[nl + 1] == '\n')
            return nl + 2;
        if (nl + 2 < in.size() && in[nl + 1] == '\r' && in[nl + 2] == '\n')
            return nl + 3;
    }
    return std::string::npos;
}

} // namespace

struct HttpConnection
{
    enum class State { Reading, Writing, Draining };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    int fd = -1;
    unsigned long long serial = 0; // order of acceptance
    State state = State::Reading;
    // Set at accept for the whole request and not moved by arriving bytes, so a slow sender gets
    // no extra time. It is renewed when writing starts and again when draining starts.
    Clock::time_point deadline;
    bool closed = false;
    bool peerDone = false; // the peer has sent its last byte
    // Lets expire tell a peer that never sent anything from one that stopped in the middle of its
    // request.
    long long received = 0;
    std::string in; // read, not yet parsed
    std::string out; // to be sent
    long long drained = 0;

    // The request, as far as it is read.
    bool headRead = false;
    std::string method, path, query;
    long long contentLength = 0;
    bool chunked = false;
    // Goes Size, Data, DataEnd and back to Size for each chunk; a chunk of size 0 leads to
    // Trailer, which ends the body. Kept here because a body may arrive over many polls.
    Chunk chunk = Chunk::Size;
    long long chunkLeft = 0;
    long long trailerBytes = 0;
    std::string body;

    // May be called again without harm; a second ::close could hit a descriptor the system has
    // since given to something else. It does not touch m_open, so a running server goes through
    // closeConnection.
    void close()
    {
        if (closed)
            return;
        ::close(fd);
        closed = true;
    }
};

namespace {

enum class Progress { Incomplete, Complete, Failed };

// How reading what a connection has ended: nothing more for now (or enough
// for one poll), the peer sent its last byte, the connection failed, or the
// reader wanted no more.
enum class ReadEnd { Later, PeerDone, Failed, Stopped };

// Reads what the socket has, up to kReadPerPoll, handing each block to take
// (false: stop).
template <class Take>
ReadEnd readAvailable(int fd, Take &&take)
{
    char buffer[16 * 1024];
    size_t total = 0;
    // The limit is tested between reads, so the last block may pass it by less than one buffer.
    // What remains stays in the socket, and the next poll reports it again.
    while (total < kReadPerPoll) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<size_t>(n);
            if (!take(buffer, static_cast<size_t>(n)))
                return ReadEnd::Stopped;
            continue;
        }
        if (n == 0)
            return ReadEnd::PeerDone;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return ReadEnd::Later;
        return ReadEnd::Failed;
    }
    return ReadEnd::Later;
}

// Reads the request line and header fields of a head (without leading
// empty lines).
Status parseHead(HttpConnection &conn, const std::string &head, bool *expectContinue)
{
    const std::vector<std::string> lines = linesOf(head);
    if (lines.empty())
        return kBadRequest;
    const std::string &line = lines.front();
    // The request line must hold exactly two spaces: "GET /a b HTTP/1.1" has three and is refused.
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
        return kBadRequest;
    const std::string method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty()
        || std::any_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return kBadRequest;
    // "HTTP/2.0" is answered with 505, while a word that does not begin with "HTTP/" is a bad
    // request.
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return version.compare(0, 5, "HTTP/") == 0 ? Status{505, "HTTP Version Not Supported"} : kBadRequest;

    bool hasLength = false, hasEncoding = false;
    long long length = 0;
    std::string encoding, expect;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string &field = lines[i];
        // The head includes its closing empty line, which ends the fields here.
        if (field.empty())
            break;
        // A folded line, or a name with blanks before its colon: refused.
        const size_t colon = field.find(':');
        if (colon == std::string::npos || !isToken(field.substr(0, colon)))
            return kBadRequest;
        const std::string name = lower(field.substr(0, colon));
        if (holdsControl(field.substr(colon + 1)))
            return kBadRequest;
        const std::string value = trimmed(field.substr(colon + 1));
        if (name == "content-length") {
            // At most 18 digits, digits only: the largest such value is below the limit of a
            // 64-bit integer, so strtoll cannot overflow and no sign gets through.
            if (value.empty() || value.size() > 18
                || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return kBadRequest;
            const long long n = std::strtoll(value.c_str(), nullptr, 10);
            // A repeated length is accepted only when it agrees: 5 and 5 pass, 5 and 6 are
            // refused.
            if (hasLength && n != length)
                return kBadRequest;
            hasLength = true;
            length = n;
        } else if (name == "transfer-encoding") {
            // Repeated fields are joined into one list, as if sent on one line, so "chunked" given
            // twice is seen as two codings and refused below.
            encoding += (hasEncoding ? "," : "") + lower(value);
            hasEncoding = true;
        } else if (name == "expect") {
            expect = lower(value);
        }
    }
    if (hasEncoding) {
        // HTTP/1.0 has no transfer codings: its framing is faulty. A length
        // beside a coding could be read two ways. Both refused.
        if (hasLength || version == "HTTP/1.0")
            return kBadRequest;
        // Blank list entries are dropped, so ", chunked" counts as one coding. A field with an
        // empty value leaves none and ends in 501.
        std::vector<std::string> codings;
        std::stringstream list(encoding);
        for (std::string c; std::getline(list, c, ',');)
            if (!trimmed(c).empty())
                codings.push_back(trimmed(c));
        if (codings.size() != 1 || codings.front() != "chunked")
            return {501, "Not Implemented"};
    }
    if (!expect.empty() && expect != "100-continue")
        return {417, "Expectation Failed"};

    // The target: "*" (OPTIONS only), an absolute address or a path.
    if (target == "*") {
        if (method != "OPTIONS")
            return kBadRequest;
    } else if (startsWithNoCase(target, "http://") || startsWithNoCase(target, "https://")) {
        const size_t authority = target.find("://") + 3;
        const size_t end = target.find_first_of("/?", authority);
        if (end == authority || authority == target.size())
            return kBadRequest;
        target = end == std::string::npos ? "/" : target.substr(end);
        if (target.front() == '?')
            target.insert(0, "/");
    } else if (target.front() != '/') {
        return kBadRequest;
    }
    // The query is split off before escapes are decoded, so an escaped question mark stays in the
    // path: "/a%3Fb?c" gives path "/a?b" and query "c". The query is handed on undecoded.
    const size_t mark = target.find('?');
    const std::string rawPath = target.substr(0, mark);
    std::string path;
    for (size_t i = 0; i < rawPath.size(); ++i) {
        if (rawPath[i] != '%') {
            path += rawPath[i];
            continue;
        }
        // Both digits must lie inside the path; when the first is bad, lo becomes -1 too, so one
        // test covers both. "%41" gives 4 * 16 + 1 = 65, the letter A.
        const int hi = i + 2 < rawPath.size() ? hexValue(rawPath[i + 1]) : -1;
        const int lo = hi >= 0 ? hexValue(rawPath[i + 2]) : -1;
        // A broken escape, or one that stands for NUL, would make the path
        // mean one thing here and another to whatever reads it as text.
        if (lo < 0 || (hi == 0 && lo == 0))
            return kBadRequest;
        path += char(hi * 16 + lo);
        i += 2;
    }

    // Stored only after all checks have passed, so a refused head leaves the connection's request
    // fields untouched.
    conn.method = method;
    conn.path = path;
    conn.query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    // A coding that got this far is "chunked". With neither a coding nor a length the length is 0,
    // and the request is complete with its head.
    conn.chunked = hasEncoding;
    conn.contentLength = length;
    *expectContinue = !expect.empty() && version == "HTTP/1.1" && (conn.chunked || length > 0);
    return Status();
}

// Reads a chunked body as far as it has come.
Progress readChunks(HttpConnection &conn, Status *failure)
{
    // Runs until it needs more bytes, fails or completes, and resumes from conn.chunk on the next
    // call. For "5\r\nhello\r\n0\r\n\r\n" it reads size 5, moves five bytes to the body, drops the
    // line end, reads size 0 and completes on the empty trailer line.
    for (;;) {
        switch (conn.chunk) {
        case HttpConnection::Chunk::Size: {
            const size_t nl = conn.in.find('\n');
            if (nl == std::string::npos) {
                // No line end yet: waits, but only as long as the pending text could still be a
                // reasonable size line.
                if (conn.in.size() <= kMaxChunkLine)
                    return Progress::Incomplete;
                *failure = kBadRequest;
                return Progress::Failed;
            }
            std::string line = conn.in.substr(0, nl);
            conn.in.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (holdsControl(line)) {
                *failure = kBadRequest;
                return Progress::Failed;
            }
            // An extension after the semicolon is ignored: "1a;x=y" is read as 1a, which is 26.
            line = trimmed(line.substr(0, line.find(';')));
            // Fifteen hex digits are 60 bits, so neither strtoll nor the sum with the body size
            // below can overflow.
            if (line.empty() || line.size() > 15
                || !std::all_of(line.begin(), line.end(), [](char c) { return hexValue(c) >= 0; })) {
                *failure = kBadRequest;
                return Progress::Failed;
            }
            const long long size = std::strtoll(line.c_str(), nullptr, 16);
            if (size == 0) {
                // The sum is tested before any of the chunk's data is taken, so the body never
                // grows beyond kMaxBodyBytes, however many chunks it comes in.
                conn.chunk = HttpConnection::Chunk::Trailer;
            } else if (static_cast<long long>(conn.body.size()) + size > BasicHttp::kMaxBodyBytes) {
                *failure = {413, "Payload Too Large"};
                return Progress::Failed;
            } else {
                conn.chunkLeft = size;
                conn.chunk = HttpConnection::Chunk::Data;
            }
            break;
        }
        case HttpConnection::Chunk::Data: {
            // Takes no more than the chunk still lacks; bytes beyond it belong to the line end and
            // the next chunk and stay in the buffer.
            const size_t take = std::min(static_cast<size_t>(conn.chunkLeft), conn.in.size());
            conn.body.append(conn.in, 0, take);
            conn.in.erase(0, take);
            conn.chunkLeft -= static_cast<long long>(take);
            if (conn.chunkLeft > 0)
                return Progress::Incomplete;
            conn.chunk = HttpConnection::Chunk::DataEnd;
            break;
        }
        case HttpConnection::Chunk::DataEnd: {
            // Either line end is accepted after the data. An empty buffer or a lone "\r" may still
            // become one, so those wait; anything else means the size did not match the data.
            const size_t end = conn.in.compare(0, 1, "\n") == 0 ? 1 : conn.in.compare(0, 2, "\r\n") == 0 ? 2 : 0;
            if (end == 0) {
                if (conn.in.empty() || conn.in == "\r")
                    return Progress::Incomplete;
                *failure = kBadRequest;
                return Progress::Failed;
            }
            conn.in.erase(0, end);
            conn.chunk = HttpConnection::Chunk::Size;
            break;
        }
        case HttpConnection::Chunk::Trailer: {
            const size_t nl = conn.in.find('\n');
            if (nl == std::string::npos) {
                // Lines already consumed count together with the unfinished one, so the limit
                // holds for the trailer as a whole. Its fields are checked and dropped, not
                // stored.
                if (conn.trailerBytes + static_cast<long long>(conn.in.size()) <= BasicHttp::kMaxHeadBytes)
                    return Progress::Incomplete;
                *failure = {431, "Request Header Fields Too Large"};
                return Progress::Failed;
            }
            // Worked out before the erase below, since it looks at the line itself.
            const bool last = nl == 0 || (nl == 1 && conn.in[0] == '\r');
            const size_t lineEnd = nl > 0 && conn.in[nl - 1] == '\r' ? nl - 1 : nl;
            if (holdsControl(conn.in.substr(0, lineEnd))) {
                *failure = kBadRequest;
                return Progress::Failed;
            }
            conn.trailerBytes += static_cast<long long>(nl + 1);
            conn.in.erase(0, nl + 1);
            if (last)
                return Progress::Complete;
            if (conn.trailerBytes > BasicHttp::kMaxHeadBytes) {
                *failure = {431, "Request Header Fields Too Large"};
                return Progress::Failed;
            }
            break;
        }
        }
    }
}

} // namespace

// The zeroed text reads as port 0, which lets the system choose a free port if start is called
// without setPort.
BasicHttp::BasicHttp() { std::memset(m_portText, 0, sizeof m_portText); }

BasicHttp::~BasicHttp() { stop(); }

// Only stores the number as text; a listener that is already open keeps its port until the next
// start.
void BasicHttp::setPort(unsigned port)
{
    std::memset(m_portText, 0, sizeof m_portText);
    std::snprintf(m_portText, sizeof m_portText, "%u", port);
}

bool BasicHttp::start()
{
    // A restart drops the old listener and its connections first. If a later step fails,
    // m_listener stays -1 and poll does nothing.
    stop();
    const unsigned long port = std::strtoul(m_portText, nullptr, 10);
    if (port > 65535)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A port left in TIME_WAIT by an earlier run is taken again; one that
    // another program listens on is not.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Bound to loopback, so only programs on the same machine can connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return false;
    }
    m_listener = fd;
    m_acceptPausedUntil = 0;
    return true;
}

void BasicHttp::stop()
{
    // Calls close directly instead of closeConnection, because the count is set to 0 as a whole
    // below.
    for (const auto &conn : m_connections)
        conn->close();
    m_connections.clear();
    m_open = 0;
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

void BasicHttp::poll(int milliseconds)
{
    if (m_listener < 0)
        return;
    const auto now = Clock::now();
    const long long nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    long long timeout = std::max(0, milliseconds);
    // While the listener rests it is polled for no events, and the timeout is cut so that the wait
    // ends when the rest does.
    const bool listening = nowMs >= m_acceptPausedUntil;
    if (!listening)
        timeout = std::min(timeout, m_acceptPausedUntil - nowMs);
    std::vector<pollfd> fds;
    fds.reserve(m_connections.size() + 1);
    fds.push_back({m_listener, static_cast<short>(listening ? POLLIN : 0), 0});
    for (const auto &conn : m_connections) {
        // The cast drops fractions of a millisecond, so one is added: with 0.4 ms left the wait is
        // 1 ms rather than 0, which would make the loop spin until the deadline. An overdue
        // connection gives a wait of 0.
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(conn->deadline - now).count() + 1;
        timeout = std::min(timeout, std::max(0LL, left));
        // A connection in Writing does not ask for input, because nothing would read it and each
        // poll would return at once. One in Reading may also ask for POLLOUT, when an interim
        // answer is still to be sent.
        short events = 0;
        if (conn->state != HttpConnection::State::Writing)
            events |= POLLIN;
        if (!conn->out.empty())
            events |= POLLOUT;
        fds.push_back({conn->fd, events, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout));
    if (ready > 0) {
        // Only the connections polled: those accepted below wait for the
        // next poll.
        const size_t polled = fds.size() - 1;
        for (size_t i = 0; i < polled; ++i) {
            // fds holds the listener first, so entry i + 1 belongs to connection i. This holds
            // because nothing is added to or erased from m_connections during the loop.
            HttpConnection &conn = *m_connections[i];
            const short events = fds[i + 1].revents;
            if (events == 0 || conn.closed)
                continue;
            if (events & POLLNVAL) {
                closeConnection(conn);
                continue;
            }
            // Sending comes first and may close the connection or move it to Draining, so the
            // closed flag and the state are looked at again below.
            if (events & POLLOUT)
                flush(conn);
            if (conn.closed)
                continue;
            // A connection still in Writing asked for no input, so reaching this with it means a
            // hang-up or an error, and it is closed.
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                if (conn.state == HttpConnection::State::Reading)
                    receive(conn);
                else if (conn.state == HttpConnection::State::Draining)
                    drain(conn);
                else
                    closeConnection(conn);
            }
        }
        if (fds.front().revents & POLLIN)
            accept();
    }
    // The time is taken anew because waiting and handlers have used some. Deadlines are tested
    // after reading, so a request completed in this pass is not timed out.
    const auto later = Clock::now();
    for (const auto &conn : m_connections)
        if (!conn->closed && later >= conn->deadline)
            expire(*conn);
    // Closed connections leave the list here, after the last use of references into it.
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [](const std::unique_ptr<HttpConnection> &c) { return c->closed; }),
                        m_connections.end());
}

void BasicHttp::accept()
{
    // At most 64 attempts in one poll, so a burst of newcomers does not keep the open connections
    // waiting.
    for (int i = 0; i < 64; ++i) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The call was interrupted, or the peer gave up before it was accepted; the next in
            // the queue may be fine.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Closing a connection frees a descriptor, so accepting is tried again. Only when none
            // can be closed does the listener rest.
            if ((errno == EMFILE || errno == ENFILE) && evictOne())
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Nothing to give way: the listener rests, or the loop would
                // spin on it.
                m_acceptPausedUntil =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count()
                    + kAcceptPauseMs;
            }
            return;
        }
        // The newcomer is let in and an older connection gives way. m_open is compared rather than
        // the size of the list, which may still hold closed entries.
        if (m_open >= kMaxConnections)
            evictOne();
        auto conn = std::make_unique<HttpConnection>();
        conn->fd = fd;
        conn->serial = ++m_accepted;
        conn->deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
        m_connections.push_back(std::move(conn));
        ++m_open;
    }
}

bool BasicHttp::evictOne()
{
    // Those done with their request first, then those still sending it,
    // the oldest of each first.
    HttpConnection *victim = nullptr;
    // A lower rank goes first, so a connection whose answer is being sent is given up only when no
    // other kind is open.
    auto rank = [](const HttpConnection &c) {
        return c.state == HttpConnection::State::Draining ? 0 : c.state == HttpConnection::State::Reading ? 1 : 2;
    };
    for (const auto &conn : m_connections) {
        if (conn->closed)
            continue;
        if (!victim || rank(*conn) < rank(*victim) || (rank(*conn) == rank(*victim) && conn->serial < victim->serial))
            victim = conn.get();
    }
    if (!victim)
        return false;
    closeConnection(*victim);
    return true;
}

// Counts a connection down just once, however often it is called. The object itself lives on until
// poll erases it, so callers may still read its closed flag.
void BasicHttp::closeConnection(HttpConnection &conn)
{
    if (conn.closed)
        return;
    conn.close();
    --m_open;
}

void BasicHttp::receive(HttpConnection &conn)
{
    const ReadEnd end = readAvailable(conn.fd, [&conn](const char *data, size_t size) {
        conn.in.append(data, size);
        conn.received += static_cast<long long>(size);
        return true;
    });
    if (end == ReadEnd::Failed) {
        closeConnection(conn);
        return;
    }
    // A peer may finish sending and still wait for its answer, so what has arrived is parsed even
    // after its last byte.
    conn.peerDone = end == ReadEnd::PeerDone;
    advance(conn);
    // Tries to send at once rather than waiting for the next poll; what does not fit goes out on
    // POLLOUT.
    if (!conn.closed && !conn.out.empty())
        flush(conn);
}

// Called after each read and picks up where the last call stopped: the head is parsed once, then
// the body grows until it is complete. An unfinished request is dropped when the peer is done,
// since the rest cannot come.
void BasicHttp::advance(HttpConnection &conn)
{
    if (!conn.headRead) {
        // Empty lines before a request line are passed over.
        const size_t start = conn.in.find_first_not_of("\r\n");
        conn.in.erase(0, start == std::string::npos ? conn.in.size() : start);
        const size_t length = headLength(conn.in);
        // The limit applies to a finished head and to one still growing, so a peer that never
        // sends the empty line cannot fill memory.
        if (length == std::string::npos || static_cast<long long>(length) > kMaxHeadBytes) {
            if (length != std::string::npos || static_cast<long long>(conn.in.size()) > kMaxHeadBytes)
                reply(conn, 431, "Request Header Fields Too Large");
            else if (conn.peerDone)
                closeConnection(conn);
            return;
        }
        bool expectContinue = false;
        const Status status = parseHead(conn, conn.in.substr(0, length), &expectContinue);
        conn.in.erase(0, length);
        if (status.code != 0) {
            reply(conn, status.code, status.reason);
            return;
        }
        conn.headRead = true;
        // A declared body above the limit is refused before any of it is
        // read.
        if (!conn.chunked && conn.contentLength > kMaxBodyBytes) {
            reply(conn, 413, "Payload Too Large");
            return;
        }
        // The interim answer goes into out while the state stays Reading; flush sends it without
        // ending the exchange, and the final answer is appended after it.
        if (expectContinue)
            conn.out += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    if (conn.chunked) {
        Status failure;
        switch (readChunks(conn, &failure)) {
        case Progress::Failed:
            reply(conn, failure.code, failure.reason);
            return;
        case Progress::Incomplete:
            if (conn.peerDone)
                closeConnection(conn);
            return;
        case Progress::Complete:
            break;
        }
    } else {
        // The body never exceeds the declared length, so the subtraction cannot wrap. With length
        // 10, 6 bytes held and 7 arrived, 4 are taken and 3 stay behind.
        const size_t take = std::min(static_cast<size_t>(conn.contentLength) - conn.body.size(), conn.in.size());
        conn.body.append(conn.in, 0, take);
        conn.in.erase(0, take);
        if (static_cast<long long>(conn.body.size()) < conn.contentLength) {
            if (conn.peerDone)
                closeConnection(conn);
            return;
        }
    }
    answerRequest(conn);
}

void BasicHttp::answerRequest(HttpConnection &conn)
{
    // Bytes after the request are discarded: the answers announce a close, so there is no second
    // request on a connection.
    conn.in.clear();
    if (conn.method == "OPTIONS") {
        // OPTIONS is answered for any path, before the route lookup. corsHeaders ends without a
        // line end, so one is added here.
        conn.out += std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n") + corsHeaders() + "\r\nConnection: close\r\n\r\n";
        startWriting(conn);
        return;
    }
    Handler handler;
    {
        // The handler is copied under the lock and run after it is released, so a slow handler
        // does not block the table and one that calls addHandler does not deadlock.
        std::lock_guard<std::mutex> lock(g_routesMutex);
        const auto it = routes().find(conn.path);
        if (it != routes().end())
            handler = it->second;
    }
    if (!handler) {
        reply(conn, 404, "handler not found");
        return;
    }
    // The methods the cross-origin answer names.
    if (conn.method != "GET" && conn.method != "POST" && conn.method != "PUT") {
        reply(conn, 405, "Method Not Allowed", "Allow: GET, POST, PUT, OPTIONS\r\n");
        return;
    }
    // A handler answers by appending to out. The size is compared, rather than testing for empty,
    // because an interim answer may still be waiting there.
    const size_t before = conn.out.size();
    // Runs on the polling thread, so the other connections wait until the handler returns.
    handler(&conn, conn.query, conn.body);
    if (conn.out.size() == before)
        sendStatus(conn, 500, "Internal Server Error");
    startWriting(conn);
}

void BasicHttp::startWriting(HttpConnection &conn)
{
    // The answer gets a time limit of its own, whatever the request has used up.
    conn.state = HttpConnection::State::Writing;
    conn.deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
}

void BasicHttp::flush(HttpConnection &conn)
{
    while (!conn.out.empty()) {
        // May send only a part; the rest stays in out until the socket takes more. MSG_NOSIGNAL
        // turns a broken connection into an error return instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(conn.fd, conn.out.data(), conn.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            conn.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeConnection(conn);
        return;
    }
    // In Reading only an interim answer went out, and the body is still to come, so the sending
    // side must stay open.
    if (conn.state != HttpConnection::State::Writing)
        return;
    // The answer is out: the peer learns that nothing more comes, and what
    // it still sends is read for a short while, so that the answer is not
    // lost to a reset.
    ::shutdown(conn.fd, SHUT_WR);
    // The peer has already sent its last byte, so there is nothing left to drain.
    if (conn.peerDone) {
        closeConnection(conn);
        return;
    }
    conn.state = HttpConnection::State::Draining;
    conn.deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
}

void BasicHttp::drain(HttpConnection &conn)
{
    // Until the peer is done or gone, or has sent too much.
    const ReadEnd end = readAvailable(conn.fd, [&conn](const char *, size_t size) {
        conn.drained += static_cast<long long>(size);
        return conn.drained <= kMaxDrainBytes;
    });
    // Later also covers the limit for one poll, so a peer with more to send is read again next
    // time, until kMaxDrainBytes or the deadline ends it.
    if (end != ReadEnd::Later)
        closeConnection(conn);
}

void BasicHttp::expire(HttpConnection &conn)
{
    if (conn.state != HttpConnection::State::Reading) {
        closeConnection(conn);
        return;
    }
    // A peer that sent nothing is let go in silence; one that was cut
    // short in its request is told why.
    if (conn.received == 0) {
        closeConnection(conn);
        return;
    }
    conn.out.clear();
    // Moves the connection to Writing with a fresh deadline, so the answer has time to go out if
    // the flush below cannot send it all.
    reply(conn, 408, "Request Timeout");
    flush(conn);
}

void BasicHttp::addHandler(const std::string &path, Handler handler)
{
    std::lock_guard<std::mutex> lock(g_routesMutex);
    // emplace keeps an existing entry: the first handler for a path stays, and adding the same
    // route again has no effect.
    routes().emplace(path, std::move(handler));
}

const char *BasicHttp::corsHeaders()
{
    return "Access-Control-Allow-Origin:*\r\n"
           "Access-Control-Allow-Headers:x-requested-with,content-type\r\n"
           "Access-Control-Allow-Methods:GET,POST,PUT,POST";
}

void BasicHttp::sendStatus(HttpConnection &conn, int status, const char *reason, const char *extraHeaders)
{
    // The reason and extra fields must fit into this buffer with the fixed text, since snprintf
    // would cut off the closing empty line. Each extra field must bring its own line end, as the
    // Allow field of the 405 answer does.
    char head[512];
    std::snprintf(head, sizeof head,
                  "HTTP/1.1 %d %s\r\nConnection: close\r\nAccess-Control-Allow-Origin:*\r\n%sContent-Length: 0\r\n\r\n",
                  status, reason, extraHeaders ? extraHeaders : "");
    conn.out += head;
}

void BasicHttp::reply(HttpConnection &conn, int status, const char *reason, const char *extraHeaders)
{
    sendStatus(conn, status, reason, extraHeaders);
    startWriting(conn);
}

// Only appends the answer; when called from a handler, answerRequest starts the writing once the
// handler has returned. The length is counted in bytes of body.
void BasicHttp::sendResponse(HttpConnection *conn, const std::string &body, const char *contentType)
{
    std::ostringstream out;
    out << "HTTP/1.1 200 OK\r\n"
        << "Connection: close\r\n"
        << "Access-Control-Allow-Origin:*\r\n"
        << "Access-Control-Allow-Headers:x-requested-with,content-type\r\n"
        << "Access-Control-Allow-Methods:GET,POST,PUT,POST\r\n"
        << "Content-Type: " << contentType << "\r\n"
        << "Content-Length: " << body.size() << "\r\n"
        << "\r\n"
        << body;
    conn->out += out.str();
}

ClientHttpServer::ClientHttpServer() : m_http(new BasicHttp) {}

ClientHttpServer::~ClientHttpServer()
{
    {
        // The thread is detached and cannot be joined, so the wait on m_running takes the place of
        // a join. m_http may be deleted only after that, because the thread polls it until then.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_running) {
            m_stopRequested = true;
            m_condition.notify_all();
            m_condition.wait(lock, [this] { return !m_running; });
        }
    }
    delete m_http;
}

std::vector<unsigned> ClientHttpServer::portList()
{
    std::vector<unsigned> ports;
    // The variable replaces the built-in list if it holds at least one usable port:
    // "9000,abc,70000" gives just 9000, while "abc" alone falls back to the list below. The order
    // is the order of trying.
    if (const char *env = std::getenv("TALLMARK_HTTP_PORTS"); env && *env) {
        std::stringstream list(env);
        std::string item;
        while (std::getline(list, item, ','))
            if (const unsigned long p = std::strtoul(item.c_str(), nullptr, 10); p > 0 && p < 65536)
                ports.push_back(static_cast<unsigned>(p));
    }
    if (ports.empty())
        ports = {8980, 2380, 3280, 2480, 4280};
    return ports;
}

std::string ClientHttpServer::clientInfoJson()
{
    return R"({"success":true,"msg":"success","result":{"product_name":"zaruzuzozadozu","version":"1.2.3"}})";
}

bool ClientHttpServer::start()
{
    // Held while the thread is created; the thread can report only once the wait below releases
    // the lock, so its signal is not missed.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_running)
        return false;
    m_bound = false;
    m_started = false;
    m_stopRequested = false;
    m_running = true;
    std::thread([this] { run(); }).detach();
    // m_started is set whether or not a port was found, so the wait ends in both cases and m_bound
    // then tells the outcome.
    m_condition.wait(lock, [this] { return m_started; });
    return m_bound;
}

unsigned ClientHttpServer::port() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bound ? m_port : 0;
}

void ClientHttpServer::run()
{
    bool bound = false;
    unsigned port = 0;
    for (unsigned candidate : portList()) {
        m_http->setPort(candidate);
        if (m_http->start()) {
            // Added after the port is bound but before the first poll; a client that connects in
            // between waits in the listen queue and finds the route.
            BasicHttp::addHandler(kRoute, [](HttpConnection *conn, const std::string &, const std::string &) {
                BasicHttp::sendResponse(conn, clientInfoJson(), "application/json");
            });
            bound = true;
            port = candidate;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bound = bound;
        m_port = port;
        m_started = true;
    }
    m_condition.notify_all();
    if (bound) {
        for (;;) {
            {
                // The lock covers only the look at the flag and not the poll, so port() and the
                // destructor are not held up by it. A stop request is noticed after the current
                // poll returns.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopRequested)
                    break;
            }
            m_http->poll(kPollMs);
        }
        // Must come before m_running is cleared, after which the owner is free to delete m_http.
        m_http->stop();
    }
    // Notified under the lock: the owner may be destroyed right after.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_condition.notify_all();
}
