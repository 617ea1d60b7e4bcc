#pragma once

#include <QSharedMemory>
#include <QString>

// One updater per program file: a system semaphore keyed by the program's
// path guards a one-byte shared memory keyed by the path + "KorvaneSysObj".
// A segment left by a killed updater (System V memory outlives its process)
// is cleared first, so it never blocks a later start.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &programPath);
    bool isFirst() const { return m_first; }

private:
    QSharedMemory m_memory;
    bool m_first = false;
};
