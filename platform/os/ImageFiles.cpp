/*
 * Reads the format and page sizes of an image from its leading bytes, without decoding pixels, and
 * judges them against limits shared by the whole process. The signature picks one reader per
 * format; a reader returns the pages or, through failed, an error. The refusal functions turn such
 * a header into a sentence for the user, where an empty string means accepted. A separate pixel
 * budget, whose size follows the limits in force, makes threads wait until their page fits beside
 * those already held. Limits and budget have a mutex each, and the two are not held together.
 */
#include "ImageFiles.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

namespace platform {

namespace {

// Guards g_limits. The budget functions read the limits through it before they lock g_budgetMutex.
std::mutex g_limitsMutex;
ImageLimits g_limits;

// Pages of one TIFF file read at most; a longer chain is refused.
constexpr int kMaxTiffPages = 1000;
// Markers of a JPEG walked before its frame header at most.
constexpr int kMaxJpegMarkers = 10000;

// Each byte is widened before the shift: as a plain int, a first byte of 0x80 or more shifted by
// 24 would overflow.
quint32 be32(const uchar *p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }
// The bytes 01 02 give 258 here and 513 in le16.
quint16 be16(const uchar *p) { return quint16(p[0] << 8 | p[1]); }
quint32 le32(const uchar *p) { return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0]; }
quint16 le16(const uchar *p) { return quint16(p[1] << 8 | p[0]); }

// Reads at an absolute offset, so readers need not track the device's position. A short read
// counts as failure, which is how a truncated file is noticed.
bool readAt(QIODevice &d, qint64 at, uchar *out, qint64 n)
{
    return d.seek(at) && d.read(reinterpret_cast<char *>(out), n) == n;
}

// The result has no pages, so ok() is false; the format is kept for callers that want to know what
// the file claimed to be.
ImageHeader failed(ImageHeader::Format format, const QString &why)
{
    ImageHeader h;
    h.format = format;
    h.error = why;
    return h;
}

const QString kDamaged = QStringLiteral("图像文件头已损坏");

ImageHeader readPng(QIODevice &d)
{
    // Signature, then the IHDR chunk: length 13, "IHDR", width, height.
    uchar b[24];
    // Bytes 8 to 11 are the chunk length, 12 to 15 its type, 16 to 19 the width and 20 to 23 the
    // height.
    if (!readAt(d, 0, b, sizeof b) || be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return failed(ImageHeader::Png, kDamaged);
    const quint32 w = be32(b + 16), h = be32(b + 20);
    // QSize holds int, so the upper bound keeps the casts below from changing the value.
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
        return failed(ImageHeader::Png, kDamaged);
    ImageHeader out;
    out.format = ImageHeader::Png;
    out.pages << QSize(int(w), int(h));
    return out;
}

// Walks the segments after the two-byte start marker until the first frame header, which holds the
// size. Running out of data, scan data before a frame, or too many steps all leave the loop and
// end as a damaged header.
ImageHeader readJpeg(QIODevice &d)
{
    qint64 at = 2;
    // Fill bytes use up steps as well, so a long run of 0xff cannot keep the loop going.
    for (int markers = 0; markers < kMaxJpegMarkers; ++markers) {
        uchar m[2];
        if (!readAt(d, at, m, 2))
            break;
        if (m[0] != 0xff)
            return failed(ImageHeader::Jpeg, kDamaged);
        // Moves on by one byte only, because the second 0xff may itself be the start of the real
        // marker.
        if (m[1] == 0xff) { // fill byte
            ++at;
            continue;
        }
        at += 2;
        const uchar marker = m[1];
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            continue; // no length
        if (marker == 0xd9 || marker == 0xda)
            break; // end of image or scan data before any frame header
        // The length counts its own two bytes, so a value below 2 is impossible. Here at points to
        // the length field, not to the marker.
        uchar len[2];
        if (!readAt(d, at, len, 2) || be16(len) < 2)
            break;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditioning).
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            uchar f[5];
            // The five bytes after the length are the sample precision, then the height, then the
            // width: height comes first.
            if (!readAt(d, at + 2, f, sizeof f))
                break;
            const int h = be16(f + 1), w = be16(f + 3);
            // A height of 0 is given later by a DNL marker, which the decoder
            // does not read.
            if (w == 0 || h == 0)
                break;
            ImageHeader out;
            out.format = ImageHeader::Jpeg;
            out.pages << QSize(w, h);
            return out;
        }
        // Since the length includes itself, adding it to the position of the length field lands on
        // the next marker: a length of 16 at offset 4 leads to offset 20.
        at += be16(len);
    }
    return failed(ImageHeader::Jpeg, kDamaged);
}

ImageHeader readBmp(QIODevice &d)
{
    uchar b[34];
    // 26 bytes cover the size fields of both header kinds; the longer read comes later, only for
    // headers that have a compression field.
    if (!readAt(d, 0, b, 26))
        return failed(ImageHeader::Bmp, kDamaged);
    // The size of the info header tells its layout: 12 bytes means unsigned 16-bit sides, 40 and
    // more means signed 32-bit sides.
    const quint32 dib = le32(b + 14);
    qint64 w = 0, h = 0;
    bool runLength = false;
    if (dib == 12) {
        w = le16(b + 18);
        h = le16(b + 20);
    } else if (dib >= 40 && dib <= 256) {
        if (!readAt(d, 0, b, sizeof b))
            return failed(ImageHeader::Bmp, kDamaged);
        // The cast to qint32 restores the sign, and the qint64 variable leaves room to negate it:
        // a height of -2147483648 becomes 2147483648, which the check below refuses instead of
        // overflowing.
        w = qint32(le32(b + 18));
        h = qint32(le32(b + 22));
        h = h < 0 ? -h : h; // negative: stored top-down
        // 1: RLE8, 2: RLE4.
        const quint32 compression = le32(b + 30);
        runLength = compression == 1 || compression == 2;
    } else {
        return failed(ImageHeader::Bmp, kDamaged);
    }
    if (w <= 0 || h <= 0 || w > 0x7fffffff || h > 0x7fffffff)
        return failed(ImageHeader::Bmp, kDamaged);
    ImageHeader out;
    out.format = ImageHeader::Bmp;
    out.runLengthCoded = runLength;
    out.pages << QSize(int(w), int(h));
    return out;
}

// Follows the chain of directories, one page each, until a next offset of 0. One bad directory
// refuses the whole file, even when earlier pages were readable.
ImageHeader readTiff(QIODevice &d, bool little)
{
    const auto u16 = [little](const uchar *p) { return little ? le16(p) : be16(p); };
    const auto u32 = [little](const uchar *p) { return little ? le32(p) : be32(p); };
    uchar head[8];
    if (!readAt(d, 0, head, sizeof head))
        return failed(ImageHeader::Tiff, kDamaged);
    // BigTIFF carries 64-bit offsets, which the 32-bit reads below cannot follow, so it gets its
    // own message.
    if (u16(head + 2) == 43)
        return failed(ImageHeader::Tiff, QStringLiteral("不支持的图像格式（BigTIFF）"));
    if (u16(head + 2) != 42)
        return failed(ImageHeader::Tiff, kDamaged);
    ImageHeader out;
    out.format = ImageHeader::Tiff;
    QSet<quint32> seen;
    quint32 ifd = u32(head + 4);
    while (ifd != 0) {
        // A directory offset met twice means the chain loops and would never reach 0. The size of
        // the set also serves as the number of pages read so far.
        if (seen.contains(ifd) || seen.size() >= kMaxTiffPages)
            return failed(ImageHeader::Tiff, QStringLiteral("TIFF 文件的页链损坏或页数过多"));
        seen.insert(ifd);
        uchar n[2];
        if (!readAt(d, ifd, n, 2))
            return failed(ImageHeader::Tiff, kDamaged);
        const int entries = u16(n);
        // Twelve bytes per entry plus the four-byte offset of the next directory. With 3 entries
        // that is 40 bytes, the next offset at 36; the 16-bit count keeps the table below 1 MB.
        QByteArray table(entries * 12 + 4, Qt::Uninitialized);
        uchar *t = reinterpret_cast<uchar *>(table.data());
        if (!readAt(d, qint64(ifd) + 2, t, table.size()))
            return failed(ImageHeader::Tiff, kDamaged);
        qint64 w = 0, h = 0;
        for (int i = 0; i < entries; ++i) {
            const uchar *e = t + i * 12;
            const quint16 tag = u16(e), type = u16(e + 2);
            // 256 is the width tag and 257 the height tag; other entries do not matter here.
            if (tag != 256 && tag != 257)
                continue;
            qint64 v = 0;
            // The type decides how many bytes to read: big-endian 00 64 00 00 is 100 as a SHORT
            // but would be 6553600 as a LONG.
            if (type == 3) // SHORT, in the first two bytes of the value field
                v = u16(e + 8);
            else if (type == 4) // LONG
                v = u32(e + 8);
            else
                return failed(ImageHeader::Tiff, kDamaged);
            (tag == 256 ? w : h) = v;
        }
        // A directory lacking either tag leaves that side at 0 and is refused here too.
        if (w <= 0 || h <= 0 || w > 0x7fffffff || h > 0x7fffffff)
            return failed(ImageHeader::Tiff, kDamaged);
        out.pages << QSize(int(w), int(h));
        ifd = u32(t + entries * 12);
    }
    // Reached without pages when the first directory offset is already 0.
    if (out.pages.isEmpty())
        return failed(ImageHeader::Tiff, kDamaged);
    return out;
}

// One decimal below 10 million pixels, none from there on: 8700000 gives "8.7", 100000000 gives
// "100".
QString megapixels(qint64 pixels) { return QString::number(double(pixels) / 1e6, 'f', pixels < 10000000 ? 1 : 0); }

// Guards g_budgetHeld, the sum of the shares of all live tickets.
std::mutex g_budgetMutex;
std::condition_variable g_budgetFreed;
qint64 g_budgetHeld = 0;

// Gives a share back. Default and moved-from tickets hold 0 and return at once, without the lock.
void release(qint64 pixels)
{
    if (pixels <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(g_budgetMutex);
        g_budgetHeld -= pixels;
    }
    // Waiters want different amounts, so all are woken: a single wake-up could go to one whose
    // share still does not fit while another's would.
    g_budgetFreed.notify_all();
}

} // namespace

// Returns a copy, so a caller that keeps it works with one consistent set even if the limits
// change meanwhile.
ImageLimits imageLimits()
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

void setImageLimits(const ImageLimits &limits)
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
}

// Widened before multiplying, as 50000 x 50000 does not fit an int. Without pages the result is 0.
qint64 ImageHeader::largestPagePixels() const
{
    qint64 most = 0;
    for (const QSize &s : pages)
        most = std::max(most, qint64(s.width()) * s.height());
    return most;
}

ImageHeader readImageHeader(QIODevice &device)
{
    uchar sig[8] = {};
    if (!readAt(device, 0, sig, 4))
        return failed(ImageHeader::Unknown, QStringLiteral("文件太短，不是图像"));
    static const uchar kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    // A file of four to seven bytes fails this second read and still goes on to the shorter
    // signatures below.
    if (readAt(device, 0, sig, 8) && std::memcmp(sig, kPng, 8) == 0)
        return readPng(device);
    // The third byte is the 0xff that opens the next marker, which is where readJpeg starts.
    if (sig[0] == 0xff && sig[1] == 0xd8 && sig[2] == 0xff)
        return readJpeg(device);
    if (sig[0] == 'B' && sig[1] == 'M')
        return readBmp(device);
    if (sig[0] == 'I' && sig[1] == 'I')
        return readTiff(device, true);
    if (sig[0] == 'M' && sig[1] == 'M')
        return readTiff(device, false);
    return failed(ImageHeader::Unknown, QStringLiteral("不支持的图像格式"));
}

ImageHeader readImageHeader(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return failed(ImageHeader::Unknown, QStringLiteral("无法读取：%1").arg(f.errorString()));
    return readImageHeader(f);
}

// Both bounds are inclusive: with a limit of 100000000, 10000 x 10000 passes and 10001 x 10000
// does not; with a smallest side of 100, 99 is refused.
QString pageRefusal(const QSize &page, const ImageLimits &limits)
{
    const qint64 pixels = qint64(page.width()) * page.height();
    if (pixels > limits.maxPixels)
        return QStringLiteral("图像尺寸过大（%1×%2，%3 百万像素，上限 %4 百万像素）")
            .arg(page.width())
            .arg(page.height())
            .arg(megapixels(pixels), megapixels(limits.maxPixels));
    if (std::min(page.width(), page.height()) < limits.minSide)
        return QStringLiteral("图像尺寸过小（%1×%2，每边至少 %3 像素）")
            .arg(page.width())
            .arg(page.height())
            .arg(limits.minSide);
    return QString();
}

// The size checks come before any look at the header, so callers may pass an empty ImageHeader for
// a file they did not read.
QString fileRefusal(const ImageHeader &header, qint64 fileBytes, const ImageLimits &limits)
{
    if (fileBytes == 0)
        return QStringLiteral("空文件");
    if (fileBytes > limits.maxFileBytes)
        return QStringLiteral("文件过大（%1 MB，上限 %2 MB）")
            .arg(QString::number(double(fileBytes) / (1 << 20), 'f', 1))
            .arg(limits.maxFileBytes >> 20);
    if (!header.ok())
        return header.error.isEmpty() ? QStringLiteral("不支持的图像格式") : header.error;
    // One acceptable page is enough, unlike in limitRefusal, where one oversized page refuses the
    // file.
    for (const QSize &page : header.pages)
        if (pageRefusal(page, limits).isEmpty())
            return QString();
    // With several pages, the first page's reason stands for all.
    return header.pages.size() == 1 ? pageRefusal(header.pages.first(), limits)
                                    : QStringLiteral("所有页都不能导入：%1").arg(pageRefusal(header.pages.first(), limits));
}

QString imageFileRefusal(const QString &path, ImageHeader *header)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取：%1").arg(f.errorString());
    // Taken once, so the test before reading and fileRefusal apply the same limits.
    const ImageLimits limits = imageLimits();
    // Too large a file is refused without reading it.
    ImageHeader h = f.size() > limits.maxFileBytes || f.size() == 0 ? ImageHeader() : readImageHeader(f);
    const QString why = fileRefusal(h, f.size(), limits);
    if (header)
        *header = h;
    return why;
}

QString limitRefusal(const ImageHeader &header, qint64 fileBytes, const ImageLimits &limits)
{
    if (fileBytes > limits.maxFileBytes)
        return fileRefusal(ImageHeader(), fileBytes, limits);
    // A smallest side of 0 switches off the lower test of pageRefusal and leaves only the pixel
    // limit.
    ImageLimits anySide = limits;
    anySide.minSide = 0;
    for (const QSize &page : header.pages) {
        const QString why = pageRefusal(page, anySide);
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

namespace {

// decodeRefusal of the image that the device holds, of fileBytes bytes.
QString deviceDecodeRefusal(QIODevice &device, qint64 fileBytes, ImageHeader *header)
{
    const ImageLimits limits = imageLimits();
    if (fileBytes > limits.maxFileBytes || fileBytes == 0)
        return fileRefusal(ImageHeader(), fileBytes, limits);
    const ImageHeader h = readImageHeader(device);
    // Filled for an unreadable header too, so the caller sees its error; the size refusals above
    // return before this and leave it untouched.
    if (header)
        *header = h;
    if (!h.ok())
        return h.error.isEmpty() ? QStringLiteral("不支持的图像格式") : h.error;
    return limitRefusal(h, fileBytes, limits);
}

} // namespace

QString decodeRefusal(const QString &path, ImageHeader *header)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取：%1").arg(f.errorString());
    return deviceDecodeRefusal(f, f.size(), header);
}

QString decodeRefusal(const char *data, qint64 size, ImageHeader *header)
{
    // Null data or no bytes is reported like an empty file.
    if (data == nullptr || size <= 0)
        return fileRefusal(ImageHeader(), 0, imageLimits());
    // The second bound keeps the cast to int below from cutting the size.
    if (size > imageLimits().maxFileBytes || size > qint64(std::numeric_limits<int>::max()))
        return fileRefusal(ImageHeader(), size, imageLimits());
    // A view of the caller's bytes: nothing is copied.
    QByteArray view = QByteArray::fromRawData(data, int(size));
    QBuffer buffer(&view);
    buffer.open(QIODevice::ReadOnly);
    return deviceDecodeRefusal(buffer, size, header);
}

QString decodeRefusal(const QByteArray &bytes, ImageHeader *header)
{
    return decodeRefusal(bytes.constData(), bytes.size(), header);
}

// The source is set to 0, so a share is given back once, by the ticket that holds it last.
DecodeBudget::Ticket::Ticket(Ticket &&other) noexcept : m_pixels(other.m_pixels) { other.m_pixels = 0; }

DecodeBudget::Ticket &DecodeBudget::Ticket::operator=(Ticket &&other) noexcept
{
    // Moving a ticket onto itself would otherwise give its share back and then forget it.
    if (this != &other) {
        release(m_pixels);
        m_pixels = other.m_pixels;
        other.m_pixels = 0;
    }
    return *this;
}

DecodeBudget::Ticket::~Ticket() { release(m_pixels); }

// At least 1, so the range from 1 to the capacity is never empty, even with a limit of 0.
qint64 DecodeBudget::capacity() { return std::max<qint64>(1, imageLimits().maxPixels); }

DecodeBudget::Ticket DecodeBudget::acquire(qint64 pixels)
{
    const qint64 cap = capacity();
    // A page above the capacity is cut down to it, so it fits once nothing else is held.
    const qint64 want = std::min(std::max<qint64>(pixels, 1), cap);
    std::unique_lock<std::mutex> lock(g_budgetMutex);
    // With a capacity of 100 million and 70 million held, a request for 40 million sleeps until at
    // most 60 million are held. The capacity was read before waiting; a later change of limits
    // does not affect this call.
    g_budgetFreed.wait(lock, [&] { return g_budgetHeld + want <= cap || g_budgetHeld == 0; });
    g_budgetHeld += want;
    // The ticket carries the cut-down share, not the requested pixels, so its release subtracts
    // exactly what was added.
    return Ticket(want);
}

bool DecodeBudget::tryAcquire(qint64 pixels, Ticket *ticket)
{
    const qint64 cap = capacity();
    const qint64 want = std::min(std::max<qint64>(pixels, 1), cap);
    std::lock_guard<std::mutex> lock(g_budgetMutex);
    // The exact opposite of the condition acquire waits for.
    if (g_budgetHeld + want > cap && g_budgetHeld != 0)
        return false;
    g_budgetHeld += want;
    *ticket = Ticket(want);
    return true;
}

// A snapshot: other threads may change the sum as soon as the lock is gone.
qint64 DecodeBudget::held()
{
    std::lock_guard<std::mutex> lock(g_budgetMutex);
    return g_budgetHeld;
}

} // namespace platform
