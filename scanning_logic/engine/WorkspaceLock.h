#pragma once

#include "PellmorExport.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace pm {

// The program that holds a workspace, as its lock file says.
struct PELLMOR_EXPORT WorkspaceHolder
{
    qint64 pid = 0;
    QString program; // the file name of its executable
    QString host;
    QDateTime since;
    bool isKnown() const { return pid > 0; }
    // "tallmark-road (process 1234 on host, since 2024-06-01 08:30:00)";
    // "another program" when the file said nothing yet.
    QString describe() const;
    // The same for the window's messages.
    QString describeForUser() const;
};

// A workspace is used by one program at a time: its engine holds the lock
// file ".workspace.lock" at the workspace root while it is open. The lock
// is the kernel's (flock), so a program that is killed leaves it free; the
// file names the holder for the programs it turns away. Within one program
// every engine of the workspace shares the one hold.
class PELLMOR_EXPORT WorkspaceLock
{
public:
    static constexpr const char *FileName = ".workspace.lock";

    // Takes the workspace (an existing folder) for this program. Empty when
    // another program holds it, with holder filled (as far as its file tells).
    // When the lock file cannot be made at all (a folder that takes no
    // file), the workspace is not held by anybody else as far as is known:
    // a hold that guards nothing is returned, and why is filled.
    static std::shared_ptr<WorkspaceLock> take(const QString &workspace, WorkspaceHolder *holder,
                                               QString *why = nullptr);
    ~WorkspaceLock();
    WorkspaceLock(const WorkspaceLock &) = delete;
    WorkspaceLock &operator=(const WorkspaceLock &) = delete;

private:
    explicit WorkspaceLock(QString key);
    QString m_key; // the lock file's real path; empty for a hold that guards nothing
};

} // namespace pm
