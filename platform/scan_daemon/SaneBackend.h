#pragma once

// Real scanners through SANE. Devices are discovered once, on a thread of
// their own, when the daemon starts; a scan opens the chosen device, prefers
// its document feeder, and reads frame after frame until the feeder is empty
// or the run is stopped. Each frame becomes one PNG page.

#include "ScanBackend.h"

#include <QJsonObject>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tolvrith {

class SaneBackend final : public ScanBackend
{
public:
    explicit SaneBackend(QJsonObject options);
    ~SaneBackend() override;
    std::vector<std::string> scanners() override;
    std::string scan(const std::string &scanner, const std::string &saveFolder,
                     const std::function<bool()> &stopRequested,
                     const std::function<void(const ScanPage &)> &pageReady) override;
    std::string options(const std::string &scanner) override;
    std::string setChoice(const std::string &scanner, const std::string &json) override;

private:
    bool waitForDevices();
    std::string deviceName(const std::string &scanner);
    QJsonObject choiceFor(const std::string &device);

    QJsonObject options_;
    std::thread discovery_;
    std::mutex mutex_;
    std::condition_variable discovered_;
    bool done_ = false;
    bool initialised_ = false;
    std::vector<std::string> devices_;
    std::map<std::string, QJsonObject> choices_; // by device, under mutex_
};

} // namespace tolvrith
