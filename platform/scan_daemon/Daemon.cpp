#include "Daemon.h"

#include <QJsonArray>

#include <chrono>
#include <cstdio>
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

// Waits up to ms for a connection on a listening socket; -1 on time-out.
int acceptWithin(int listenFd, int ms)
{
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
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
    const QJsonValue v = script_.value(QLatin1String(key));
    if (v.isArray()) {
        for (const QJsonValue &m : v.toArray())
            if (m.toInt(-1) == method)
                return true;
        return false;
    }
    return v.toInt(-1) == method;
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
        readFd_ = acceptWithin(outListen_, idleMs);
        if (readFd_ < 0)
            break;
        writeFd_ = acceptWithin(inListen_, 5000);
        if (writeFd_ < 0) {
            ::close(readFd_);
            readFd_ = -1;
            continue;
        }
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
        const std::string message = script_.value(QStringLiteral("showSetting")).toString().toStdString();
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
