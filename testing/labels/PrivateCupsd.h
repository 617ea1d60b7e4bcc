#pragma once

// A print service of the test's own: cupsd run in the foreground with its
// configuration, spool, state and listening socket in a temporary folder, so
// no system print service is needed or touched. Queues print through a
// back-end of ours that writes each job as it arrives (PDF from the program)
// into a folder, job-<id>.pdf. The daemon is stopped when the object goes.

#include <QList>
#include <QProcess>
#include <QSizeF>
#include <QString>
#include <QTemporaryDir>

namespace tallmark::test {

class PrivateCupsd
{
public:
    PrivateCupsd();
    ~PrivateCupsd();

    // Starts cupsd and points this process's print client at it. False (see
    // error()) when cupsd is not installed or does not answer.
    bool start();
    void stop();
    // Ends the daemon but leaves this process's print client pointed at its
    // socket: a print service that has gone away.
    void stopDaemon();

    // Adds a queue whose driver offers the paper sizes (width x height in mm);
    // its jobs land in outputFolder(name).
    bool addQueue(const QString &name, const QList<QSizeF> &sizesMm);
    // Stops (pauses) a queue: the print service then reports it stopped.
    bool pauseQueue(const QString &name);
    // Makes a queue refuse every job handed to it.
    bool rejectJobs(const QString &name);

    QString socketPath() const;
    QString outputFolder(const QString &queue) const;
    QString error() const { return m_error; }

private:
    bool adminRequest(const QString &queue, int operation, const QString &ppdPath, const QString &deviceUri);

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_error;
    QByteArray m_previousServer;
    bool m_hadServer = false;
};

} // namespace tallmark::test
