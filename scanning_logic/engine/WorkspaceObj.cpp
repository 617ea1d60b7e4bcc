#include "engine/WorkspaceObj.h"

#include <QDir>

namespace pm {

bool WorkspaceObj::setWorkspace(const QString &root, const QString &relative)
{
    if (!check())
        return false;
    m_root = root;
    m_relative = relative;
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

} // namespace pm
