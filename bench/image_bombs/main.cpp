// Image bombs: small files that declare enormous pages. A 900 KB PNG of
// 30000 x 30000 pixels decodes to 900 MB grey (several GB in colour), and
// recognition would then work on it; a folder of them, decoded side by side
// on the batch's pool, would take the machine's memory.
//
// Eight bombs (PNG of zeros made with zlib, and JPEG, BMP and TIFF files
// whose headers were enlarged) and two real sheets go through a whole batch
// twice: by the folder feeder, which refuses each bomb from its header with
// a message, and as a scanner hands files over (straight to the batch), where
// the parse task refuses them from their headers and stores them as not
// recognised. The figure is the process's peak resident set (VmHWM), whose
// target is under 1 GB.
//
// Usage: bench_image_bombs [unguarded]
//   unguarded: also decodes the first bomb with the image library alone, to
//   show what the header check saves (needs about 1 GB more).

#include "BatchTestSupport.h"
#include "ProcessStats.h"
#include "batch/BatchEngine.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "os/ImageFiles.h"
#include "os/ImageMemory.h"
#include "ToolArguments.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <cstdio>
#include <vector>

namespace {

using tallmark::test::peakRssKb;

constexpr long kTargetKb = 1024L * 1024L;

void chunk(QFile &f, const char type[4], const QByteArray &data)
{
    uchar len[4];
    qToBigEndian<quint32>(quint32(data.size()), len);
    f.write(reinterpret_cast<char *>(len), 4);
    const QByteArray typed = QByteArray(type, 4) + data;
    f.write(typed);
    uchar crc[4];
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))), crc);
    f.write(reinterpret_cast<char *>(crc), 4);
}

// A PNG of zeros, compressed row by row: a few hundred kilobytes for
// hundreds of megapixels.
bool writeZeroPng(const QString &path, quint32 w, quint32 h, int channels)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr(13, 0);
    qToBigEndian<quint32>(w, ihdr.data());
    qToBigEndian<quint32>(h, ihdr.data() + 4);
    ihdr[8] = 8;
    ihdr[9] = char(channels == 3 ? 2 : 0);
    chunk(f, "IHDR", ihdr);
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<Bytef> row(size_t(w) * size_t(channels) + 1, 0); // filter byte 0, then zeros
    std::vector<Bytef> out(1 << 16);
    const auto drain = [&](int flush) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        const int rc = deflate(&z, flush);
        const size_t n = out.size() - z.avail_out;
        if (n > 0)
            chunk(f, "IDAT", QByteArray(reinterpret_cast<char *>(out.data()), int(n)));
        return rc;
    };
    for (quint32 y = 0; y < h; ++y) {
        z.next_in = const_cast<Bytef *>(row.data());
        z.avail_in = uInt(row.size());
        while (z.avail_in > 0)
            drain(Z_NO_FLUSH);
    }
    while (drain(Z_FINISH) != Z_STREAM_END) {
    }
    deflateEnd(&z);
    chunk(f, "IEND", QByteArray());
    return true;
}

template <class T>
void putAt(QByteArray &b, int at, T value, bool big)
{
    uchar bytes[sizeof(T)];
    if (big)
        qToBigEndian<T>(value, bytes);
    else
        qToLittleEndian<T>(value, bytes);
    b.replace(at, int(sizeof(T)), reinterpret_cast<const char *>(bytes), int(sizeof(T)));
}

// A small image encoded by the image library, its declared size then
// changed in place: the file stays small, the header names a huge page.
bool writeEnlarged(const QString &path, const char *ext, quint32 w, quint32 h)
{
    QByteArray b;
    if (QFile::exists(path)) { // written already (the pages of a TIFF)
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        b = in.readAll();
    } else {
        std::vector<uchar> bytes;
        cv::imencode(ext, cv::Mat(16, 16, CV_8UC1, cv::Scalar(128)), bytes);
        b = QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    }
    if (QByteArray(ext) == ".jpg") {
        const int sof = b.indexOf(QByteArray("\xff\xc0", 2));
        if (sof < 0)
            return false;
        putAt<quint16>(b, sof + 5, quint16(h), true);
        putAt<quint16>(b, sof + 7, quint16(w), true);
    } else if (QByteArray(ext) == ".bmp") {
        putAt<qint32>(b, 18, qint32(w), false);
        putAt<qint32>(b, 22, qint32(h), false);
    } else { // TIFF, little-endian as the library writes it: every page's size tags
        quint32 ifd = qFromLittleEndian<quint32>(b.constData() + 4);
        while (ifd != 0 && int(ifd) + 2 < b.size()) {
            const int entries = qFromLittleEndian<quint16>(b.constData() + ifd);
            for (int i = 0; i < entries; ++i) {
                const int e = int(ifd) + 2 + 12 * i;
                const quint16 tag = qFromLittleEndian<quint16>(b.constData() + e);
                if (tag == 256 || tag == 257) {
                    putAt<quint16>(b, e + 2, 4, false); // LONG
                    putAt<quint32>(b, e + 8, tag == 256 ? w : h, false);
                }
            }
            ifd = qFromLittleEndian<quint32>(b.constData() + ifd + 2 + 12 * entries);
        }
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
}

struct Bomb
{
    const char *name;
    std::function<bool(const QString &)> write;
};

void report(const char *what, long before, const QString &detail)
{
    const long peak = peakRssKb();
    std::printf("  %-34s peak %7.1f MB (+%6.1f MB)  %s\n", what, peak / 1024.0, (peak - before) / 1024.0,
                detail.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: bench_image_bombs [unguarded]\n";
    bool unguarded = false;
    {
        const tallmark::tool::Arguments args = tallmark::tool::readArguments(argc, argv);
        int answered = tallmark::tool::answerHelpOrUnknown(args, "bench_image_bombs", usage);
        if (answered < 0)
            answered = tallmark::tool::readNumbers(args, 1, {}, "bench_image_bombs", usage);
        if (answered < 0 && !args.positions.empty()) {
            if (args.positions[0] == "unguarded")
                unguarded = true;
            else
                answered = tallmark::tool::refuseArguments(
                    "bench_image_bombs", "\"" + args.positions[0] + "\" is not \"unguarded\"", usage);
        }
        if (answered >= 0)
            return answered;
    }
    QApplication app(argc, argv);
    platform::keepFreedImageMemory();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("bombs"));
    QDir().mkpath(folder);

    const std::vector<Bomb> bombs = {
        {"b1_30000x30000.png", [](const QString &p) { return writeZeroPng(p, 30000, 30000, 1); }},
        {"b2_20000x20000.png", [](const QString &p) { return writeZeroPng(p, 20000, 20000, 1); }},
        {"b3_15000x15000_colour.png", [](const QString &p) { return writeZeroPng(p, 15000, 15000, 3); }},
        {"b4_50000x20000.png", [](const QString &p) { return writeZeroPng(p, 50000, 20000, 1); }},
        {"b5_30000x30000.jpg", [](const QString &p) { return writeEnlarged(p, ".jpg", 30000, 30000); }},
        {"b6_20000x25000.jpg", [](const QString &p) { return writeEnlarged(p, ".jpg", 20000, 25000); }},
        {"b7_30000x30000.bmp", [](const QString &p) { return writeEnlarged(p, ".bmp", 30000, 30000); }},
        {"b8_pages_20000x20000.tif", [](const QString &p) {
             std::vector<cv::Mat> pages(3, cv::Mat(16, 16, CV_8UC1, cv::Scalar(200)));
             return cv::imwrite(p.toStdString(), pages) && writeEnlarged(p, ".tif", 20000, 20000);
         }},
    };
    qint64 bombBytes = 0;
    QStringList bombPaths;
    for (const Bomb &b : bombs) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(b.name));
        if (!b.write(path)) {
            std::fprintf(stderr, "cannot write %s\n", b.name);
            return 1;
        }
        bombBytes += QFileInfo(path).size();
        bombPaths << path;
    }
    // Two real sheets among them.
    const btest::OwnCardKit kit;
    kit.writeSide(QDir(folder).filePath(QStringLiteral("s1.jpg")), "20240001", 0);
    kit.writeSide(QDir(folder).filePath(QStringLiteral("s2.jpg")), "20240001", 1);

    std::printf("bench_image_bombs: 8 bombs in %.1f MB declaring", bombBytes / 1048576.0);
    qint64 declared = 0;
    for (const QString &p : bombPaths) {
        const platform::ImageHeader h = platform::readImageHeader(p);
        for (const QSize &s : h.pages)
            declared += qint64(s.width()) * s.height();
    }
    std::printf(" %.0f Mpx in all; limits: %lld Mpx a page, %lld MB a file\n", declared / 1e6,
                platform::imageLimits().maxPixels / 1000000, platform::imageLimits().maxFileBytes >> 20);

    const long start = peakRssKb();
    std::printf("  %-34s peak %7.1f MB\n", "at start", start / 1024.0);

    auto runBatch = [&](const QString &root, const QSharedPointer<pm::IFeeder> &feeder,
                        const std::function<void()> &feed) {
        QTemporaryDir db;
        auto dao = QSharedPointer<pm::ExamDao>::create();
        dao->open(db.filePath("exam.db"));
        {
            PM_DB_HELPER(h, dao);
            h.beginTransction();
            dao->insertBatch(h.database(), 1, 0, 0, 0, QStringLiteral("b1"));
            h.commit();
        }
        auto exam = QSharedPointer<btest::TestExam>::create(dao, kit.schema());
        auto batch = btest::makeBatch(exam, root);
        batch->setFeeder(feeder);
        QEventLoop loop;
        QObject::connect(batch.data(), &pm::Service::stoped, &loop, &QEventLoop::quit);
        batch->start();
        if (feed)
            feed();
        loop.exec();
        int stored = 0;
        PM_DB_HELPER(h, dao);
        dao->countSurfaceCountByBatchNo(h.database(), 1, stored);
        return stored;
    };

    // 1. By the folder feeder.
    {
        QTemporaryDir root;
        auto feeder = QSharedPointer<pm::FolderFeeder>::create();
        feeder->setRootDir(folder);
        QSignalSpy refused(feeder.data(), &pm::FolderFeeder::fileRejected);
        QElapsedTimer t;
        t.start();
        const long before = peakRssKb();
        const int stored = runBatch(root.path(), feeder, {});
        report("folder import (feeder refuses)", before,
               QStringLiteral("%1 refused, %2 sheets stored, %3 s").arg(refused.size()).arg(stored).arg(t.elapsed() / 1000.0, 0, 'f', 1));
    }
    // 2. Handed over as a scanner does: straight into the batch.
    {
        QTemporaryDir root;
        auto feeder = QSharedPointer<btest::ManualFeeder>::create();
        QElapsedTimer t;
        t.start();
        const long before = peakRssKb();
        const int stored = runBatch(root.path(), feeder, [&] {
            // The run takes images once it has started its feeder.
            QEventLoop wait;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
                if (feeder->running)
                    wait.quit();
            });
            poll.start(5);
            wait.exec();
            int sheet = 0;
            for (const QString &p : bombPaths)
                emit feeder->imgReady(++sheet, p);
            feeder->finish();
        });
        report("scanner hand-over (parse refuses)", before,
               QStringLiteral("%1 stored as not recognised, %2 s").arg(stored).arg(t.elapsed() / 1000.0, 0, 'f', 1));
    }
    const long peak = peakRssKb();
    std::printf("peak resident set %.1f MB: %s the target of under 1024 MB\n", peak / 1024.0,
                peak < kTargetKb ? "within" : "ABOVE");
    if (unguarded) {
        const long before = peakRssKb();
        const cv::Mat m = cv::imread(bombPaths.first().toStdString(), cv::IMREAD_GRAYSCALE);
        report("the first bomb decoded unguarded", before, QStringLiteral("%1 x %2").arg(m.cols).arg(m.rows));
    }
    return peak < kTargetKb ? 0 : 1;
}
