#pragma once

// The updater as a user meets it: the real Ravelin program as a child
// process, on a temporary program folder whose Application.ini points at the
// stand-in server, beside a tiny stand-in Korvane that leaves a marker when
// it starts. Packages are built and signed with a key pair made for the test.

#include "AccountRoutes.h"
#include "ArchiveWriter.h"
#include "ExamRoutes.h"
#include "PackageTool.h"
#include "StandInServer.h"

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Texts in failure messages, readable.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace updatertest {

// The request-signing key the tests give the server and Application.ini.
constexpr const char *kSignKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

struct FileState
{
    QByteArray bytes;
    quint32 mode = 0;
    bool operator==(const FileState &o) const { return bytes == o.bytes && mode == o.mode; }
};
inline void PrintTo(const FileState &s, std::ostream *os)
{
    *os << s.bytes.size() << " bytes, mode " << std::oct << s.mode << std::dec;
}

// Relative path -> contents and mode of everything in a folder ("/" ends a
// folder's path), Application.ini left out.
using Snapshot = QMap<QString, FileState>;

struct RavelinRun
{
    bool finished = false;  // ended before the deadline
    bool crashed = false;
    int exitCode = -1;
    QStringList boxes;      // "title|text" of each message box, in order
    QStringList buttons;    // the buttons of each box, "|" between them
    QStringList labels;     // the window's state texts, in order
    QByteArray out;
    QByteArray err;
};

class UpdateFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Application.ini of the program folder.
    void writeIni(const QString &version, const QMap<QString, QString> &extra = {});
    QString installedVersion() const;

    // The installed program: the stand-in Korvane (runs), a library, a tool
    // and a text, with their modes.
    void installOldProgram();
    // The entries of the next version: each old file with new contents (the
    // Korvane still runs), the tool still executable, and a new folder with
    // a new file.
    QVector<Lib7z::NewEntry> newProgramEntries(const QString &version) const;
    // Puts a package and its signature (made with privatePem, the test's own
    // key when empty) where the version reply names them.
    void publishPackage(const QString &version, const QVector<Lib7z::NewEntry> &entries,
                        Lib7z::Compression compression = Lib7z::Compression::Lzma2,
                        const QByteArray &privatePem = QByteArray());
    QString packageUrl(const QString &version) const;
    QString storedPackage(const QString &version) const;
    QString packageInFolder(const QString &version) const;

    // Runs the updater to its end (or the deadline) and collects its output.
    RavelinRun runRavelin(const QStringList &args, const QProcessEnvironment &env, int deadlineMs = 60000);
    // Starts the updater; the caller waits on it.
    QProcess *startRavelin(const QStringList &args, const QProcessEnvironment &env);
    static RavelinRun collect(QProcess &process, bool finished);
    QProcessEnvironment env() const;
    // Starts the stand-in Korvane from the program folder, kept running.
    QProcess *holdKorvane();
    // Starts the stand-in as the program folder's program of this name
    // (copied there when missing), kept running: its file is busy.
    QProcess *holdProgram(const QString &name);
    // Waits until the process has printed text; everything it printed is
    // gathered in out.
    static bool waitForOutput(QProcess *process, const QByteArray &text, QByteArray &out, int deadlineMs = 30000);
    int markerCount() const;

    Snapshot snapshot() const;

    QTemporaryDir scratch;
    QString programDir;
    QString binDir;     // the copy of the updater the tests run
    QString ravelin;
    QString marker;
    ravelin::package::KeyPair keys;
    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<standin::AccountRoutes> accounts;
    std::unique_ptr<standin::ExamRoutes> storage;
    QList<QProcess *> children;
};

Snapshot snapshotOf(const QString &folder);
// The paths whose contents or mode differ, for failure messages.
std::string differences(const Snapshot &a, const Snapshot &b);

// What a run printed, for failure messages.
std::string describe(const RavelinRun &run);

} // namespace updatertest
