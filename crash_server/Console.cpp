/*
 * Writes whole lines under one process-wide lock, so threads cannot interleave them.
 */
#include "Console.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace fenwell {

void consoleLine(const QString &line)
{
    static QMutex mutex;
    // The newline joins the same buffer, so one write carries both.
    const QByteArray bytes = line.toUtf8() + '\n';
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace fenwell
