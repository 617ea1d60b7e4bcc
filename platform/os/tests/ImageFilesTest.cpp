/*
 * Checks how images are judged from their headers before any pixel is decoded, and how decoding
 * shares a budget of pixels. Small builders write PNG, JPEG, BMP and TIFF headers byte by byte;
 * headerOf reads them back, and the resulting header goes to the refusal functions along with a
 * file size and limits. The budget and the in-memory check follow limits shared by the whole
 * process, so the tests that change them save them first and restore them at the end.
 */
#include "os/ImageFiles.h"

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <future>

namespace {

using platform::DecodeBudget;
using platform::ImageHeader;
using platform::ImageLimits;

// Headers as encoders write them, followed by no pixel data: the header
// alone must tell the size.
template <class T>
QByteArray encoded(T v, bool big)
{
    QByteArray b(int(sizeof(T)), 0);
    if (big)
        qToBigEndian<T>(v, b.data());
    else
        qToLittleEndian<T>(v, b.data());
    return b;
}
QByteArray be32(quint32 v) { return encoded(v, true); }
QByteArray be16(quint16 v) { return encoded(v, true); }
QByteArray le32(quint32 v) { return encoded(v, false); }
QByteArray le16(quint16 v) { return encoded(v, false); }

QByteArray png(quint32 w, quint32 h)
{
    // The IHDR length of 13 covers two 4-byte sizes and the 5 bytes after them. The checksum is
    // written as 0, so these cases pass only while the reader does not verify it.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + QByteArray("\x08\x00\x00\x00\x00", 5)
           + be32(0) + QByteArray(64, 'x');
}

QByteArray jpeg(quint16 w, quint16 h, quint8 frame = 0xc0)
{
    // A segment's length counts its own two bytes: 16 is 2 + 14 here, and 200 is 2 + 198 below.
    // The explicit array sizes are needed because the text holds zero bytes, at which it would
    // otherwise end.
    QByteArray app0 = QByteArray("\xff\xe0", 2) + be16(16) + QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
    QByteArray exif = QByteArray("\xff\xe1", 2) + be16(200) + QByteArray(198, 'e');
    // A frame header gives the height before the width. Its length is 2 + 1 + 2 + 2 + 1 + 3 = 11.
    QByteArray sof = QByteArray("\xff", 1) + char(frame) + be16(11) + char(8) + be16(h) + be16(w) + char(1)
                     + QByteArray("\x01\x11\x00", 3);
    // Extra 0xff bytes may stand before a marker, and the reader has to skip them to find the
    // frame header.
    return QByteArray("\xff\xd8", 2) + app0 + exif + QByteArray("\xff\xff", 2) + sof + QByteArray("\xff\xda", 2);
}

QByteArray bmp(qint32 w, qint32 h, quint32 dib = 40)
{
    // The header size at offset 14 decides how the sizes are stored: 16 bits each in the 12-byte
    // header, 32 bits in the others. A negative height keeps its bit pattern through the cast.
    QByteArray b = QByteArray("BM", 2) + le32(0) + le32(0) + le32(54) + le32(dib);
    if (dib == 12)
        b += le16(quint16(w)) + le16(quint16(h));
    else
        b += le32(quint32(w)) + le32(quint32(h));
    return b + QByteArray(64, 0);
}

// A little-endian TIFF whose pages have these sizes; the last page's next
// offset may point back at the first (a loop).
QByteArray tiff(const QList<QSize> &pages, bool loop = false, bool shortTypes = false)
{
    // The first page's directory starts at offset 8, right behind this header; a loop points back
    // there.
    QByteArray b = QByteArray("II*\0", 4) + le32(8);
    for (int i = 0; i < pages.size(); ++i) {
        const quint32 here = quint32(b.size());
        b += le16(3);
        // An entry takes 12 bytes whichever type it has: a SHORT value fills the first two bytes
        // of the 4-byte value field and zeros pad the rest.
        const auto entry = [&](quint16 tag, quint32 value) {
            b += le16(tag) + le16(shortTypes ? 3 : 4) + le32(1);
            b += shortTypes ? le16(quint16(value)) + le16(0) : le32(value);
        };
        entry(256, quint32(pages[i].width()));
        entry(257, quint32(pages[i].height()));
        entry(259, 1);
        // A directory is a 2-byte count, three 12-byte entries and a 4-byte offset, 42 bytes in
        // all, so the second page starts at 8 + 42 = 50. An offset of 0 ends the chain.
        const quint32 next = i + 1 < pages.size() ? here + 2 + 3 * 12 + 4 : (loop ? 8 : 0);
        b += le32(next);
    }
    return b;
}

ImageHeader headerOf(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return platform::readImageHeader(buffer);
}

TEST(ImageFiles, TheHeaderGivesFormatAndEveryPageSizeWithoutThePixels)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        ImageHeader::Format format;
        QList<QSize> pages;
    };
    // Reading a header applies no size limit: 30000 x 30000 is a valid answer here and is refused
    // only by the limits. A top-down BMP stores a negative height, which must come back positive.
    const QList<Case> cases = {
        {"PNG", png(2480, 3508), ImageHeader::Png, {QSize(2480, 3508)}},
        {"PNG declaring 30000 x 30000", png(30000, 30000), ImageHeader::Png, {QSize(30000, 30000)}},
        {"JPEG behind APP segments and a fill byte", jpeg(1654, 2339), ImageHeader::Jpeg, {QSize(1654, 2339)}},
        {"progressive JPEG", jpeg(800, 600, 0xc2), ImageHeader::Jpeg, {QSize(800, 600)}},
        {"BMP", bmp(1700, 2200), ImageHeader::Bmp, {QSize(1700, 2200)}},
        {"BMP stored top-down", bmp(1700, -2200), ImageHeader::Bmp, {QSize(1700, 2200)}},
        {"BMP with the old core header", bmp(640, 480, 12), ImageHeader::Bmp, {QSize(640, 480)}},
        {"TIFF of three pages", tiff({QSize(2480, 3508), QSize(2480, 3508), QSize(1240, 1754)}), ImageHeader::Tiff,
         {QSize(2480, 3508), QSize(2480, 3508), QSize(1240, 1754)}},
        {"TIFF with SHORT sizes", tiff({QSize(1000, 1400)}, false, true), ImageHeader::Tiff, {QSize(1000, 1400)}},
    };
    for (const Case &c : cases) {
        const ImageHeader h = headerOf(c.bytes);
        EXPECT_TRUE(h.ok()) << c.what << ": " << h.error.toStdString();
        EXPECT_EQ(h.format, c.format) << c.what;
        EXPECT_EQ(h.pages, c.pages) << c.what;
    }
}

TEST(ImageFiles, HeadersThatCannotBeReadAreRefusedWithAReason)
{
    QByteArray looped = tiff({QSize(100, 100), QSize(100, 100)}, true);
    // The version number after the byte order is 43 ('+') in BigTIFF and 42 ('*') in a classic
    // TIFF.
    QByteArray bigTiff = QByteArray("II+\0", 4) + le16(8) + le16(0) + QByteArray(16, 0);
    // The PNG is cut after 12 bytes, when only its signature and the first chunk's length are
    // there. The last TIFF is 8 bytes long but places its first directory at 4000.
    const QList<QPair<const char *, QByteArray>> cases = {
        {"GIF", QByteArray("GIF89a\x10\x00\x10\x00", 10)},
        {"WebP", QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)},
        {"text", QByteArray("truth of the day")},
        {"three bytes", QByteArray("\xff\xd8\xff", 3)},
        {"PNG cut after its signature", png(100, 100).left(12)},
        {"PNG of width 0", png(0, 100)},
        {"JPEG without a frame header", QByteArray("\xff\xd8\xff\xe0", 4) + be16(4) + "xx" + QByteArray("\xff\xd9", 2)},
        {"JPEG whose height comes later (DNL)", jpeg(100, 0)},
        {"BMP with an unknown header size", bmp(100, 100, 7)},
        {"TIFF whose pages loop", looped},
        {"BigTIFF", bigTiff},
        {"TIFF pointing past its end", QByteArray("MM\0*", 4) + be32(4000)},
    };
    for (const auto &c : cases) {
        const ImageHeader h = headerOf(c.second);
        EXPECT_FALSE(h.ok()) << c.first;
        EXPECT_FALSE(h.error.isEmpty()) << c.first;
        // An unreadable header is refused here as well, so a caller that asks only fileRefusal
        // still gets a reason.
        EXPECT_FALSE(platform::fileRefusal(h, c.second.size(), ImageLimits()).isEmpty()) << c.first;
    }
}

TEST(ImageFiles, LimitsRefuseBombsTinyPagesAndLargeFiles)
{
    ImageLimits limits; // 256 MiB, 100 Mpx, 100 px a side
    struct Case
    {
        const char *what;
        QByteArray bytes;
        qint64 fileBytes;
        bool refused;
    };
    // The file size is passed beside the bytes, so a huge file needs no huge buffer. For a TIFF
    // one page within the limits is enough to accept the file; the others do not count against it.
    const QList<Case> cases = {
        {"A4 at 300 dpi", png(2480, 3508), 900000, false},
        {"A3 at 600 dpi", jpeg(7016, 9921), 20000000, false},
        {"30000 x 30000 in 948 KB", png(30000, 30000), 948000, true},
        {"1 x 1", png(1, 1), 70, true},
        {"99 px high", bmp(3000, 99), 900000, true},
        {"a file above the size limit", png(2480, 3508), limits.maxFileBytes + 1, true},
        {"an empty file", QByteArray(), 0, true},
        {"TIFF with one page in range", tiff({QSize(40000, 40000), QSize(2480, 3508)}), 5000, false},
        {"TIFF with no page in range", tiff({QSize(40000, 40000), QSize(1, 1)}), 5000, true},
    };
    for (const Case &c : cases) {
        const QString why = platform::fileRefusal(headerOf(c.bytes), c.fileBytes, limits);
        EXPECT_EQ(!why.isEmpty(), c.refused) << c.what << ": " << why.toStdString();
    }
    // The reason must tell the direction: 过大 is "too large", 过小 "too small".
    EXPECT_TRUE(platform::pageRefusal(QSize(30000, 30000), limits).contains(QStringLiteral("过大")));
    EXPECT_TRUE(platform::pageRefusal(QSize(1, 1), limits).contains(QStringLiteral("过小")));
}

TEST(ImageFiles, TheDecodeBudgetHoldsPixelsUpToTheLargestAllowedPage)
{
    const ImageLimits saved = platform::imageLimits();
    ImageLimits limits;
    // The budget equals this limit, which makes the sums below easy to follow.
    limits.maxPixels = 100;
    platform::setImageLimits(limits);
    // A ticket left over from elsewhere would upset every sum that follows.
    ASSERT_EQ(DecodeBudget::held(), 0);
    {
        DecodeBudget::Ticket a, b, c;
        ASSERT_TRUE(DecodeBudget::tryAcquire(60, &a));
        EXPECT_FALSE(DecodeBudget::tryAcquire(50, &b)) << "60 + 50 is above the budget";
        // A refused request leaves its ticket empty, so b can be used again for the 40 that do
        // fit.
        EXPECT_EQ(b.pixels(), 0);
        ASSERT_TRUE(DecodeBudget::tryAcquire(40, &b));
        EXPECT_EQ(DecodeBudget::held(), 100);

        // A waiting share goes on once enough is released.
        auto waiting = std::async(std::launch::async, [] { return DecodeBudget::acquire(30).pixels(); });
        // Assigning an empty ticket gives back a's 60. That leaves 40 held, and the 30 asked for
        // by the other thread fit.
        a = DecodeBudget::Ticket();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(waiting.get(), 30);
        // The other thread's ticket was a temporary that ended with its return, so its 30 are
        // already given back and only b's 40 remain.
        EXPECT_EQ(DecodeBudget::held(), 40);

        // A page above the whole budget takes it all, once nothing else is held.
        EXPECT_FALSE(DecodeBudget::tryAcquire(500, &c));
        b = DecodeBudget::Ticket();
        ASSERT_TRUE(DecodeBudget::tryAcquire(500, &c));
        // The ticket records the 100 it was granted, not the 500 asked for, so releasing it brings
        // the count back to 0.
        EXPECT_EQ(c.pixels(), 100);
        // Moving passes the share on without releasing it or counting it twice; it is given back
        // once, at the end of the scope.
        DecodeBudget::Ticket moved(std::move(c));
        EXPECT_EQ(DecodeBudget::held(), 100);
    }
    EXPECT_EQ(DecodeBudget::held(), 0);
    platform::setImageLimits(saved);
}

// Images held in memory (template page images) are judged as the file they
// were: size first, then the header under the same limits.
TEST(ImageFiles, BytesInMemoryAreJudgedAsTheFileTheyWere)
{
    const ImageLimits saved = platform::imageLimits();
    ImageLimits limits;
    // Small enough that padding a 97-byte PNG with 5000 bytes goes over it.
    limits.maxFileBytes = 4096;
    platform::setImageLimits(limits);
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool refused;
    };
    // The 1 x 1 page passes here, while fileRefusal turns it down for the same size.
    const QList<Case> cases = {
        {"A4 at 200 dpi", png(1654, 2339), false},
        {"a 30000 x 30000 JPEG header", jpeg(30000, 30000), true},
        {"a 40000 x 40000 PNG header", png(40000, 40000), true},
        {"a 1 x 1 page (the smallest side is not looked at)", png(1, 1), false},
        {"above the file limit", png(1654, 2339) + QByteArray(5000, 'x'), true},
        {"no bytes", QByteArray(), true},
        {"text", QByteArray("not an image"), true},
    };
    for (const Case &c : cases) {
        ImageHeader header;
        const QString why = platform::decodeRefusal(c.bytes, &header);
        EXPECT_EQ(!why.isEmpty(), c.refused) << c.what << ": " << why.toStdString();
    }
    ImageHeader header;
    EXPECT_TRUE(platform::decodeRefusal(jpeg(30000, 30000), &header).contains(QStringLiteral("过大")));
    // The header is filled in even when the image is refused, so a caller can still name the size.
    EXPECT_EQ(header.pages, QList<QSize>{QSize(30000, 30000)});
    platform::setImageLimits(saved);
}

} // namespace
