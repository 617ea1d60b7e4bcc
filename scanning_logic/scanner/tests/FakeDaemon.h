#pragma once

// The daemon's end of the two pipes, played by the test: it listens where the
// client looks, accepts its connections and reads and writes raw messages,
// every read bounded by a deadline.

#include "os/PipeWire.h"

#include <QString>

#include <string>

namespace pm::test {

class FakeDaemon
{
public:
    explicit FakeDaemon(const QString &baseName);
    ~FakeDaemon();

    // Accepts the client's connection on both pipes.
    bool accept(int ms = 5000);
    // Reads one message; false on time-out or end of file.
    bool read(int32_t *kind, platform::pipewire::Record *record, int ms = 5000);
    // True when the client closed its end within ms.
    bool sawEndOfFile(int ms = 5000);
    bool write(int32_t kind, const platform::pipewire::Record &record);
    bool writeRaw(const void *data, size_t n);
    void closeConnection();

    static platform::pipewire::Record record(int32_t requestId, int32_t methodId);

private:
    std::string outPath_;
    std::string inPath_;
    int outListen_ = -1;
    int inListen_ = -1;
    int readFd_ = -1;
    int writeFd_ = -1;
};

QString newConnectionName();

} // namespace pm::test
