#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace tallmark::test {

ServerProcess::ServerProcess(const QStringList &extraArgs) : m_args(extraArgs) {}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // It ends on SIGTERM as on a user's Ctrl+C; in the sanitizer build
        // its leak check runs then, which takes a while on a loaded machine.
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool ServerProcess::start(int deadlineMs)
{
    return launch(QStringList{QStringLiteral("--data"), m_data.path()} + m_args, deadlineMs);
}

bool ServerProcess::startWithoutDataFolder(const QString &workingFolder, int deadlineMs)
{
    m_process.setWorkingDirectory(workingFolder);
    return launch(m_args, deadlineMs);
}

bool ServerProcess::launch(const QStringList &extra, int deadlineMs)
{
    const QStringList args = QStringList{QStringLiteral("--port"), QStringLiteral("0")} + extra;
    // Its output tells the port; what it says on its error output (a
    // failure, a sanitizer's report when no log file is set) is the test's.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-server"), args);
    if (!m_process.waitForStarted(deadlineMs))
        return false;
    static const QRegularExpression re(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(deadlineMs);
    QByteArray out;
    while (!deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            if (m_process.state() == QProcess::NotRunning)
                return false;
        out += m_process.readAllStandardOutput();
        const auto match = re.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            m_port = static_cast<quint16>(match.captured(1).toUInt());
            return m_port != 0;
        }
    }
    return false;
}

QString ServerProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

} // namespace tallmark::test
