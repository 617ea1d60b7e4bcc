/*
 * Joins Qt's list of mounts with what sysfs tells about their devices: volumes() filters the
 * mounts and passes each remaining device to blockDeviceFacts(), while bytesAvailable() looks up
 * its path independently. Nothing is kept between calls. Output parameters are written only on
 * success, so a caller must check the result or set them beforehand.
 */
#include "StorageProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>

namespace platform {

namespace {

// Trimming drops the newline that sysfs puts after the digit; any content other than "1" reads as
// false.
bool readFlag(const QString &path, bool &value)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    value = file.readAll().trimmed() == "1";
    return true;
}

} // namespace

bool SystemStorageProbe::blockDeviceFacts(const QString &device, bool &removable, bool &usb,
                                          const QString &sysfsRoot)
{
    // /dev/mapper names and symlinks resolve to the kernel's own name.
    const QString resolved = QFileInfo(device).canonicalFilePath();
    // A device node that does not exist has an empty canonical path, so the name as given is used:
    // "/dev/sda1" still yields "sda1".
    const QString name = QFileInfo(resolved.isEmpty() ? device : resolved).fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return false;
    const QString classLink = sysfsRoot + QStringLiteral("/class/block/") + name;
    // The class entry is a link into the device tree; its target, such as
    // .../usb1/.../block/sdb/sdb1, shows both the parent disk and the bus.
    const QString devicePath = QFileInfo(classLink).canonicalFilePath();
    if (devicePath.isEmpty())
        return false;
    // A partition keeps the "removable" flag on its disk, one folder up.
    bool flag = false;
    if (!readFlag(devicePath + QStringLiteral("/removable"), flag)
        && !readFlag(QFileInfo(devicePath).path() + QStringLiteral("/removable"), flag))
        flag = false;
    removable = flag;
    const QStringList parts = devicePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    usb = std::any_of(parts.begin(), parts.end(),
                      [](const QString &part) { return part.startsWith(QLatin1String("usb")); });
    return true;
}

QList<StorageVolume> SystemStorageProbe::volumes() const
{
    QList<QStorageInfo> mounted = QStorageInfo::mountedVolumes();
    std::sort(mounted.begin(), mounted.end(),
              [](const QStorageInfo &a, const QStorageInfo &b) { return a.rootPath() < b.rootPath(); });
    // Empty when the home folder does not exist; the check below then matches no volume to it.
    const QString home = QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)).canonicalPath();
    const QStorageInfo homeVolume(home);
    QList<StorageVolume> result;
    for (const QStorageInfo &info : qAsConst(mounted)) {
        if (!info.isValid() || !info.isReady() || info.isReadOnly())
            continue;
        const QString device = QString::fromLocal8Bit(info.device());
        if (!device.startsWith(QLatin1String("/dev/")) || device.startsWith(QLatin1String("/dev/loop")))
            continue;
        StorageVolume volume;
        volume.path = info.rootPath();
        // The volume holding the home folder is offered by the home folder,
        // also where its root happens to be writable (a program run as root).
        if (!home.isEmpty() && homeVolume.rootPath() == info.rootPath())
            volume.path = home;
        else if (!QFileInfo(volume.path).isWritable())
            continue;
        bool removable = true;
        bool usb = false;
        volume.busKnown = blockDeviceFacts(device, removable, usb);
        // Unknown facts leave a volume neither fixed nor USB.
        volume.fixed = volume.busKnown && !removable;
        volume.usb = volume.busKnown && usb;
        result.append(volume);
    }
    return result;
}

bool SystemStorageProbe::bytesAvailable(const QString &path, quint64 &bytes) const
{
    const QStorageInfo info(path);
    if (!info.isValid() || !info.isReady())
        return false;
    const qint64 available = info.bytesAvailable();
    // Cast unchecked, -1 would become an enormous free space.
    if (available < 0)
        return false;
    bytes = static_cast<quint64>(available);
    return true;
}

} // namespace platform
