/*
 * Sends a route down the page tree by text prefix: a parent passes it to a matching child and
 * shows that child, or activates itself when none fits.
 */
#include "Navigatable.h"

bool FinalNavigatableBase::navigate(const QString &route, const QVariantList &params)
{
    if (!route.startsWith(path(), Qt::CaseSensitive))
        return false;
    activate(params);
    return true;
}

void FinalNavigatableBase::activate(const QVariantList &) {}

bool ParentNavigatableBase::navigate(const QString &route, const QVariantList &params)
{
    if (!route.startsWith(path(), Qt::CaseSensitive))
        return false;
    for (Navigatable *child : m_children) {
        // Children are tried in the order they were added, so "/a/b" added first also takes
        // "/a/bc".
        if (route.startsWith(child->path(), Qt::CaseSensitive)) {
            child->navigate(route, params);
            showChild(child, params);
            return true;
        }
    }
    activate(params);
    return true;
}

void ParentNavigatableBase::showChild(Navigatable *, const QVariantList &) {}

void ParentNavigatableBase::addChild(Navigatable *child)
{
    if (!child || m_children.lastIndexOf(child) >= 0)
        return;
    m_children.append(child);
}
