#include "LogCapture.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace tallmark::test {

namespace {
QMutex g_mutex;
QList<LogCapture::Line> g_lines;
bool g_verbose = false;

void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    {
        QMutexLocker lock(&g_mutex);
        g_lines.append({type, QString::fromUtf8(ctx.file), QString::fromUtf8(ctx.function), msg});
        if (g_lines.size() > 200000)
            g_lines.erase(g_lines.begin(), g_lines.begin() + 100000);
    }
    if (g_verbose || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", msg.toUtf8().constData());
    if (type == QtFatalMsg)
        std::abort();
}
} // namespace

void LogCapture::install()
{
    g_verbose = !qEnvironmentVariableIsEmpty("TALLMARK_TEST_VERBOSE");
    qInstallMessageHandler(handler);
}

LogCapture::LogCapture() { clear(); }
LogCapture::~LogCapture() = default;

QList<LogCapture::Line> LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

QStringList LogCapture::texts() const
{
    QStringList out;
    for (const Line &l : lines())
        out << l.text;
    return out;
}

bool LogCapture::contains(const QString &needle) const { return count(needle) > 0; }

int LogCapture::count(const QString &needle) const
{
    int n = 0;
    for (const Line &l : lines())
        if (l.text.contains(needle))
            ++n;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

} // namespace tallmark::test
