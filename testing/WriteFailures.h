#pragma once

// Writes that fail as they fail on a full disk, without a full disk (no
// mount, no root): for the tests of what the program does then.

#include <QString>

#include <sys/resource.h>

#include <csignal>

namespace tallmark::test {

// While it lives, no file of this process grows beyond `bytes`: a write past
// that fails (EFBIG, "File too large") as a write to a full disk fails
// (ENOSPC), the bytes before it written. It is the process's soft file-size
// limit (RLIMIT_FSIZE), with SIGXFSZ ignored, so that the write fails
// instead of ending the process; both are put back at its end. Every thread
// of the process is held to it: keep it around the writes under test only.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    // False where the limit could not be set.
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
    struct rlimit m_old = {};
    struct sigaction m_oldAction = {};
};

// SQLite's writes to the files under a folder fail as on a full disk
// (SQLITE_FULL: "database or disk is full") while the folder is marked
// full. Works through a file-system layer of SQLite's that every connection
// of the process opened after install() uses (the Qt driver's included):
// install it before the databases are opened.
class SqliteDiskFull
{
public:
    // Puts the layer in place (once per process); false when SQLite refused it.
    static bool install();
    // Writes to files under folder fail from now on (one folder at a time).
    static void fill(const QString &folder);
    // Writes to one database file fail from now on, and to the files SQLite
    // keeps beside it (its log and journal), while the other files of its
    // disk take theirs: a full disk on which one file still has room. In
    // place of a folder filled before.
    static void fillDatabase(const QString &path);
    // Writes succeed again.
    static void free();
    // Writes refused since the process started.
    static int refusedWrites();
};

} // namespace tallmark::test
