#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tallmark::test {

// Keeps every Qt log message of the test program so tests can assert on log
// lines. Messages are still forwarded to stderr when TALLMARK_TEST_VERBOSE is
// set.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString file;
        QString function;
        QString text;
    };

    static void install();

    // Starts a fresh capture; the lines seen so far are dropped.
    LogCapture();
    ~LogCapture();

    QList<Line> lines() const;
    QStringList texts() const;
    bool contains(const QString &needle) const;
    int count(const QString &needle) const;
    void clear();
};

} // namespace tallmark::test
