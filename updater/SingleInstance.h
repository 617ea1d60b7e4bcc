#pragma once

#include <QString>

// One updater per program file. The instance holds an exclusive lock on a
// file named after the program's path + "KorvaneSysObj" (hashed) in the
// user's runtime folder. The lock ends with the process however it ends, so
// a killed updater never blocks a later start, and two programs installed in
// different folders never take each other for a running copy (System V keys
// made from file inodes could collide, and a killed holder left its segment
// behind).
class SingleInstance
{
public:
    explicit SingleInstance(const QString &programPath);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    bool isFirst() const { return m_first; }
    // The lock file for programPath (its folder need not exist yet).
    static QString lockPath(const QString &programPath);

private:
    int m_fd = -1;
    bool m_first = false;
};
