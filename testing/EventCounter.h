#pragma once

#include <QEvent>
#include <QObject>

namespace tallmark::test {

// Counts the events of one type that reach an object while it is installed
// (for instance the paints one update brings).
class EventCounter : public QObject
{
public:
    explicit EventCounter(QObject *watched, QEvent::Type type = QEvent::Paint) : m_watched(watched), m_type(type)
    {
        m_watched->installEventFilter(this);
    }
    ~EventCounter() override { m_watched->removeEventFilter(this); }

    int count() const { return m_count; }
    void reset() { m_count = 0; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_watched && event->type() == m_type)
            ++m_count;
        return false;
    }

private:
    QObject *m_watched;
    QEvent::Type m_type;
    int m_count = 0;
};

} // namespace tallmark::test
