#pragma once

#include <QSharedPointer>
#include <QWeakPointer>

namespace pm {

// Keeps a weak reference to the shared pointer that owns the object, set by
// whoever creates that pointer.
template <typename T>
class SelfHoldObj
{
public:
    void setSelf(const QSharedPointer<T> &self) { m_self = self; }
    QSharedPointer<T> self() const { return m_self.toStrongRef(); }

private:
    QWeakPointer<T> m_self;
};

} // namespace pm
