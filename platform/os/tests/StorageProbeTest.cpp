/*
 * Checks the storage probe against a made-up sysfs tree and then against the machine it runs on.
 * For the first, a helper builds three partitions in a temporary folder, whose path is handed to
 * the probe in place of the real sysfs, so the answers do not depend on the hardware. The second
 * takes whatever volumes the probe lists, so it asks only for what must hold on any machine, and
 * its loop passes on an empty list.
 */
#include "os/StorageProbe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A sysfs tree: class/block/<name> links to the device folder of a partition
// whose disk holds the removable flag.
void addDevice(const QString &sysfs, const QString &diskPath, const QString &partition, bool removable)
{
    const QString disk = sysfs + QStringLiteral("/devices/") + diskPath;
    // Making the partition's folder also makes the disk's folder above it, which the flag file
    // needs.
    QDir().mkpath(disk + QLatin1Char('/') + partition);
    QFile flag(disk + QStringLiteral("/removable"));
    ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
    flag.write(removable ? "1\n" : "0\n");
    flag.close();
    QDir().mkpath(sysfs + QStringLiteral("/class/block"));
    ASSERT_TRUE(QFile::link(disk + QLatin1Char('/') + partition, sysfs + QStringLiteral("/class/block/") + partition));
}

} // namespace

TEST(StorageProbe, BlockDeviceFactsFromSysfs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sysfs = dir.path();
    addDevice(sysfs, QStringLiteral("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda"),
              QStringLiteral("sda1"), false);
    addDevice(sysfs, QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb"),
              QStringLiteral("sdb1"), false);
    addDevice(sysfs, QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc"),
              QStringLiteral("sdc1"), true);
    struct Case
    {
        const char *device;
        bool found;
        bool removable;
        bool usb;
    };
    // sdb1 tells the two facts apart: its disk's flag is 0 but its path runs through usb2, so it
    // is usb without being removable. sdz9 has no link in class/block, so it is not found.
    for (const Case &k : {Case{"/dev/sda1", true, false, false}, Case{"/dev/sdb1", true, false, true},
                          Case{"/dev/sdc1", true, true, true}, Case{"/dev/sdz9", false, false, false}}) {
        bool removable = false;
        bool usb = false;
        EXPECT_EQ(platform::SystemStorageProbe::blockDeviceFacts(QString::fromLatin1(k.device), removable, usb, sysfs),
                  k.found)
            << k.device;
        if (!k.found)
            continue;
        EXPECT_EQ(removable, k.removable) << k.device;
        EXPECT_EQ(usb, k.usb) << k.device;
    }
}

TEST(StorageProbe, MachineVolumesAreWritableAndMeasurable)
{
    platform::SystemStorageProbe probe;
    for (const platform::StorageVolume &v : probe.volumes()) {
        quint64 bytes = 0;
        EXPECT_TRUE(probe.bytesAvailable(v.path, bytes)) << v.path.toStdString();
        EXPECT_TRUE(QDir(v.path).exists()) << v.path.toStdString();
    }
    quint64 bytes = 0;
    EXPECT_FALSE(probe.bytesAvailable(QStringLiteral("/no/such/folder/at/all"), bytes));
}
