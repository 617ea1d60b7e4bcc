#pragma once

#include "PellmorExport.h"

#include <QSharedPointer>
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

    // Gives child the sub-folder name of this object's folder (created when
    // missing), on the same root. True when that sub-folder exists.
    bool attachChild(WorkspaceObj *child, const QString &name);
    bool attachChild(const QSharedPointer<WorkspaceObj> &child, const QString &name) { return attachChild(child.data(), name); }

    QString rootDir() const { return m_root; }
    QString relativeDir() const { return m_relative; }
    QString fullDir() const { return m_full; }
    QString workspaceDir() const { return m_full; }
    // Whether the folder filePath(name) exists.
    bool existsDir(const QString &name) const;
    // Creates the folder filePath(name) with its parents; true only when it
    // did not exist before and exists now.
    bool makeDir(const QString &name) const;
    // The first part, then each further part after a separator, up to the
    // first empty one (the first part is taken even when empty).
    static QString joinPath(const QString &p1, const QString &p2 = QString(), const QString &p3 = QString(),
                            const QString &p4 = QString(), const QString &p5 = QString(),
                            const QString &p6 = QString());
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
