#pragma once

// A file the program keeps beside its data (a batch's records: the import's
// record, the list of kept images) that is there and cannot be read as one:
// for the tests of what the program does then.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tallmark::test {

enum class Unreadable { BeyondItsBound, Pipe, LinkToDevZero, LinkToNowhere, Folder, NoRightToRead, Empty };

// Every kind, in a fixed order, and its name for a test's trace.
QList<Unreadable> everyUnreadable();
const char *nameOf(Unreadable kind);

// Puts a thing of that kind at path in place of what is there: a sparse
// file of bound + 1 bytes, a named pipe, a link to /dev/zero, a link to a
// file that is not there, a folder, the bytes given without the right to
// read them (mode 000), an empty file.
// False, with why, when it could not be made.
bool makeUnreadable(const QString &path, Unreadable kind, qint64 bound, const QByteArray &bytes,
                    QString *why = nullptr);
// Puts the bytes back at path as a plain file its user may read, whatever
// is there.
bool putBack(const QString &path, const QByteArray &bytes);

// While it lives, the calling thread reads files as a user without the
// right to pass file permissions by: for root, its file-system user is
// another one (nobody) on this thread only, which takes those capabilities
// from it; any other user is as he is. ok() is false when that could not
// be set.
class WithoutRightsToPassBy
{
public:
    WithoutRightsToPassBy();
    ~WithoutRightsToPassBy();
    WithoutRightsToPassBy(const WithoutRightsToPassBy &) = delete;
    WithoutRightsToPassBy &operator=(const WithoutRightsToPassBy &) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok = true;
    bool m_changed = false;
};

// The program (and its arguments) to start a program with so that it has no
// right to pass file permissions by: setpriv without those capabilities for
// root, nothing for any other user.
QStringList launcherWithoutRightsToPassBy();
// Whether a program started with that launcher may read the file at path
// all the same (where setpriv cannot take the capabilities away).
bool readableThrough(const QStringList &launcher, const QString &path);

} // namespace tallmark::test
