#pragma once

// A disk of its own for the tests of what the program does when the disk
// fills: a tmpfs of a given size mounted on a folder while it lives.

#include <QString>

namespace tallmark::test {

// Needs the right to mount (root, here and in CI's containers); ok() says
// whether it could be done, why() why not.
class SmallDisk
{
public:
    SmallDisk(QString folder, const QString &size);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool ok() const { return m_ok; }
    QString why() const { return m_why; }
    // Takes every byte the disk has left (a file of its own); false when it
    // could not be written at all.
    bool fill() const;
    // Gives back what fill() took.
    void freeFill() const;
    // Mounts the disk again with another size.
    bool grow(const QString &size) const;

private:
    QString m_folder;
    bool m_ok = false;
    QString m_why;
};

} // namespace tallmark::test
