#pragma once

// Runs the real Fenwell as a child process from a scratch program folder
// (with or without the uploader beside it), with its own runtime, temp and
// marker files, and the crasher test program as its client.

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include "ChildPrograms.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace fenwelltest {

inline const QString kCrasher = QStringLiteral(TALLMARK_BIN_DIR "/crasher");
inline const QString kRestartBox = QStringLiteral("MSGBOX 错误提示|程序崩溃,点击确定重新打开程序");
// The box of a crash whose dump could not be uploaded and waits for the next start.
inline const QString kRestartBoxDumpKept =
    QStringLiteral("MSGBOX 错误提示|程序崩溃,点击确定重新打开程序|崩溃报告未能上传,下次启动程序时将再次上传");

// Whether the file stored is the dump whole, as Fenwell read it before its
// upload: its console (all of it) tells the dump's size and SHA-256 in the
// line "dump <dumpPath>: <n> bytes, SHA-256 <hex>", and the stored file
// must have both. The dump itself is gone once stored.
::testing::AssertionResult storedWhole(const QString &storedPath, const QByteArray &console, const QString &dumpPath);

class FenwellHarness
{
public:
    enum Uploader { NoUploader, UploaderOnly, UploaderAndStore };
    // UploaderOnly: Ferrandel next to Fenwell (with nowhere to store: it
    // fails unless a test says where); UploaderAndStore: also the stand-in
    // server's object store for it.
    explicit FenwellHarness(Uploader uploader = UploaderOnly);
    ~FenwellHarness();

    bool valid() const { return m_valid; }
    QString scratch() const { return m_scratch.path(); }
    QString programDir() const { return m_scratch.path() + QStringLiteral("/program"); }
    QString runtimeDir() const { return m_scratch.path() + QStringLiteral("/rt"); }
    QString tempDir() const { return m_scratch.path() + QStringLiteral("/tmp"); }
    // Where Fenwell keeps the dumps it could not upload.
    QString pendingDir() const { return m_scratch.path() + QStringLiteral("/data/Fenwell/pending-dumps"); }
    QString markerFile() const { return m_scratch.path() + QStringLiteral("/marker"); }
    QString uploaderLog() const { return m_scratch.path() + QStringLiteral("/uploader-calls"); }
    QString pipeName() const { return m_pipe; }
    // The file that holds an object of the store, and the store's address.
    QString storedObject(const QString &name) const;
    QString storageUrl() const;
    QProcessEnvironment &environment() { return m_env; }

    // Writes "App/<key>" into the Application.ini beside Fenwell.
    bool setAppSetting(const QString &key, const QString &value);

    // Starts Fenwell; no arguments given: the harness's own pipe name.
    bool start(const QStringList &arguments = {QStringLiteral("-")});
    QProcess &fenwell() { return m_fenwell; }
    qint64 startedAtMs() const { return m_startedAtMs; }

    // Fenwell's console so far, line by line.
    QStringList lines();
    // Waits until a console line matches; its index, or -1 after the deadline.
    int waitForLine(const QRegularExpression &re, int deadlineMs = 15000, int from = 0);
    int waitForLine(const QString &exact, int deadlineMs = 15000, int from = 0);
    // Waits for Fenwell's end; false after the deadline.
    bool waitForExit(int deadlineMs);

    // Starts a crasher client of this Fenwell (program: the crasher or a copy).
    QProcess *startCrasher(const QString &kind, const QString &program = kCrasher);
    // A copy of the crasher under another name in the scratch folder.
    QString crasherCopy(const QString &name);
    // Lines "start <program name> <pid>" of the marker file.
    QStringList markerLines() const;

private:
    // Short names: the socket below it must fit a socket address (108 bytes).
    std::unique_ptr<tallmark::test::ServerProcess> m_store;
    QTemporaryDir m_scratch{QDir::tempPath() + QStringLiteral("/fw-XXXXXX")};
    bool m_valid = false;
    QString m_pipe;
    QProcessEnvironment m_env;
    QProcess m_fenwell;
    qint64 m_startedAtMs = 0;
    QByteArray m_out;
    std::vector<std::unique_ptr<QProcess>> m_crashers;
};

} // namespace fenwelltest
