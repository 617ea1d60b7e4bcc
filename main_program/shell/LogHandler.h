#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The run's log: one record per message, appended under one process-wide
// mutex to "korvanelog_" + start time ("_" + login id once known) + ".log" in
// the data folder. Every record is masked for passwords and signatures.
namespace korvanelog {

// The start time of this run; taken once, first thing in main.
void setStartTime(const QDateTime &start);
QDateTime startTime();

// The folder the log files go to (the per-user data folder by default).
void setLogFolder(const QString &folder);
QString logFolder();

// The current log file: start time and, once logged in, the login id.
QString currentLogPath();

// The record text of one message, as written ("[time] level position message \r\n").
QString formatRecord(QtMsgType type, const char *file, int line, const QString &message, const QDateTime &when);

} // namespace korvanelog

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
