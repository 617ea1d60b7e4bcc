#pragma once

#include "PellmorExport.h"

#include <QString>

namespace pm {

// An object bound to a folder: a root, a path relative to it and the full
// path of the two.
class PELLMOR_EXPORT WorkspaceObj
{
public:
    WorkspaceObj() = default;
    virtual ~WorkspaceObj() = default;

    // When check() agrees, stores root and relative path, creates the folder
    // when missing and, once it exists, calls afterSetWorkspace().
    bool setWorkspace(const QString &root, const QString &relative);

    QString rootDir() const { return m_root; }
    QString relativeDir() const { return m_relative; }
    QString fullDir() const { return m_full; }
    // Full path + native separator + name (the separator also for "").
    QString filePath(const QString &name) const;
    // Relative path + native separator + name; just the name when the
    // relative path is empty.
    QString relativeFilePath(const QString &name) const;

protected:
    virtual bool check() { return true; }
    virtual void afterSetWorkspace() {}

private:
    QString m_root;
    QString m_relative;
    QString m_full;
};

} // namespace pm
