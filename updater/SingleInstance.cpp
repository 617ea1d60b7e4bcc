#include "SingleInstance.h"

#include <QSystemSemaphore>

SingleInstance::SingleInstance(const QString &programPath)
{
    QSystemSemaphore guard(programPath, 1, QSystemSemaphore::Open);
    guard.acquire();
    const QString key = programPath + QStringLiteral("KorvaneSysObj");
    {
        // Attaching and detaching removes a segment no process holds any more.
        QSharedMemory stale(key);
        if (stale.attach())
            stale.detach();
    }
    m_memory.setKey(key);
    m_first = m_memory.create(1, QSharedMemory::ReadWrite);
    guard.release();
}
