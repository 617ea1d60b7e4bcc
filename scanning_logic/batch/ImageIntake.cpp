#include "batch/ImageIntake.h"

#include "DQLaunchContext.h"
#include "os/ImageFiles.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <vector>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
// After jpeglib.h: which of its messages there are depends on its version.
#include <jerror.h>
#include <png.h>
// Without the old integer names, which OpenCV's own would meet.
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

namespace pm {

void loadImageLimits()
{
    platform::ImageLimits limits;
    DQLaunchContext *settings = DQLaunchContext::GetInstance();
    settings->GetImageMaxPixels(limits.maxPixels);
    qint64 megabytes = limits.maxFileBytes >> 20;
    settings->GetImageMaxFileMB(megabytes);
    limits.maxFileBytes = megabytes << 20;
    settings->GetImageMinSide(limits.minSide);
    platform::setImageLimits(limits);
}

bool openRegularFile(const QString &path, QFile &file, QString *why)
{
    // Non-blocking: opening a pipe for reading would otherwise wait for a
    // writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("无法读取：%1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("不是普通文件（管道、套接字或设备），不读取");
        return false;
    }
    // Back to blocking reads for a regular file.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = QStringLiteral("无法读取：%1").arg(file.errorString());
        return false;
    }
    return true;
}

namespace {

// Writes every byte, or fails with the file's error set: a write cut short
// comes back without its reason, so the rest is written again, and the
// write that then fails says why (a full disk: "No space left on device",
// not "Unknown error").
bool writeAll(QFile &out, const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const qint64 n = out.write(data + written, size - written);
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

bool copyOpenFile(QFile &in, const QString &target, QString *why, QCryptographicHash *hash, bool *readFailed)
{
    if (readFailed)
        *readFailed = false;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *why = out.errorString();
        return false;
    }
    std::vector<char> block(1 << 20);
    for (;;) {
        const qint64 n = in.read(block.data(), qint64(block.size()));
        if (n < 0) {
            *why = QStringLiteral("读取失败：%1").arg(in.errorString());
            if (readFailed)
                *readFailed = true;
            break;
        }
        if (n == 0) {
            if (out.flush()) {
                out.close();
                if (out.error() == QFileDevice::NoError)
                    return true;
            }
            *why = out.errorString();
            break;
        }
        if (hash)
            hash->addData(block.data(), int(n));
        if (!writeAll(out, block.data(), n)) {
            *why = out.errorString();
            break;
        }
    }
    out.close();
    out.remove();
    return false;
}

QByteArray sha256OfFile(const QString &path)
{
    QFile file;
    QString why;
    if (!openRegularFile(path, file, &why))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return hash.addData(&file) ? hash.result() : QByteArray();
}

QString decodeFailure(const QString &path)
{
    try {
        // Reduced where the format allows it: only whether it decodes counts.
        if (!cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_REDUCED_GRAYSCALE_8 | cv::IMREAD_IGNORE_ORIENTATION)
                 .empty()) {
            // It decodes, yet its decoder may have met damaged data on the
            // way (a JPEG cut in its middle decodes grey from there on).
            QFile file;
            QString why;
            if (!openRegularFile(path, file, &why))
                return QString();
            const platform::ImageHeader header = platform::readImageHeader(file);
            const QString damage = dataDamage(file, header);
            return damage.isEmpty() ? QString() : QStringLiteral("%1，记为识别失败").arg(damage);
        }
    } catch (const cv::Exception &) {
    }
    return QStringLiteral("图像数据已损坏，无法解码，记为识别失败");
}

bool takenPageByPage(const platform::ImageHeader &header)
{
    return header.format == platform::ImageHeader::Tiff;
}

bool decodedOnIntake(const platform::ImageHeader &header)
{
    return header.format == platform::ImageHeader::Bmp && header.runLengthCoded;
}

// Writes bytes to a file that must not exist yet; a file left half written
// is removed. writeFailed tells the write's failure from the caller's own.
static bool writeNewFile(const QString &target, const QByteArray &bytes, QString *why, bool *writeFailed)
{
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !writeAll(out, bytes.constData(), bytes.size())
        || !out.flush()) {
        *why = out.errorString();
        *writeFailed = true;
        out.close();
        out.remove();
        return false;
    }
    return true;
}

bool writeDecodedImage(const QString &source, qint64 pixels, const QString &target, QString *why, bool *writeFailed,
                       QByteArray *sha256)
{
    *writeFailed = false;
    QByteArray png;
    {
        QFile in;
        if (!openRegularFile(source, in, why))
            return false;
        // The file was looked at against the limits before; it is read
        // whole, hashed and decoded from memory.
        if (in.size() > platform::imageLimits().maxFileBytes) {
            *why = platform::fileRefusal(platform::ImageHeader(), in.size(), platform::imageLimits());
            return false;
        }
        QByteArray bytes = in.readAll();
        if (in.error() != QFileDevice::NoError) {
            *why = QStringLiteral("无法读取：%1").arg(in.errorString());
            return false;
        }
        *sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        const platform::DecodeBudget::Ticket ticket = platform::DecodeBudget::acquire(pixels);
        // Qt's reader decodes run-length coded rows as writers code them
        // (rows padded to four bytes, runs over the padding).
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "bmp");
        QImage image = reader.read();
        bytes.clear();
        if (image.isNull()) {
            *why = QStringLiteral("无法解码（%1）").arg(reader.errorString());
            return false;
        }
        try {
            std::vector<uchar> encoded;
            bool ok = false;
            if (image.allGray()) {
                image = image.convertToFormat(QImage::Format_Grayscale8);
                const cv::Mat grey(image.height(), image.width(), CV_8UC1, image.bits(), size_t(image.bytesPerLine()));
                ok = cv::imencode(".png", grey, encoded, {cv::IMWRITE_PNG_COMPRESSION, 1});
            } else {
                image = image.convertToFormat(QImage::Format_RGB888);
                const cv::Mat rgb(image.height(), image.width(), CV_8UC3, image.bits(), size_t(image.bytesPerLine()));
                cv::Mat bgr;
                cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
                ok = cv::imencode(".png", bgr, encoded, {cv::IMWRITE_PNG_COMPRESSION, 1});
            }
            if (!ok || encoded.empty()) {
                *why = QStringLiteral("无法编码为 PNG");
                return false;
            }
            png = QByteArray(reinterpret_cast<const char *>(encoded.data()), int(encoded.size()));
        } catch (const std::exception &e) {
            *why = QStringLiteral("无法编码为 PNG（%1）").arg(QString::fromLocal8Bit(e.what()));
            return false;
        }
    }
    return writeNewFile(target, png, why, writeFailed);
}

namespace {

const char kCutShort[] = "文件不完整（图像数据在文件结束前中断），可能在复制或扫描时被截断";

// Bytes of a device, a block at a time.
class ByteReader
{
public:
    explicit ByteReader(QIODevice &device) : m_device(device) {}
    // The next byte, -1 at the end.
    int get()
    {
        if (m_at >= m_block.size()) {
            m_block = m_device.read(64 * 1024);
            m_at = 0;
            if (m_block.isEmpty())
                return -1;
        }
        return static_cast<unsigned char>(m_block[m_at++]);
    }
    // False when the device ends first.
    bool skip(qint64 n)
    {
        while (n > 0) {
            const qint64 here = std::min<qint64>(n, m_block.size() - m_at);
            if (here > 0) {
                m_at += int(here);
                n -= here;
            } else if (get() < 0) {
                return false;
            } else {
                --n;
            }
        }
        return true;
    }

private:
    QIODevice &m_device;
    QByteArray m_block;
    int m_at = 0;
};

// Walks the segments of a JPEG and the data of each scan up to the end
// marker; false when the file ends before it. Bytes after the end marker
// (data some cameras append) are not looked at.
bool jpegIsWhole(QIODevice &file)
{
    ByteReader in(file);
    if (in.get() != 0xFF || in.get() != 0xD8)
        return true; // no JPEG start: not a cut-short question
    int marker = -1;
    for (;;) {
        if (marker < 0) {
            int b = in.get();
            // Stray bytes between segments are passed over, as decoders do.
            while (b >= 0 && b != 0xFF)
                b = in.get();
            if (b < 0)
                return false;
            do
                marker = in.get();
            while (marker == 0xFF);
            if (marker < 0)
                return false;
        }
        const int m = marker;
        marker = -1;
        if (m == 0xD9)
            return true;
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7))
            continue; // no segment of its own
        const int hi = in.get();
        const int lo = in.get();
        if (lo < 0)
            return false;
        const int length = (hi << 8) | lo;
        if (length < 2)
            return true; // broken, not cut short: the decoder says so
        if (!in.skip(length - 2))
            return false;
        if (m != 0xDA)
            continue;
        // The scan's coded data: 0xFF is followed by 0 (a data byte) or a
        // restart marker within it; any other marker ends it.
        for (;;) {
            int b = in.get();
            if (b < 0)
                return false;
            if (b != 0xFF)
                continue;
            do
                b = in.get();
            while (b == 0xFF);
            if (b < 0)
                return false;
            if (b == 0x00 || (b >= 0xD0 && b <= 0xD7))
                continue;
            marker = b;
            break;
        }
    }
}

// Walks the chunks of a PNG up to its end chunk; false when the file ends
// before it.
bool pngIsWhole(QIODevice &file)
{
    const qint64 size = file.size();
    qint64 at = 8;
    while (at + 12 <= size) {
        if (!file.seek(at))
            return true; // unreadable: the decoder says so
        const QByteArray head = file.read(8);
        if (head.size() < 8)
            return false;
        const quint32 length = (quint32(uchar(head[0])) << 24) | (quint32(uchar(head[1])) << 16)
                               | (quint32(uchar(head[2])) << 8) | quint32(uchar(head[3]));
        const qint64 end = at + 12 + qint64(length);
        if (end > size)
            return false;
        if (head.mid(4, 4) == "IEND")
            return true;
        at = end;
    }
    return false;
}

// Whether a BMP holds the pixel data its header says it has: rows of
// uncompressed pixels, or the run-length coded data's size; a BMP whose
// header tells neither counts as whole.
bool bmpIsWhole(QIODevice &file)
{
    const QByteArray head = file.read(38);
    if (head.size() < 26)
        return false;
    const auto u16 = [&](int at) { return quint32(uchar(head[at])) | (quint32(uchar(head[at + 1])) << 8); };
    const auto u32 = [&](int at) { return u16(at) | (u16(at + 2) << 16); };
    const qint64 dataAt = u32(10);
    const quint32 dib = u32(14);
    qint64 width = 0, height = 0, bits = 0, compression = 0, dataSize = 0;
    if (dib == 12) {
        width = u16(18);
        height = u16(20);
        bits = u16(24);
    } else if (dib >= 40 && head.size() >= 38) {
        width = qint32(u32(18));
        height = std::abs(qint64(qint32(u32(22))));
        bits = u16(28);
        compression = u32(30);
        dataSize = u32(34);
    } else {
        return true;
    }
    qint64 need = 0;
    if (compression == 0 || compression == 3 || compression == 6)
        need = (width * bits + 31) / 32 * 4 * height; // rows padded to four bytes
    else if (compression == 1 || compression == 2)
        need = dataSize;
    return need <= 0 || dataAt + need <= file.size();
}

} // namespace

bool startsUnwritten(QIODevice &file)
{
    if (!file.seek(0))
        return false;
    const QByteArray head = file.read(512);
    return !head.isEmpty() && std::all_of(head.cbegin(), head.cend(), [](char c) { return c == 0; });
}

QString truncation(QIODevice &file, const platform::ImageHeader &header)
{
    if (header.format != platform::ImageHeader::Png && header.format != platform::ImageHeader::Jpeg
        && header.format != platform::ImageHeader::Bmp)
        return QString();
    if (!file.seek(0))
        return QString();
    const bool whole = header.format == platform::ImageHeader::Png    ? pngIsWhole(file)
                       : header.format == platform::ImageHeader::Jpeg ? jpegIsWhole(file)
                                                                      : bmpIsWhole(file);
    return whole ? QString() : QString::fromUtf8(kCutShort);
}

namespace {

QString damagedText(const QString &detail)
{
    return QStringLiteral("文件已损坏（解码时发现图像数据有误：%1）").arg(detail.trimmed());
}

// A JPEG read through libjpeg, all its coded data, and what the decoder
// says of it. Its state lives here, not in the locals of the function that
// sets the jump a decoder error takes.
struct JpegCheck
{
    jpeg_decompress_struct cinfo{};
    struct Errors
    {
        jpeg_error_mgr pub{};
        std::jmp_buf jump{};
        bool pastHeader = false;
        bool damaged = false;
        char what[JMSG_LENGTH_MAX] = {};
    } errors;
};

void jpegError(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<JpegCheck::Errors *>(cinfo->err);
    if (!errors->damaged) {
        cinfo->err->format_message(cinfo, errors->what);
        errors->damaged = true;
    }
    std::longjmp(errors->jump, 1);
}

// Warnings that say the coded data is not what the encoder wrote; others
// (an unknown colour transform, an odd JFIF version) say nothing of the
// pixels. Bytes between the segments of the header are passed over as
// every decoder does.
void jpegMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    auto *errors = reinterpret_cast<JpegCheck::Errors *>(cinfo->err);
    const int code = cinfo->err->msg_code;
    const bool corrupt = code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE
                         || code == JWRN_MUST_RESYNC || code == JWRN_JPEG_EOF
                         || (code == JWRN_EXTRANEOUS_DATA && errors->pastHeader);
    if (!corrupt)
        return;
    cinfo->err->format_message(cinfo, errors->what);
    errors->damaged = true;
    std::longjmp(errors->jump, 1); // one word is enough
}

// Reads the coded data of the JPEG to its end marker (data left over
// before it is damage too) and looks at what it holds: false when the
// decoder met damaged data, could not decode it at all, or decoded a
// coefficient no image gives. The transform of 8x8 samples of p bits is
// bounded by 2^(p+2) in every coefficient (the mean, eight times over, and
// every frequency alike), give or take the rounding of its quantisation
// step; the garbage decoded after a bit flipped in the coded data goes
// beyond it often, also where the decoder finds its way again without a
// word.
bool readJpeg(JpegCheck &c)
{
    if (setjmp(c.errors.jump))
        return false;
    jpeg_read_header(&c.cinfo, TRUE);
    c.errors.pastHeader = true;
    jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&c.cinfo);
    const int bound = 1 << (c.cinfo.data_precision + 2);
    for (int ci = 0; ci < c.cinfo.num_components; ++ci) {
        jpeg_component_info *component = &c.cinfo.comp_info[ci];
        if (!component->quant_table)
            continue;
        int limit[DCTSIZE2];
        for (int k = 0; k < DCTSIZE2; ++k)
            limit[k] = bound + 2 * int(component->quant_table->quantval[k]);
        for (JDIMENSION row = 0; row < component->height_in_blocks; ++row) {
            JBLOCKARRAY blocks = (*c.cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c.cinfo),
                                                                    coefficients[ci], row, 1, FALSE);
            for (JDIMENSION b = 0; b < component->width_in_blocks; ++b)
                for (int k = 0; k < DCTSIZE2; ++k) {
                    const int value = int(blocks[0][b][k]) * int(component->quant_table->quantval[k]);
                    if (value > limit[k] || value < -limit[k]) {
                        std::snprintf(c.errors.what, sizeof c.errors.what,
                                      "Corrupt JPEG data: block %u of row %u of component %d holds a coefficient "
                                      "no image has",
                                      unsigned(b + 1), unsigned(row + 1), ci + 1);
                        c.errors.damaged = true;
                        return false;
                    }
                }
        }
    }
    jpeg_finish_decompress(&c.cinfo);
    return !c.errors.damaged;
}

QString jpegDamage(QIODevice &file)
{
    // Read whole, in one piece: where the coded data ends beside its end
    // marker is seen as the decoder reads ahead, and bytes left over there
    // are told only when it can (the file is within the image limits).
    if (!file.seek(0))
        return QString();
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return QString();
    JpegCheck c;
    c.cinfo.err = jpeg_std_error(&c.errors.pub);
    c.errors.pub.error_exit = jpegError;
    c.errors.pub.emit_message = jpegMessage;
    jpeg_create_decompress(&c.cinfo);
    jpeg_mem_src(&c.cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    const bool whole = readJpeg(c);
    jpeg_destroy_decompress(&c.cinfo);
    return whole ? QString() : damagedText(QString::fromLocal8Bit(c.errors.what));
}

// A PNG read through libpng from a device, row by row: every chunk's
// checksum and all the compressed rows.
struct PngCheck
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    QIODevice *device = nullptr;
    std::jmp_buf jump{};
    QString what;
    std::vector<png_byte> row;
};

void pngError(png_structp png, png_const_charp message)
{
    auto *c = static_cast<PngCheck *>(png_get_error_ptr(png));
    if (c->what.isEmpty())
        c->what = QString::fromLocal8Bit(message);
    std::longjmp(c->jump, 1);
}

// Warnings (an ancillary chunk passed over, data after the last row) leave
// the image whole.
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep data, size_t length)
{
    auto *c = static_cast<PngCheck *>(png_get_io_ptr(png));
    size_t got = 0;
    while (got < length) {
        const qint64 n = c->device->read(reinterpret_cast<char *>(data) + got, qint64(length - got));
        if (n <= 0)
            png_error(png, "the file ends before its image does");
        got += size_t(n);
    }
}

bool readPng(PngCheck &c)
{
    if (setjmp(c.jump))
        return false;
    png_set_read_fn(c.png, &c, pngRead);
    png_read_info(c.png, c.info);
    const int passes = png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    c.row.resize(png_get_rowbytes(c.png, c.info));
    const png_uint_32 height = png_get_image_height(c.png, c.info);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(c.png, c.row.data(), nullptr);
    png_read_end(c.png, nullptr);
    return true;
}

QString pngDamage(QIODevice &file)
{
    if (!file.seek(0))
        return QString();
    PngCheck c;
    c.device = &file;
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, pngError, pngWarning);
    if (!c.png)
        return QString();
    c.info = png_create_info_struct(c.png);
    if (!c.info) {
        png_destroy_read_struct(&c.png, nullptr, nullptr);
        return QString();
    }
    const bool whole = readPng(c);
    png_destroy_read_struct(&c.png, &c.info, nullptr);
    return whole ? QString() : damagedText(c.what);
}

// What libtiff says while a page is read: its errors, and the warnings of
// its JPEG codec that say the coded data is corrupt.
struct TiffMessages
{
    QString what;
};

QString formatted(const char *module, const char *format, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    return module && *module ? QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(module), QString::fromLocal8Bit(text))
                             : QString::fromLocal8Bit(text);
}

int tiffError(TIFF *, void *user, const char *module, const char *format, va_list ap)
{
    auto *m = static_cast<TiffMessages *>(user);
    if (m->what.isEmpty())
        m->what = formatted(module, format, ap);
    return 1; // handled: nothing goes to the process-wide handler
}

int tiffWarning(TIFF *, void *user, const char *module, const char *format, va_list ap)
{
    auto *m = static_cast<TiffMessages *>(user);
    const QString text = formatted(module, format, ap);
    if (m->what.isEmpty() && (text.contains(QLatin1String("Corrupt JPEG data"))
                              || text.contains(QLatin1String("Premature end of JPEG"))))
        m->what = text;
    return 1;
}

} // namespace

QString dataDamage(QIODevice &file, const platform::ImageHeader &header)
{
    try {
        if (header.format == platform::ImageHeader::Jpeg && header.ok())
            return jpegDamage(file);
        if (header.format == platform::ImageHeader::Png && header.ok())
            return pngDamage(file);
    } catch (const std::exception &e) {
        return damagedText(QString::fromLocal8Bit(e.what()));
    }
    return QString();
}

QString tiffPageDamage(const QString &path, int page)
{
    TiffMessages messages;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return QString();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, &messages);
    // Read, not mapped: a file cut short while it is read (written anew as
    // pages are appended) must not take the process down.
    TIFF *tif = TIFFOpenExt(QFile::encodeName(path).constData(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        return damagedText(messages.what.isEmpty() ? QStringLiteral("无法读取其目录") : messages.what);
    QString damage;
    if (!TIFFSetDirectory(tif, tdir_t(page))) {
        damage = messages.what.isEmpty() ? QStringLiteral("第 %1 页的目录无法读取").arg(page + 1) : messages.what;
    } else {
        uint16_t compression = COMPRESSION_NONE;
        uint32_t width = 0, height = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        // A page stored in a way no codec here reads is not damaged.
        if (TIFFIsCODECConfigured(compression)) {
            const bool tiled = TIFFIsTiled(tif);
            const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
            const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
            // Its strips lie side by side in the file: strips that name
            // more than the file holds (the same data again and again) are
            // no page's, and are not read over and over.
            quint64 named = 0;
            for (uint32_t i = 0; i < pieces; ++i)
                named += TIFFGetStrileByteCount(tif, i);
            if (named > quint64(std::max<qint64>(QFileInfo(path).size(), 0))) {
                damage = QStringLiteral("第 %1 页的数据块合计超出文件的大小").arg(page + 1);
            } else if (size > 0) {
                const platform::DecodeBudget::Ticket ticket = platform::DecodeBudget::acquire(qint64(width) * height);
                std::vector<char> buffer(static_cast<size_t>(size));
                for (uint32_t i = 0; i < pieces && messages.what.isEmpty(); ++i) {
                    const tmsize_t n = tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                                             : TIFFReadEncodedStrip(tif, i, buffer.data(), size);
                    if (n < 0 && messages.what.isEmpty())
                        messages.what = QStringLiteral("第 %1 块数据无法读取").arg(i + 1);
                }
                damage = messages.what;
            }
        }
    }
    TIFFClose(tif);
    return damage.isEmpty() ? QString() : damagedText(damage);
}

namespace {

// Tags whose values say how a TIFF page's pixels are stored, beside its data.
bool isLayoutTag(quint16 tag)
{
    switch (tag) {
    case 256: // ImageWidth
    case 257: // ImageLength
    case 258: // BitsPerSample
    case 259: // Compression
    case 262: // PhotometricInterpretation
    case 266: // FillOrder
    case 274: // Orientation
    case 277: // SamplesPerPixel
    case 278: // RowsPerStrip
    case 284: // PlanarConfiguration
    case 317: // Predictor
    case 320: // ColorMap
    case 322: // TileWidth
    case 323: // TileLength
    case 338: // ExtraSamples
    case 339: // SampleFormat
    case 347: // JPEGTables
        return true;
    default:
        return false;
    }
}

} // namespace

bool tiffDataKeys(QIODevice &file, QList<QByteArray> *keys)
{
    keys->clear();
    const qint64 size = file.size();
    // The pages' directories, values and data lie side by side in a TIFF:
    // together they are no more than the file (a small value some writers
    // share between pages aside). A file whose directories name the same
    // data again and again (a thousand pages of one strip the size of the
    // file) is damaged, and read no further than twice over.
    const qint64 budget = 2 * size + 64 * 1024;
    qint64 spent = 0;
    const auto readAt = [&](qint64 at, qint64 n, QByteArray *out) {
        if (at < 0 || n < 0 || at + n > size || n > budget - spent || !file.seek(at))
            return false;
        spent += n;
        *out = file.read(n);
        return out->size() == n;
    };
    QByteArray head;
    if (!readAt(0, 8, &head))
        return false;
    const bool little = head.startsWith("II");
    if (!little && !head.startsWith("MM"))
        return false;
    const auto u16 = [little](const char *p) {
        const auto *b = reinterpret_cast<const uchar *>(p);
        return little ? quint16(b[0] | b[1] << 8) : quint16(b[0] << 8 | b[1]);
    };
    const auto u32 = [little](const char *p) {
        const auto *b = reinterpret_cast<const uchar *>(p);
        return little ? quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24
                      : quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    };
    if (u16(head.constData() + 2) != 42)
        return false;
    // The bytes of an entry's value: in the entry when they fit, else where
    // it points. A value larger than any a page's layout holds is no layout.
    const auto valueOf = [&](const char *entry, QByteArray *out) {
        static const int kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
        const quint16 type = u16(entry + 2);
        const quint32 count = u32(entry + 4);
        if (type == 0 || type >= sizeof kTypeBytes / sizeof kTypeBytes[0])
            return false;
        const qint64 bytes = qint64(count) * kTypeBytes[type];
        if (bytes <= 4) {
            *out = QByteArray(entry + 8, int(bytes));
            return true;
        }
        return bytes <= (64 << 20) && readAt(u32(entry + 8), bytes, out);
    };
    // Offsets and byte counts of a page's strips or tiles (SHORT or LONG).
    const auto numbersOf = [&](const char *entry, QVector<quint32> *out) {
        QByteArray value;
        const quint16 type = u16(entry + 2);
        if ((type != 3 && type != 4) || !valueOf(entry, &value))
            return false;
        const int step = type == 3 ? 2 : 4;
        for (int at = 0; at + step <= value.size(); at += step)
            out->append(type == 3 ? u16(value.constData() + at) : u32(value.constData() + at));
        return true;
    };
    QSet<quint32> seen;
    quint32 ifd = u32(head.constData() + 4);
    while (ifd != 0) {
        if (seen.contains(ifd) || seen.size() >= 1000)
            return false;
        seen.insert(ifd);
        QByteArray count;
        if (!readAt(ifd, 2, &count))
            return false;
        const int entries = u16(count.constData());
        QByteArray table;
        if (!readAt(qint64(ifd) + 2, qint64(entries) * 12 + 4, &table))
            return false;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QByteArrayLiteral("tiff data\n"));
        QVector<quint32> offsets, counts;
        for (int i = 0; i < entries; ++i) {
            const char *e = table.constData() + i * 12;
            const quint16 tag = u16(e);
            if (tag == 273 || tag == 324) {
                if (!numbersOf(e, &offsets))
                    return false;
            } else if (tag == 279 || tag == 325) {
                if (!numbersOf(e, &counts))
                    return false;
            } else if (isLayoutTag(tag)) {
                QByteArray value;
                if (!valueOf(e, &value))
                    return false;
                hash.addData(QByteArray::number(tag) + ':' + QByteArray::number(u16(e + 2)) + ':');
                hash.addData(value);
                hash.addData("\n", 1);
            }
        }
        if (offsets.isEmpty() || offsets.size() != counts.size())
            return false;
        for (int s = 0; s < offsets.size(); ++s) {
            QByteArray data;
            if (!readAt(offsets.at(s), counts.at(s), &data))
                return false;
            hash.addData(data);
        }
        keys->append(hash.result());
        ifd = u32(table.constData() + qint64(entries) * 12);
    }
    return !keys->isEmpty();
}

namespace {

// One page of a TIFF, decoded within the process's decode budget; empty on
// failure, with why.
cv::Mat decodeTiffPage(const QString &source, int page, qint64 pixels, QString *why)
{
    try {
        const platform::DecodeBudget::Ticket ticket = platform::DecodeBudget::acquire(pixels);
        std::vector<cv::Mat> mats;
        if (!cv::imreadmulti(QFile::encodeName(source).toStdString(), mats, page, 1, cv::IMREAD_UNCHANGED)
            || mats.empty() || mats.front().empty()) {
            *why = QStringLiteral("无法解码");
            return cv::Mat();
        }
        return mats.front();
    } catch (const cv::Exception &e) {
        *why = QStringLiteral("无法解码（%1）").arg(QString::fromStdString(e.msg));
    } catch (const std::exception &e) {
        *why = QStringLiteral("无法解码（%1）").arg(QString::fromLocal8Bit(e.what()));
    }
    return cv::Mat();
}

QByteArray keyOfPage(const cv::Mat &image)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayLiteral("tiff page ") + QByteArray::number(image.cols) + 'x' + QByteArray::number(image.rows)
                 + ' ' + QByteArray::number(image.type()) + '\n');
    const int rowBytes = int(image.cols * image.elemSize());
    for (int r = 0; r < image.rows; ++r)
        hash.addData(reinterpret_cast<const char *>(image.ptr(r)), rowBytes);
    return hash.result();
}

} // namespace

QByteArray tiffPageKey(const QString &source, int page, qint64 pixels, QString *why)
{
    const cv::Mat image = decodeTiffPage(source, page, pixels, why);
    return image.empty() ? QByteArray() : keyOfPage(image);
}

QByteArray encodeTiffPage(const QString &source, int page, qint64 pixels, QString *why, QByteArray *pageKey)
{
    const cv::Mat image = decodeTiffPage(source, page, pixels, why);
    if (image.empty())
        return QByteArray();
    try {
        std::vector<uchar> png;
        if (!cv::imencode(".png", image, png, {cv::IMWRITE_PNG_COMPRESSION, 1}) || png.empty()) {
            *why = QStringLiteral("无法编码为 PNG");
            return QByteArray();
        }
        if (pageKey)
            *pageKey = keyOfPage(image);
        return QByteArray(reinterpret_cast<const char *>(png.data()), int(png.size()));
    } catch (const cv::Exception &e) {
        *why = QStringLiteral("无法编码为 PNG（%1）").arg(QString::fromStdString(e.msg));
    } catch (const std::exception &e) {
        *why = QStringLiteral("无法编码为 PNG（%1）").arg(QString::fromLocal8Bit(e.what()));
    }
    return QByteArray();
}

bool writeTiffPage(const QString &source, int page, qint64 pixels, const QString &target, QString *why,
                   bool *writeFailed, QByteArray *pageKey)
{
    *writeFailed = false;
    const QByteArray png = encodeTiffPage(source, page, pixels, why, pageKey);
    if (png.isEmpty())
        return false;
    return writeNewFile(target, png, why, writeFailed);
}

} // namespace pm
