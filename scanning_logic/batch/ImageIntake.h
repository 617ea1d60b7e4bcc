#pragma once

// Taking page image files in from outside: the image limits of the
// settings, opening a file without the risk of blocking on a pipe, copying
// without holding the whole file in memory, telling a file cut short, and
// writing one page of a TIFF as an image of its own.

#include "PellmorExport.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QCryptographicHash;
class QFile;
class QIODevice;

namespace platform {
struct ImageHeader;
}

namespace pm {

// Reads the image limits of the settings ("App/ImageMaxPixels",
// "App/ImageMaxFileMB", "App/ImageMinSide") into the process's limits;
// missing or bad values keep the defaults.
PELLMOR_EXPORT void loadImageLimits();

// Opens a regular file for reading. A pipe, socket or device is refused
// without waiting for a writer; why says what went wrong.
PELLMOR_EXPORT bool openRegularFile(const QString &path, QFile &file, QString *why);

// Copies the rest of an open file into a new file (never over an existing
// one), a block at a time; on failure the partial copy is removed. The bytes
// read are added to hash when one is given. readFailed, when given, says
// whether a failure was the source's (a read that failed) rather than the
// copy's.
PELLMOR_EXPORT bool copyOpenFile(QFile &in, const QString &target, QString *why, QCryptographicHash *hash = nullptr,
                                 bool *readFailed = nullptr);
// The SHA-256 of a file's bytes; empty when it cannot be read.
PELLMOR_EXPORT QByteArray sha256OfFile(const QString &path);

// Whether a file of this header is taken in page by page, each page written
// as a PNG of its own (a TIFF, of one page or several), rather than copied.
PELLMOR_EXPORT bool takenPageByPage(const platform::ImageHeader &header);

// Whether a file of this header is decoded when it is taken in and stored
// as a PNG of its own, rather than copied: a BMP whose pixels are
// run-length coded (RLE8, RLE4), which the recognition's decoder misreads.
PELLMOR_EXPORT bool decodedOnIntake(const platform::ImageHeader &header);
// Decodes such a file within the process's decode budget (pixels is its
// size) and writes it as a PNG at target, a new file: grey when every
// colour of it is grey, else in colour. sha256 receives the SHA-256 of the
// file's bytes as they were read. On failure, with why, writeFailed says
// whether the file was read but could not be written.
PELLMOR_EXPORT bool writeDecodedImage(const QString &source, qint64 pixels, const QString &target, QString *why,
                                      bool *writeFailed, QByteArray *sha256);

// Why a PNG, JPEG or BMP file ends before its image does (cut short while it was
// copied or written, say): a sentence for the user; empty when the file is
// whole, or of another format. Reads the file from its start (the device's
// position moves); never decodes pixels.
PELLMOR_EXPORT QString truncation(QIODevice &file, const platform::ImageHeader &header);
// Why the image data of a PNG or JPEG file is damaged, as its decoder
// tells while it reads all of it: a JPEG whose coded data was cut or
// altered ("Corrupt JPEG data: premature end of data segment", or blocks
// decoded to a mean no image of its precision has), a PNG whose chunks
// fail their checksums or whose compressed rows do not decode. A sentence
// for the user; empty when the decoder reads it without a word, and for a
// file of another format (a BMP's pixels carry nothing a decoder could
// tell damage by; a TIFF is read page by page, see tiffPageDamage). The
// file must be within the image limits (its header looked at before).
// Reads all the coded data (a JPEG's coefficients, as much memory as its
// decoded image: the caller holds the decode budget for its pixels; a
// PNG's rows one by one): not for the GUI thread. The device's position
// moves.
PELLMOR_EXPORT QString dataDamage(QIODevice &file, const platform::ImageHeader &header);
// The same for one page (from 0) of a TIFF: each strip or tile of it read
// through its codec, whose errors (a strip that does not decompress, JPEG
// data that is corrupt) say it is damaged. A page stored in a way no codec
// here reads is not damaged (it is passed over for that reason elsewhere).
// Takes the decode budget for the page's pixels while it reads it.
PELLMOR_EXPORT QString tiffPageDamage(const QString &path, int page);

// Whether a file's first bytes are all zero: a file the scanner has sized
// and not written yet (or whose start was lost), whose header cannot be
// read yet. The device's position moves.
PELLMOR_EXPORT bool startsUnwritten(QIODevice &file);

// The key of each page's stored data in a TIFF, in file order: the page's
// size, how its pixels are stored (the tags that say it) and the bytes of
// its strips or tiles as the file holds them. Pages appended to the file
// later leave the keys of the pages before them as they are; the same page
// written again by the same writer has the same key. False when the file is
// no TIFF whose pages' data lie inside it (damaged, or cut short), and when
// its pages name more data than it holds: a file is read at most about
// twice over, however many pages name the same bytes. Reads the file (the
// device's position moves); never decodes pixels.
PELLMOR_EXPORT bool tiffDataKeys(QIODevice &file, QList<QByteArray> *keys);

// Why the image file cannot be decoded at all (its data damaged past what
// the header and truncation checks see: a flipped byte in a PNG's data, a
// broken JPEG stream), a sentence for the user; empty when it decodes.
// Decodes the file: for a page that was not recognised.
PELLMOR_EXPORT QString decodeFailure(const QString &path);

// Decodes one page (from 0) of a TIFF and encodes it as a PNG, within the
// process's decode budget (pixels is the page's size). The same page always
// gives the same bytes. Empty on failure, with why. pageKey, when given,
// receives the page's key (tiffPageKey).
PELLMOR_EXPORT QByteArray encodeTiffPage(const QString &source, int page, qint64 pixels, QString *why,
                                         QByteArray *pageKey = nullptr);
// The same, written as a new file at target. On failure, writeFailed says
// whether the page was read but could not be written.
PELLMOR_EXPORT bool writeTiffPage(const QString &source, int page, qint64 pixels, const QString &target,
                                  QString *why, bool *writeFailed, QByteArray *pageKey = nullptr);
// What a page of a TIFF is known by: the SHA-256 of its decoded image (its
// size, pixel type and rows). It stays the same while the page does,
// whatever else the file holds or comes to hold (pages appended by the
// scanning software, other pages rewritten), and it differs between pages.
// Decodes the page (no PNG is made); empty on failure, with why.
PELLMOR_EXPORT QByteArray tiffPageKey(const QString &source, int page, qint64 pixels, QString *why);

} // namespace pm
