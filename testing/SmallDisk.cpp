#include "SmallDisk.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace tallmark::test {

SmallDisk::SmallDisk(QString folder, const QString &size) : m_folder(std::move(folder))
{
    QProcess mount;
    mount.setProcessChannelMode(QProcess::MergedChannels);
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=") + size, QStringLiteral("tmpfs"), m_folder});
    m_ok = mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    if (!m_ok)
        m_why = QString::fromLocal8Bit(mount.readAll()).trimmed();
}

SmallDisk::~SmallDisk()
{
    if (m_ok)
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
}

bool SmallDisk::fill() const
{
    QFile f(QDir(m_folder).filePath(QStringLiteral("fill")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(1 << 20, '\0');
    while (f.write(block) == block.size()) {
    }
    // What is left is smaller than a block.
    const QByteArray small(4096, '\0');
    while (f.write(small) > 0) {
    }
    return f.size() > 0;
}

void SmallDisk::freeFill() const { QFile::remove(QDir(m_folder).filePath(QStringLiteral("fill"))); }

bool SmallDisk::grow(const QString &size) const
{
    return QProcess::execute(QStringLiteral("mount"),
                             {QStringLiteral("-o"), QStringLiteral("remount,size=") + size, m_folder})
           == 0;
}

} // namespace tallmark::test
