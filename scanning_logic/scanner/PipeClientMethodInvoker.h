#pragma once

// The client end of the scan daemon's two pipes (local sockets): it waits for
// the daemon to create them, opens them, starts the remote-call machinery and
// registers. The inbound pipe ("server_client") is only read, the outbound
// one ("client_server") only written.

#include "PellmorExport.h"
#include "scanner/RemoteMethodInvoker.h"

#include <QString>

#include <functional>

namespace pm {

class PELLMOR_EXPORT PipeMethodInvokerBase : public IOProvider, public RemoteMethodInvoker
{
public:
    using RemoteMethodInvoker::RemoteMethodInvoker;
    bool readBytes(void *buffer, int count) override;
    bool writeBytes(const void *buffer, int count) override;
    virtual int readHandle() const = 0;
    virtual int writeHandle() const = 0;
};

class PELLMOR_EXPORT PipeClientMethodInvoker final : public PipeMethodInvokerBase
{
public:
    explicit PipeClientMethodInvoker(const QString &baseName, int32_t param1 = 0, int32_t param2 = 0);
    ~PipeClientMethodInvoker() override;

    int readHandle() const override { return readFd_; }
    int writeHandle() const override { return writeFd_; }

    // Tries up to `tries` times, about 500 ms apart, to open and close both
    // pipes; true once both opened.
    bool WaitForPipes(int tries = 200);
    bool ConnectToServer();
    // Registers and waits for the daemon's answer, at most timeoutMs.
    bool RegisterClient(int timeoutMs = 30000);

    QString outboundPath() const;
    QString inboundPath() const;

    // How the waits between tries pass; a plain sleep unless replaced (the
    // feeder's own thread ends its waits when the feeder goes). False ends
    // the wait for the pipes at once, as failed.
    std::function<bool(int ms)> pause;

protected:
    void interruptReads() override;

private:
    bool openPipe(const QString &path, int *fd);
    QString baseName_;
    int32_t param1_;
    int32_t param2_;
    int readFd_ = -1;
    int writeFd_ = -1;
};

} // namespace pm
