#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tallmark::test {

// Runs the stand-in platform server as a child process on a free loopback
// port, with its own data folder. Stopped when destroyed.
class ServerProcess
{
public:
    explicit ServerProcess(const QStringList &extraArgs = {});
    ~ServerProcess();

    // Starts it and waits (with a deadline) for the port it listens on.
    bool start(int deadlineMs = 30000);
    // Starts it without "--data", in the given working folder, to see
    // where the server keeps its files when it is given none.
    bool startWithoutDataFolder(const QString &workingFolder, int deadlineMs = 30000);
    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString dataDir() const { return m_data.path(); }
    QProcess &process() { return m_process; }

private:
    bool launch(const QStringList &args, int deadlineMs);

    QStringList m_args;
    QTemporaryDir m_data;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace tallmark::test
