/*
 * Binds an object to a folder under a root and builds paths below it; attachChild() passes the
 * same root on, so a tree of objects shares one root and each child's relative path extends its
 * parent's.
 */
#include "engine/WorkspaceObj.h"

#include <QDir>

namespace pm {

bool WorkspaceObj::setWorkspace(const QString &root, const QString &relative)
{
    if (!check())
        return false;
    m_root = root;
    m_relative = relative;
    // Root "/w" with relative "E/S" gives "/w/E/S"; an empty relative path gives "/w" without a
    // trailing separator.
    m_full = relative.isEmpty() ? root : root + QDir::separator() + relative;
    QDir dir(m_full);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    if (!dir.exists())
        return false;
    afterSetWorkspace();
    return true;
}

QString WorkspaceObj::filePath(const QString &name) const { return m_full + QDir::separator() + name; }

QString WorkspaceObj::relativeFilePath(const QString &name) const
{
    return m_relative.isEmpty() ? name : m_relative + QDir::separator() + name;
}

bool WorkspaceObj::attachChild(WorkspaceObj *child, const QString &name)
{
    if (!child)
        return false;
    const QString relative = relativeFilePath(name);
    // The result is ignored because false also means the folder was already there; existsDir()
    // below decides.
    makeDir(name);
    child->setWorkspace(m_root, relative);
    return existsDir(name);
}

bool WorkspaceObj::existsDir(const QString &name) const { return QDir(filePath(name)).exists(); }

bool WorkspaceObj::makeDir(const QString &name) const
{
    const QString path = filePath(name);
    if (QDir(path).exists())
        return false;
    return QDir().mkpath(path) && QDir(path).exists();
}

QString WorkspaceObj::joinPath(const QString &p1, const QString &p2, const QString &p3, const QString &p4,
                               const QString &p5, const QString &p6)
{
    QString path = p1;
    for (const QString *part : {&p2, &p3, &p4, &p5, &p6}) {
        // A gap ends the path: "a", "", "c" gives "a".
        if (part->isEmpty())
            break;
        path += QDir::separator() + *part;
    }
    return path;
}

} // namespace pm
