#pragma once

// What the program needs to know about the machine's storage volumes to pick
// a default work folder: which volumes are fixed disks, which sit on a USB
// bus, and how many bytes the calling user may still write there.

#include "PlatformOsExport.h"

#include <QList>
#include <QString>

namespace platform {

struct StorageVolume
{
    // Where a folder may be created on the volume: its mount point, or the
    // user's home folder for the volume that holds it.
    QString path;
    // Not a removable medium.
    bool fixed = false;
    // Whether the bus could be determined; when it could not, the volume
    // counts as not USB.
    bool busKnown = false;
    bool usb = false;
};

class PLATFORM_OS_EXPORT StorageProbe
{
public:
    virtual ~StorageProbe() = default;
    // The volumes in a stable listing order.
    virtual QList<StorageVolume> volumes() const = 0;
    // Bytes the calling user may still write below path; false when unknown.
    virtual bool bytesAvailable(const QString &path, quint64 &bytes) const = 0;
};

// The machine's own volumes: mounted, ready, writable file systems on block
// devices (no pseudo, loop or overlay file systems), sorted by mount point.
// The volume that holds the user's home folder is listed under the home
// folder; any other volume only when the user can write its mount point.
class PLATFORM_OS_EXPORT SystemStorageProbe : public StorageProbe
{
public:
    QList<StorageVolume> volumes() const override;
    bool bytesAvailable(const QString &path, quint64 &bytes) const override;

    // The sysfs facts of one block device ("/dev/sda1", "/dev/nvme0n1p2"):
    // whether its disk is removable and whether its device path runs through
    // a USB bus. False when the device is not found under sysfsRoot.
    static bool blockDeviceFacts(const QString &device, bool &removable, bool &usb,
                                 const QString &sysfsRoot = QStringLiteral("/sys"));
};

} // namespace platform
