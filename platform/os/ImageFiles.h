#pragma once

// Page image files from outside: what may be decoded, and how much at once.
//
// A small file can declare an enormous image (a 1 MB PNG of 30000 x 30000
// pixels decodes to 900 MB grey, several GB in colour), so every file is
// looked at before it is decoded: its header gives the format and the size
// of each page, and the limits decide whether it is decoded at all. Only the
// formats read here are decoded anywhere: PNG, JPEG, BMP and classic TIFF
// (several pages possible). The header is read from the file's own bytes,
// whatever its name says.
//
// The decode budget bounds the pixels of the pages being decoded and
// recognised at the same moment in this process, so that memory follows the
// largest allowed page, not the number of threads or files.

#include "PlatformOsExport.h"

#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>

class QIODevice;

namespace platform {

struct ImageLimits
{
    // Larger files are not read (an uncompressed A3 colour scan at 600 dpi
    // is 210 MB).
    qint64 maxFileBytes = 256LL * 1024 * 1024;
    // Larger pages are not decoded: A3 at 600 dpi is 70 Mpx, no real scan
    // comes near 100 Mpx.
    qint64 maxPixels = 100000000;
    // Pages with a shorter side are no scan of a sheet (a 1 x 1 image
    // would otherwise pass for a blank page).
    int minSide = 100;
};

// The limits in force in this process (the defaults until set).
PLATFORM_OS_EXPORT ImageLimits imageLimits();
PLATFORM_OS_EXPORT void setImageLimits(const ImageLimits &limits);

struct PLATFORM_OS_EXPORT ImageHeader
{
    enum Format { Unknown, Png, Jpeg, Bmp, Tiff };
    Format format = Unknown;
    QList<QSize> pages; // width x height of each page, in file order
    QString error;      // why the header could not be read; empty when it could
    // A BMP whose pixels are run-length coded (RLE8 or RLE4). OpenCV's
    // decoder misreads most of them (rows not a multiple of four pixels
    // wide, as common writers code them, come out shifted or not at all):
    // such a file is decoded on intake and stored as an image every reader
    // reads (see pm::decodedOnIntake).
    bool runLengthCoded = false;

    bool ok() const { return error.isEmpty() && format != Unknown && !pages.isEmpty(); }
    qint64 largestPagePixels() const;
};

// The header of the image held by the device (read from its start; the
// device's position moves). Never decodes pixels.
PLATFORM_OS_EXPORT ImageHeader readImageHeader(QIODevice &device);
PLATFORM_OS_EXPORT ImageHeader readImageHeader(const QString &path);

// Why one page of this size may not be decoded under the limits (a sentence
// for the user); empty when it may.
PLATFORM_OS_EXPORT QString pageRefusal(const QSize &page, const ImageLimits &limits);
// Why the file may not be decoded at all: too large, unreadable header,
// format not read here, or every page refused. Empty when it may.
PLATFORM_OS_EXPORT QString fileRefusal(const ImageHeader &header, qint64 fileBytes, const ImageLimits &limits);
// Reads the header of the file and applies fileRefusal; fills header when
// given.
PLATFORM_OS_EXPORT QString imageFileRefusal(const QString &path, ImageHeader *header = nullptr);

// Why a file of this size and header goes beyond the limits: too large a
// file, or a page above the pixel limit (the smallest side and the format
// are not looked at). Empty when it does not.
PLATFORM_OS_EXPORT QString limitRefusal(const ImageHeader &header, qint64 fileBytes, const ImageLimits &limits);

// Why a decoder must not decode the file: too large, a header that cannot
// be read or a format not read here, or a page above the pixel limit (the
// smallest side is not looked at). Empty when it may; fills header when
// given.
PLATFORM_OS_EXPORT QString decodeRefusal(const QString &path, ImageHeader *header = nullptr);
// The same for an image held in memory (a page image fetched from a server
// or kept in a template): the bytes are looked at as the file they were.
PLATFORM_OS_EXPORT QString decodeRefusal(const char *data, qint64 size, ImageHeader *header = nullptr);
PLATFORM_OS_EXPORT QString decodeRefusal(const QByteArray &bytes, ImageHeader *header = nullptr);

// Process-wide bound of the pixels being decoded and worked on at once.
class PLATFORM_OS_EXPORT DecodeBudget
{
public:
    // Holds its share of the budget until destroyed.
    class PLATFORM_OS_EXPORT Ticket
    {
    public:
        Ticket() = default;
        Ticket(Ticket &&other) noexcept;
        Ticket &operator=(Ticket &&other) noexcept;
        Ticket(const Ticket &) = delete;
        Ticket &operator=(const Ticket &) = delete;
        ~Ticket();
        qint64 pixels() const { return m_pixels; }

    private:
        friend class DecodeBudget;
        explicit Ticket(qint64 pixels) : m_pixels(pixels) {}
        qint64 m_pixels = 0;
    };

    // Waits until the pixels fit beside those held by others. A share above
    // the whole budget waits until nothing else is held and then takes it
    // all, so a single page can always be worked on.
    static Ticket acquire(qint64 pixels);
    // The same without waiting: false (and no ticket) when it does not fit.
    static bool tryAcquire(qint64 pixels, Ticket *ticket);
    // The whole budget: the largest allowed page (imageLimits().maxPixels).
    static qint64 capacity();
    static qint64 held();
};

} // namespace platform
