#include "Daemon.h"

#include <QJsonArray>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvrith {
namespace {

namespace wire = platform::pipewire;

enum Method : int32_t {
    CLIENT_REG = 1,
    IMG_READY = 3,
    STOPED = 4,
    SETTING_FINISHED = 5,
    SCANNER_LIST = 6,
    DEFAULT_SCANNER = 8,
    SET_DEFAULT_SCANNER = 9,
    SHOW_SETTING = 10,
    SET_SAVE_PATH = 11,
    GET_CURRENT_STATE = 13,
    STOP = 15,
    SCAN = 16,
    GET_OPTIONS = 20,
    SET_OPTIONS = 21,
};

using Clock = std::chrono::steady_clock;

// How long an accepted connection may stay silent before it is dropped, and
// how many may wait at once (the oldest silent one goes first).
constexpr auto kHalfOpenLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxWaiting = 64;

// A client opens the first socket, then the second at once. When a
// connection comes on the second, its partner on the first is among the
// newest taken before it or among the next ones its queue still holds (the
// queue is as long as the listen backlog): those are kept for it while
// silent ones make room.
constexpr int kGuardedBefore = 8;
constexpr int kGuardedAfter = 17;

struct Waiting
{
    int fd;
    Clock::time_point since;
    bool guarded = false;
};

void closeAll(std::vector<Waiting> &list)
{
    for (const Waiting &w : list)
        ::close(w.fd);
    list.clear();
}

// What a waiting connection holds: 1 bytes to read, 0 closed by its peer,
// -1 nothing yet.
int peek(int fd)
{
    unsigned char b;
    const ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return 1;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return 0;
    return -1;
}

void log(const std::string &line)
{
    std::fprintf(stderr, "tolvrith: %s\n", line.c_str());
}

} // namespace

Daemon::Daemon(std::string connection, std::unique_ptr<ScanBackend> backend, QJsonObject script)
    : connection_(std::move(connection))
    , backend_(std::move(backend))
    , script_(std::move(script))
{
    const auto scanners = backend_->scanners();
    if (!scanners.empty())
        scanner_ = scanners.front();
}

Daemon::~Daemon()
{
    stopScan_ = true;
    if (scanThread_.joinable())
        scanThread_.join();
    if (settingThread_.joinable())
        settingThread_.join();
    for (int fd : {readFd_, writeFd_, outListen_, inListen_})
        if (fd >= 0)
            ::close(fd);
}

bool Daemon::scriptHas(const char *key, int32_t method) const
{
    // Only whole numbers name a method: an absent key, or anything else
    // scripted under it, matches no request (a request's method id may be
    // any number the peer sends).
    const auto names = [method](const QJsonValue &v) {
        return v.isDouble() && v.toDouble() == double(v.toInt()) && v.toInt() == method;
    };
    const QJsonValue v = script_.value(QLatin1String(key));
    if (v.isArray()) {
        for (const QJsonValue &m : v.toArray())
            if (names(m))
                return true;
        return false;
    }
    return names(v);
}

int Daemon::scriptDelay(int32_t method) const
{
    return script_.value(QStringLiteral("delayMs")).toObject().value(QString::number(method)).toInt(0);
}

int Daemon::run()
{
    const std::string base = "//./pipe/" + connection_;
    const std::string outPath = wire::pipePath(base + "client_server");
    const std::string inPath = wire::pipePath(base + "server_client");
    if (outPath.empty() || inPath.empty()) {
        log("bad connection name or no private pipe folder");
        return 2;
    }
    const int createDelay = script_.value(QStringLiteral("createDelayMs")).toInt(0);
    if (createDelay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(createDelay));
    outListen_ = wire::listenPipe(outPath);
    inListen_ = wire::listenPipe(inPath);
    if (outListen_ < 0 || inListen_ < 0) {
        log("cannot create the pipes");
        return 2;
    }
    const int idleMs = script_.value(QStringLiteral("idleExitMs")).toInt(30000);
    // The client first opens and closes both pipes to see that they exist,
    // then connects for real; a connection that ends before registering is
    // such a probe, and the next one is waited for.
    int result = 1;
    for (;;) {
        if (!acceptClient(idleMs))
            break;
        const bool registered = serveConnection();
        stopScan_ = true;
        if (scanThread_.joinable())
            scanThread_.join();
        {
            std::lock_guard<std::mutex> lock(writeMutex_);
            wire::shutdownAndClose(writeFd_);
            writeFd_ = -1;
        }
        ::close(readFd_);
        readFd_ = -1;
        if (registered) {
            result = 0; // the client is gone: so is its daemon
            break;
        }
    }
    ::unlink(outPath.c_str());
    ::unlink(inPath.c_str());
    return result;
}

bool Daemon::acceptClient(int idleMs)
{
    // Both listening sockets and every accepted connection are watched at
    // once, so that connections that never speak (a probe, or a storm of
    // them) hold nobody up: the client is the connection on the first
    // socket that sends its first request, and its pair is the newest live
    // connection on the second, which it opened just before.
    std::vector<Waiting> outs, ins;
    Clock::time_point lastConnect = Clock::now();
    int talking = -1; // an out connection that has sent, waiting for its pair
    int guardNext = 0; // out connections still to be kept for a waiting in
    const auto expire = [](std::vector<Waiting> &list, Clock::time_point now) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [now](const Waiting &w) {
                                      if (now - w.since < kHalfOpenLimit)
                                          return false;
                                      ::close(w.fd);
                                      return true;
                                  }),
                   list.end());
    };
    const auto take = [&](int listenFd, std::vector<Waiting> &list) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        lastConnect = Clock::now();
        if (list.size() >= kMaxWaiting) {
            auto oldest = std::find_if(list.begin(), list.end(),
                                       [talking](const Waiting &w) { return w.fd != talking && !w.guarded; });
            if (oldest == list.end())
                oldest = std::find_if(list.begin(), list.end(), [talking](const Waiting &w) { return w.fd != talking; });
            if (oldest != list.end()) {
                ::close(oldest->fd);
                list.erase(oldest);
            }
        }
        Waiting w{fd, lastConnect};
        if (&list == &outs && guardNext > 0) {
            w.guarded = true;
            --guardNext;
        }
        list.push_back(w);
        if (&list == &ins) {
            int before = kGuardedBefore;
            for (auto it = outs.rbegin(); it != outs.rend() && before > 0; ++it, --before)
                it->guarded = true;
            guardNext = kGuardedAfter;
        }
    };
    for (;;) {
        const Clock::time_point now = Clock::now();
        expire(ins, now);
        if (ins.empty()) { // no client half way: nothing is kept for one
            guardNext = 0;
            for (Waiting &w : outs)
                w.guarded = false;
        }
        if (talking >= 0 && std::none_of(outs.begin(), outs.end(), [talking](const Waiting &w) { return w.fd == talking; }))
            talking = -1;
        expire(outs, now);
        if (talking >= 0 && std::none_of(outs.begin(), outs.end(), [talking](const Waiting &w) { return w.fd == talking; }))
            talking = -1;
        if (talking >= 0 && !ins.empty()) {
            readFd_ = talking;
            writeFd_ = ins.back().fd;
            ins.pop_back();
            outs.erase(std::remove_if(outs.begin(), outs.end(), [this](const Waiting &w) { return w.fd == readFd_; }),
                       outs.end());
            closeAll(outs);
            closeAll(ins);
            return true;
        }
        int waitMs = 0;
        if (outs.empty() && ins.empty()) {
            const auto idle = std::chrono::milliseconds(idleMs) - (now - lastConnect);
            if (idle <= Clock::duration::zero())
                return false;
            waitMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(idle).count()) + 1;
        } else {
            Clock::time_point first = Clock::time_point::max();
            for (const auto *list : {&outs, &ins})
                for (const Waiting &w : *list)
                    first = std::min(first, w.since);
            waitMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(first + kHalfOpenLimit - now).count()) + 1;
        }
        std::vector<pollfd> fds{{outListen_, POLLIN, 0}, {inListen_, POLLIN, 0}};
        for (const auto *list : {&outs, &ins})
            for (const Waiting &w : *list)
                if (w.fd != talking)
                    fds.push_back({w.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), std::max(waitMs, 1)) < 0 && errno != EINTR) {
            closeAll(outs);
            closeAll(ins);
            return false;
        }
        for (const pollfd &p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == outListen_) {
                take(outListen_, outs);
                continue;
            }
            if (p.fd == inListen_) {
                take(inListen_, ins);
                continue;
            }
            const bool isOut = std::any_of(outs.begin(), outs.end(), [&p](const Waiting &w) { return w.fd == p.fd; });
            std::vector<Waiting> &list = isOut ? outs : ins;
            const int state = peek(p.fd);
            if (state == 0) { // gone: a probe, or a peer that gave up
                ::close(p.fd);
                list.erase(std::remove_if(list.begin(), list.end(), [&p](const Waiting &w) { return w.fd == p.fd; }),
                           list.end());
            } else if (state > 0 && isOut && talking < 0) {
                talking = p.fd;
            }
        }
    }
}

bool Daemon::serveConnection()
{
    bool registered = false;
    connectionDead_ = false;
    for (;;) {
        unsigned char word[4];
        if (!wire::readExact(readFd_, word, 4))
            return registered;
        wire::Record record;
        if (!wire::readExact(readFd_, record.bytes.data(), record.bytes.size()))
            return registered;
        const int32_t kind = wire::getInt32(word);
        if (kind == wire::kResponse)
            continue; // the client's answer to one of our notices
        if (kind != wire::kRequest)
            return registered;
        const int32_t method = record.methodId();
        if (scriptHas("dropOn", method))
            return true;
        if (method == CLIENT_REG)
            registered = true;
        handleRequest(record);
        if (connectionDead_)
            return registered;
        if (method == CLIENT_REG) {
            for (const QJsonValue &r : script_.value(QStringLiteral("afterRegister")).toArray())
                sendScripted(r.toObject());
        }
    }
}

bool Daemon::writeLocked(int32_t kind, const wire::Record &record)
{
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (writeFd_ < 0)
        return false;
    if (!wire::writeMessage(writeFd_, kind, record)) {
        connectionDead_ = true;
        return false;
    }
    return true;
}

void Daemon::answer(const wire::Record &response)
{
    const int32_t method = response.methodId();
    if (scriptHas("silent", method))
        return;
    const int delay = scriptDelay(method);
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (scriptHas("badKindOn", method)) {
        wire::Record copy = response;
        writeLocked(13, copy);
        return;
    }
    if (scriptHas("shortRecordOn", method) || scriptHas("headerThenEofOn", method)) {
        std::lock_guard<std::mutex> lock(writeMutex_);
        unsigned char word[4];
        wire::putInt32(word, wire::kResponse);
        wire::writeAll(writeFd_, word, 4);
        if (scriptHas("shortRecordOn", method))
            wire::writeAll(writeFd_, response.bytes.data(), 100);
        ::shutdown(writeFd_, SHUT_WR);
        connectionDead_ = true;
        return;
    }
    if (script_.value(QStringLiteral("strayResponse")).toBool() && method == CLIENT_REG) {
        wire::Record stray = response;
        stray.setRequestId(77);
        writeLocked(wire::kResponse, stray);
    }
    writeLocked(wire::kResponse, response);
}

void Daemon::handleRequest(const wire::Record &request)
{
    wire::Record response;
    response.setRequestId(request.requestId());
    response.setMethodId(request.methodId());
    wire::PayloadWriter out(response.payload());
    wire::PayloadReader in(request.payload());
    bool settingDialog = false;
    bool scan = false;
    switch (request.methodId()) {
    case CLIENT_REG:
        out.addInts({2, static_cast<int32_t>(::getpid()), 0, 0});
        break;
    case SCANNER_LIST: {
        std::vector<std::string> names;
        const QJsonValue scripted = script_.value(QStringLiteral("scannerList"));
        if (scripted.isArray()) {
            for (const QJsonValue &n : scripted.toArray())
                names.push_back(n.toString().toStdString());
        } else {
            names = backend_->scanners();
        }
        out.addTextList(names);
        break;
    }
    case DEFAULT_SCANNER: {
        std::lock_guard<std::mutex> lock(stateMutex_);
        out.addText(scanner_);
        break;
    }
    case SET_DEFAULT_SCANNER: {
        std::lock_guard<std::mutex> lock(stateMutex_);
        scanner_ = in.nextText();
        break;
    }
    case SHOW_SETTING: {
        // A scripted answer (empty included) stands; otherwise the back-end's.
        const std::string message = script_.contains(QStringLiteral("showSetting"))
                                        ? script_.value(QStringLiteral("showSetting")).toString().toStdString()
                                        : backend_->settingsNotice();
        out.addText(message);
        settingDialog = message.empty();
        break;
    }
    case SET_SAVE_PATH: {
        std::lock_guard<std::mutex> lock(stateMutex_);
        saveFolder_ = in.nextText();
        break;
    }
    case GET_CURRENT_STATE:
        out.addInt(scanThread_.joinable() ? 5 : script_.value(QStringLiteral("state")).toInt(0));
        break;
    case STOP:
        stopScan_ = true;
        break;
    case GET_OPTIONS: {
        std::string name = in.nextText();
        if (name.empty()) {
            std::lock_guard<std::mutex> lock(stateMutex_);
            name = scanner_;
        }
        // Not while the device scans: its settings are read from the open device.
        out.addText(scanning_ ? std::string(R"({"error":"扫描仪正在扫描"})") : backend_->options(name));
        break;
    }
    case SET_OPTIONS: {
        const std::string name = in.nextText();
        const std::string choice = in.nextText();
        out.addText(backend_->setChoice(name, choice));
        break;
    }
    case SCAN:
        scan = true;
        break;
    default:
        break; // nothing to answer but the empty response
    }
    answer(response);
    if (settingDialog) {
        // Our "dialog" closes by itself after a moment.
        if (settingThread_.joinable())
            settingThread_.join();
        settingThread_ = std::thread([this, ms = script_.value(QStringLiteral("settingMs")).toInt(50)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            notify(SETTING_FINISHED);
        });
    }
    if (scan)
        startScan();
}

void Daemon::notify(int32_t method, const std::vector<std::string> &texts, const std::vector<int32_t> &ints,
                    bool zeroPayload)
{
    wire::Record request;
    request.setRequestId(nextRequestId_.fetch_add(1));
    request.setMethodId(method);
    if (!zeroPayload) {
        wire::PayloadWriter out(request.payload());
        for (int32_t v : ints)
            out.addInt(v);
        for (const std::string &t : texts)
            out.addText(t);
    }
    writeLocked(wire::kRequest, request);
}

void Daemon::sendScripted(const QJsonObject &r)
{
    const int32_t method = r.value(QStringLiteral("method")).toInt();
    if (r.value(QStringLiteral("zero")).toBool()) {
        notify(method, {}, {}, true);
        return;
    }
    wire::Record request;
    request.setRequestId(nextRequestId_.fetch_add(1));
    request.setMethodId(method);
    if (r.contains(QStringLiteral("sheet"))) {
        wire::PayloadWriter out(request.payload());
        out.addInt(r.value(QStringLiteral("sheet")).toInt());
        out.addText(r.value(QStringLiteral("path")).toString().toStdString());
        if (r.contains(QStringLiteral("count")))
            wire::putInt32(request.payload(), r.value(QStringLiteral("count")).toInt());
    }
    writeLocked(wire::kRequest, request);
}

void Daemon::startScan()
{
    if (scanThread_.joinable())
        scanThread_.join();
    stopScan_ = false;
    std::string folder, scanner;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        folder = saveFolder_;
        scanner = scanner_;
    }
    scanning_ = true;
    scanThread_ = std::thread([this, folder, scanner] {
        const std::string error = backend_->scan(
            scanner, folder, [this] { return stopScan_.load() || connectionDead_.load(); },
            [this](const ScanPage &p) { notify(IMG_READY, {p.path}, {p.sheetNo}); });
        // The end of the run names what went wrong, for the user.
        if (!error.empty())
            log("scan ended: " + error);
        scanning_ = false;
        notify(STOPED, error.empty() ? std::vector<std::string>{} : std::vector<std::string>{error});
    });
}

} // namespace tolvrith
