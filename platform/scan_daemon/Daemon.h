#pragma once

// Our scan daemon's end of the pipes. It creates the two sockets of its
// connection name, accepts the client's probe and then its real connection,
// answers every request (one response per request, same id and method), and
// sends its own notices: a page is ready, the scan run ended, the settings
// closed. Faults can be scripted for tests (delays, silence, a dropped
// connection, a bad kind word, a short record, a stray response).

#include "ScanBackend.h"

#include "os/PipeWire.h"

#include <QJsonObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tolvrith {

class Daemon
{
public:
    Daemon(std::string connection, std::unique_ptr<ScanBackend> backend, QJsonObject script);
    ~Daemon();
    // Serves until the registered client goes away or nobody connects in
    // time. Returns the exit code.
    int run();

private:
    // Waits for the client's pair of connections; false when nobody
    // connected for idleMs.
    bool acceptClient(int idleMs);
    bool serveConnection(); // true when a client registered during it
    void handleRequest(const platform::pipewire::Record &request);
    void answer(const platform::pipewire::Record &response);
    void notify(int32_t method, const std::vector<std::string> &texts = {}, const std::vector<int32_t> &ints = {},
                bool zeroPayload = false);
    void sendScripted(const QJsonObject &request);
    void startScan();
    void endScan();
    bool writeLocked(int32_t kind, const platform::pipewire::Record &record);
    bool scriptHas(const char *key, int32_t method) const;
    int scriptDelay(int32_t method) const;

    std::string connection_;
    std::unique_ptr<ScanBackend> backend_;
    QJsonObject script_;
    int outListen_ = -1; // client -> daemon
    int inListen_ = -1;  // daemon -> client
    int readFd_ = -1;
    int writeFd_ = -1;
    std::mutex writeMutex_;
    std::atomic<int32_t> nextRequestId_{1};
    std::atomic<bool> stopScan_{false};
    std::atomic<bool> connectionDead_{false};
    std::atomic<bool> scanning_{false}; // a scan run is going
    std::thread scanThread_;
    std::thread settingThread_;
    std::string saveFolder_;
    std::string scanner_;
    std::mutex stateMutex_;
};

} // namespace tolvrith
