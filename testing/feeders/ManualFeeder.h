#pragma once

// A feeder driven by the test itself, for code that takes any image feeder:
// start and stop only record the call, the test emits imgReady for each
// image it wants delivered, and finish() ends the run with stoped.
//
// Header only (it carries no signals or slots of its own), so that tests of
// any library that links Pellmor can use it.

#include "batch/IFeeder.h"

#include <QString>

#include <atomic>

namespace tallmark::test {

class ManualFeeder : public pm::IFeeder
{
public:
    bool isRunning() override { return running; }
    void finish()
    {
        running = false;
        emit stoped();
    }
    std::atomic_bool running{false};
    std::atomic_int startRequests{0};
    std::atomic_int stopRequests{0};
    QString workDir;

public slots:
    void start() override
    {
        ++startRequests;
        running = true;
    }
    void stop() override { ++stopRequests; }
    void setWorkDir(QString dir) override { workDir = dir; }
    int type() override { return 2; }
};

} // namespace tallmark::test
