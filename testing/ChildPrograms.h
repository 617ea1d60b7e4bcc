#pragma once

// Helpers of the tests that run our programs as child processes, up to the
// run command (scripts/run) with everything it starts: their files, ports,
// lock holders and what is left of them.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <sys/types.h>

namespace tallmark::test {

// The bytes of a file; empty when it cannot be read.
QByteArray fileBytes(const QString &path);

// A loopback port that was free a moment ago.
quint16 freePort();

// The live process that holds a lock file (QLockFile); 0 when none.
pid_t lockHolder(const QString &lockPath);

// Live processes other than this one whose program lies in folder; none
// when the folder does not exist.
QList<pid_t> processesRunningFrom(const QString &folder);
// Live processes other than this one whose command line contains text.
QList<pid_t> processesWhoseCommandNames(const QByteArray &text);
// Kills (SIGKILL) what is left of a run in folder: every process other than
// this one whose program lies in it or whose command line names it.
void killProcessesOf(const QString &folder);

// The environment of the run command as a user starts it on this build, its
// run folder runFolder: offscreen, the start-up boxes answered on the
// console, two free ports for the program's own endpoints, no update
// offered, and nothing of this process's display, storage address or
// program folder.
QProcessEnvironment runCommandEnvironment(const QString &runFolder);
// Starts the run command (bash scripts/run) with env, its output and errors
// into the file console.
void startRunCommand(QProcess &run, const QProcessEnvironment &env, const QString &console);

} // namespace tallmark::test
