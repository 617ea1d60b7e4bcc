// A folder of 200 generated files imported through the folder feeder into an
// own-card exam: 97 students' two-sided sheets in all four turns, then in a
// sub-folder blank pages, pages of another layout, a corrupt file, a
// zero-byte file and a link back to the root. Every good surface is
// recognised and stored with its student and paper, every file that is no
// image to decode is reported and not imported, the batch stops exactly
// once, the sources are left as they were. Also: the pages of a TIFF of
// several pages are sheets of their own, and image bombs and images too
// small to be a sheet are refused with their reasons.
#include "BatchTestSupport.h"
#include "WaitUntil.h"

#include "batch/FolderFeeder.h"
#include "cards/TemplatePages.h"
#include "result/SurfaceStatus.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <set>

using namespace pm;
using tallmark::test::waitUntil;

namespace {

QByteArray treeDigest(const QString &root)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString &f : files) {
        QFile file(f);
        file.open(QIODevice::ReadOnly);
        hash.addData(f.toUtf8());
        hash.addData(file.readAll());
        hash.addData(QByteArray::number(QFileInfo(f).lastModified().toMSecsSinceEpoch()));
    }
    return hash.result();
}

// A folder imported into a new batch of an exam: the batch, and what it and
// its feeder signalled from its start to its stop (or the deadline).
struct FolderImport
{
    QSharedPointer<BatchEngine> batch;
    QSharedPointer<FolderFeeder> feeder;
    std::unique_ptr<QSignalSpy> stops, rejected, errors;
    bool stopped = false;

    // The files the feeder refused, by name, with their reasons.
    std::map<QString, QString> reasons() const
    {
        std::map<QString, QString> byName;
        for (const QList<QVariant> &r : *rejected)
            byName[QFileInfo(r.at(0).toString()).fileName()] = r.at(1).toString();
        return byName;
    }
};

FolderImport importFolder(const QSharedPointer<btest::TestExam> &exam, const QString &root, const QString &source,
                          int deadlineMs, int batchNo = 1)
{
    FolderImport run;
    run.batch = btest::makeBatch(exam, root, batchNo);
    run.feeder = QSharedPointer<FolderFeeder>::create();
    run.feeder->setRootDir(source);
    run.batch->setFeeder(run.feeder);
    run.stops = std::make_unique<QSignalSpy>(run.batch.data(), &Service::stoped);
    run.rejected = std::make_unique<QSignalSpy>(run.feeder.data(), &FolderFeeder::fileRejected);
    run.errors = std::make_unique<QSignalSpy>(run.batch.data(), &BatchEngine::errord);
    run.batch->start();
    run.stopped = waitUntil([&] { return run.stops->count() == 1; }, deadlineMs);
    return run;
}

TEST(BatchImport, TwoHundredFilesOfEveryKindEndAsTheTruthSays)
{
    constexpr int kStudents = 97;
    btest::OwnCardKit kit;
    ASSERT_EQ(kit.sides(), 2);
    QStringList students;
    for (int i = 1; i <= kStudents; ++i)
        students << QStringLiteral("2025%1").arg(i, 4, 10, QLatin1Char('0'));
    rtest::ExamDb db(students, {1});
    QTemporaryDir root, source;

    // The students' sheets: each turned by its own code, in name order.
    std::map<QString, QString> truth; // source file name -> student
    for (int i = 0; i < kStudents; ++i)
        for (int side = 0; side < 2; ++side) {
            const QString name = QStringLiteral("s%1_%2.jpg").arg(i, 3, 10, QLatin1Char('0')).arg(side);
            kit.writeSide(source.filePath(name), students[i].toStdString(), side, i % 4 + 1);
            truth[name] = students[i];
        }
    // The bad files, after the sheets (a sub-folder is walked after its parent).
    const QString sub = source.filePath("zz_other");
    ASSERT_TRUE(QDir().mkpath(sub));
    const cv::Mat white(1754, 1240, CV_8U, cv::Scalar(255));
    cv::imwrite(QDir(sub).filePath("blank1.png").toStdString(), white);
    cv::imwrite(QDir(sub).filePath("blank2.png").toStdString(), white);
    const auto pages = tallmark::test::makeTemplatePages(2);
    tallmark::test::TemplateScanOptions turned;
    turned.direction = 4;
    cv::imwrite(QDir(sub).filePath("foreign1.png").toStdString(),
                tallmark::test::scanTemplatePage(pages[0], {}).image);
    cv::imwrite(QDir(sub).filePath("foreign2.png").toStdString(),
                tallmark::test::scanTemplatePage(pages[1], turned).image);
    {
        QFile corrupt(QDir(sub).filePath("corrupt.jpg"));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(QByteArrayLiteral("\xff\xd8\xff\xe0 not really a jpeg").repeated(50));
        QFile empty(QDir(sub).filePath("empty.png"));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(source.path(), QDir(sub).filePath("loop")));
    QDirIterator count(source.path(), QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    int files = 0;
    while (count.hasNext()) {
        count.next();
        ++files;
    }
    ASSERT_EQ(files, 200);
    const QByteArray sourceBefore = treeDigest(source.path());

    auto exam = QSharedPointer<btest::TestExam>::create(db.dao, kit.schema());
    const FolderImport run = importFolder(exam, root.path(), source.path(), 600000);
    ASSERT_TRUE(run.stopped);
    EXPECT_FALSE(waitUntil([&] { return run.stops->count() > 1; }, 1000));

    // The zero-byte file, the corrupt one and the link back were reported
    // and not imported; nothing else was refused by the feeder.
    EXPECT_EQ(run.reasons(), (std::map<QString, QString>{{"empty.png", QStringLiteral("空文件")},
                                                    {"corrupt.jpg", QStringLiteral("图像文件头已损坏")},
                                                    {"loop", QStringLiteral("文件夹链接指向它的上级文件夹，不再进入")}}));
    EXPECT_EQ(run.errors->count(), 0);
    EXPECT_EQ(treeDigest(source.path()), sourceBefore);

    struct Row
    {
        int id, sheet, image, paper, status;
        QString student, local;
    };
    std::vector<Row> rows;
    {
        PM_DB_HELPER(h, db.dao);
        QSqlQuery q(h.database());
        ASSERT_TRUE(q.exec("select surface_id, batch_sheet_no, batch_surface_no, ifnull(paper_id,0), surface_status, "
                           "ifnull(student_id,''), local_path from student_surface order by surface_id"));
        while (q.next())
            rows.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt(),
                            q.value(4).toInt(), q.value(5).toString(), q.value(6).toString()});
    }
    ASSERT_EQ(rows.size(), 198u);
    // Images in feed order: the students' sides first, numbered 1.. in order.
    std::set<int> papers;
    for (int i = 0; i < 2 * kStudents; ++i) {
        const Row &r = rows[size_t(i)];
        EXPECT_EQ(r.image, i + 1);
        EXPECT_EQ(r.student, students[i / 2]) << "surface " << r.id;
        EXPECT_EQ(r.status & (EXCEPTION_MASK | PRASE_FAIL | INACTIVE_MASK), 0)
            << "surface " << r.id << " status " << std::hex << r.status;
        // The side with the exam number is read; the other takes the paper's student.
        EXPECT_TRUE(r.status & (i % 2 == 0 ? int(MARKED) : int(AUTO_MARK))) << r.id << std::hex << " " << r.status;
        if (i % 2 == 1) {
            EXPECT_EQ(r.paper, rows[size_t(i - 1)].paper) << "sides of one sheet in one paper";
            papers.insert(r.paper);
        }
    }
    EXPECT_EQ(int(papers.size()), kStudents);
    // The bad pages: stored, with no student, each marked blank or not
    // recognised, so the exception pages show them.
    for (size_t i = 2 * kStudents; i < rows.size(); ++i) {
        const Row &r = rows[i];
        EXPECT_TRUE(r.student.isEmpty()) << r.local.toStdString();
        EXPECT_NE(r.status & (DONT_MARK | PRASE_FAIL), 0) << r.local.toStdString() << std::hex << " " << r.status;
    }
    EXPECT_EQ(db.count("select batch_status from batch where batch_id=1"), 2);
    EXPECT_EQ(QDir(run.batch->fullDir()).entryList({"*.norvel.png"}, QDir::Files).size(), 198);
}

} // namespace

namespace {

// The same road for an exam whose card is of another layout: the students'
// two pages in all four turns, then blank pages, own cards (foreign here) and
// a corrupt file.
TEST(BatchImport, OtherLayoutSheetsInEveryTurnEndAsTheTruthSays)
{
    constexpr int kStudents = 16;
    btest::OtherLayoutKit kit;
    btest::OwnCardKit ownCards;
    QStringList students;
    for (int i = 1; i <= kStudents; ++i)
        students << QStringLiteral("2026%1").arg(i, 4, 10, QLatin1Char('0'));
    rtest::ExamDb db(students, {1});
    QTemporaryDir root, source;
    const int turns[] = {1, 2, 4, 8};
    for (int i = 0; i < kStudents; ++i) {
        for (int page = 0; page < 2; ++page)
            kit.writePage(source.filePath(QStringLiteral("s%1_%2.png").arg(i, 3, 10, QLatin1Char('0')).arg(page)),
                          students[i].toStdString(), page, turns[(i + page) % 4]);
    }
    const QString sub = source.filePath("zz_other");
    ASSERT_TRUE(QDir().mkpath(sub));
    cv::imwrite(QDir(sub).filePath("blank.png").toStdString(), cv::Mat(2339, 1654, CV_8U, cv::Scalar(255)));
    ownCards.writeSide(QDir(sub).filePath("own0.jpg"), "20250001", 0);
    ownCards.writeSide(QDir(sub).filePath("own1.jpg"), "20250001", 1);
    {
        QFile corrupt(QDir(sub).filePath("corrupt.png"));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(QByteArray("\x89PNG\r\n\x1a\n broken", 16).repeated(40));
    }
    const int files = 2 * kStudents + 3; // the corrupt file is refused

    auto exam = QSharedPointer<btest::TestExam>::create(db.dao, kit.schema());
    const FolderImport run = importFolder(exam, root.path(), source.path(), 600000);
    ASSERT_TRUE(run.stopped);
    EXPECT_EQ(run.reasons(), (std::map<QString, QString>{{"corrupt.png", QStringLiteral("图像文件头已损坏")}}));

    std::vector<std::tuple<int, int, QString, int>> rows; // status, paper, student, surface_num
    {
        PM_DB_HELPER(h, db.dao);
        QSqlQuery q(h.database());
        ASSERT_TRUE(q.exec("select surface_status, ifnull(paper_id,0), ifnull(student_id,''), surface_num "
                           "from student_surface order by surface_id"));
        while (q.next())
            rows.emplace_back(q.value(0).toInt(), q.value(1).toInt(), q.value(2).toString(), q.value(3).toInt());
    }
    ASSERT_EQ(int(rows.size()), files);
    for (int i = 0; i < 2 * kStudents; ++i) {
        const auto &[status, paper, student, page] = rows[size_t(i)];
        EXPECT_EQ(student, students[i / 2]) << i;
        EXPECT_EQ(page, i % 2 + 1) << i;
        EXPECT_EQ(status & (EXCEPTION_MASK | PRASE_FAIL | INACTIVE_MASK), 0) << i << std::hex << " " << status;
        if (i % 2 == 1) {
            EXPECT_EQ(paper, std::get<1>(rows[size_t(i - 1)])) << i;
        }
    }
    for (int i = 2 * kStudents; i < files; ++i) {
        const auto &[status, paper, student, page] = rows[size_t(i)];
        EXPECT_TRUE(student.isEmpty()) << i;
        EXPECT_NE(status & (DONT_MARK | PRASE_FAIL), 0) << i << std::hex << " " << status;
    }
    EXPECT_EQ(db.count("select batch_status from batch where batch_id=1"), 2);
}

} // namespace

namespace {


// A grey page as a BMP whose pixels are run-length coded, as image tools
// save a grey page: an 8-bit palette of greys, RLE8 (or RLE4 with 16 greys),
// each row coded as the file stores it, padded to a multiple of four bytes,
// the runs going over the padding, in encoded runs only.
QByteArray runLengthBmp(const cv::Mat &grey, int bits)
{
    const int width = grey.cols, height = grey.rows;
    const int colours = bits == 8 ? 256 : 16;
    const int rowBytes = ((width * bits + 31) / 32) * 4;
    const int rowPixels = rowBytes * 8 / bits;
    QByteArray data;
    for (int y = height - 1; y >= 0; --y) {
        std::vector<int> row(size_t(rowPixels), 0);
        for (int x = 0; x < width; ++x)
            row[size_t(x)] = bits == 8 ? grey.at<uchar>(y, x) : grey.at<uchar>(y, x) / 17;
        for (int x = 0; x < rowPixels;) {
            int n = 1;
            while (x + n < rowPixels && n < 255 && row[size_t(x + n)] == row[size_t(x)])
                ++n;
            data += char(n);
            data += char(bits == 8 ? row[size_t(x)] : row[size_t(x)] << 4 | row[size_t(x)]);
            x += n;
        }
        data += QByteArray("\0\0", 2); // end of the row
    }
    data += QByteArray("\0\1", 2); // end of the bitmap
    const auto le = [](QByteArray &out, quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xff);
    };
    const quint32 offset = 14 + 40 + quint32(colours) * 4;
    QByteArray bmp("BM");
    le(bmp, offset + quint32(data.size()), 4);
    le(bmp, 0, 4);
    le(bmp, offset, 4);
    le(bmp, 40, 4);
    le(bmp, quint32(width), 4);
    le(bmp, quint32(height), 4);
    le(bmp, 1, 2);
    le(bmp, quint32(bits), 2);
    le(bmp, bits == 8 ? 1 : 2, 4); // RLE8, RLE4
    le(bmp, quint32(data.size()), 4);
    le(bmp, 7874, 4); // 200 dpi
    le(bmp, 7874, 4);
    le(bmp, quint32(colours), 4);
    le(bmp, quint32(colours), 4);
    for (int i = 0; i < colours; ++i) {
        const int level = bits == 8 ? i : i * 17;
        bmp += char(level);
        bmp += char(level);
        bmp += char(level);
        bmp += char(0);
    }
    return bmp + data;
}

// Sheets saved as BMP files whose pixels are run-length coded (RLE8 and
// RLE4), rows of a width that is no multiple of four, are read like the
// same sheets as plain BMP files: every side has its student, none is a
// recognition failure.
TEST(BatchImport, RunLengthCodedBmpSheetsAreReadLikeAnyOther)
{
    btest::OwnCardKit kit;
    const QStringList students{QStringLiteral("20290001"), QStringLiteral("20290002"), QStringLiteral("20290003")};
    rtest::ExamDb db(students, {1});
    QTemporaryDir root, source, scratch;
    for (int i = 0; i < students.size(); ++i)
        for (int side = 0; side < 2; ++side) {
            const QString drawn = scratch.filePath(QStringLiteral("side%1_%2.png").arg(i).arg(side));
            kit.writeSide(drawn, students[i].toStdString(), side, 1);
            cv::Mat grey = cv::imread(drawn.toStdString(), cv::IMREAD_GRAYSCALE);
            ASSERT_FALSE(grey.empty());
            // A width that is no multiple of four: the rows are padded.
            if (grey.cols % 4 == 0)
                cv::copyMakeBorder(grey, grey, 0, 0, 0, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
            const QString bmp = source.filePath(QStringLiteral("s%1_%2.bmp").arg(i).arg(side));
            if (i == 2) {
                ASSERT_TRUE(cv::imwrite(bmp.toStdString(), grey)); // plain
                continue;
            }
            QFile f(bmp);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            const QByteArray bytes = runLengthBmp(grey, i == 0 ? 8 : 4);
            ASSERT_EQ(f.write(bytes), bytes.size());
        }

    auto exam = QSharedPointer<btest::TestExam>::create(db.dao, kit.schema());
    const FolderImport run = importFolder(exam, root.path(), source.path(), 300000);
    ASSERT_TRUE(run.stopped);
    EXPECT_EQ(run.reasons(), (std::map<QString, QString>()));

    std::vector<std::pair<int, QString>> rows; // paper, student
    {
        PM_DB_HELPER(h, db.dao);
        QSqlQuery q(h.database());
        ASSERT_TRUE(q.exec("select ifnull(paper_id,0), ifnull(student_id,''), surface_status from student_surface "
                           "order by surface_id"));
        while (q.next()) {
            rows.emplace_back(q.value(0).toInt(), q.value(1).toString());
            EXPECT_EQ(q.value(2).toInt() & (EXCEPTION_MASK | PRASE_FAIL | INACTIVE_MASK), 0)
                << rows.size() << " " << std::hex << q.value(2).toInt();
        }
    }
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].second, students[int(i / 2)]) << i;
        EXPECT_EQ(rows[i].first, rows[i - i % 2].first) << i;
    }
}

TEST(BatchImport, PagesOfATiffAreSheetsOfTheirOwnAndBombsAreRefused)
{
    btest::OwnCardKit kit;
    const QStringList students{QStringLiteral("20270001"), QStringLiteral("20270002"), QStringLiteral("20270003")};
    rtest::ExamDb db(students, {1});
    QTemporaryDir root, source, scratch;
    // The first and third students' sides as JPEG files, the second's as
    // the two pages of one TIFF.
    for (int i : {0, 2})
        for (int side = 0; side < 2; ++side)
            kit.writeSide(source.filePath(QStringLiteral("s%1_%2.jpg").arg(i).arg(side)), students[i].toStdString(),
                          side, side + 1);
    std::vector<cv::Mat> pages;
    for (int side = 0; side < 2; ++side) {
        const QString path = scratch.filePath(QStringLiteral("side%1.png").arg(side));
        kit.writeSide(path, students[1].toStdString(), side, 1);
        pages.push_back(cv::imread(path.toStdString(), cv::IMREAD_GRAYSCALE));
    }
    ASSERT_TRUE(cv::imwrite(source.filePath(QStringLiteral("s1.tif")).toStdString(), pages));
    for (const auto &bad : {qMakePair(QStringLiteral("x_bomb.png"), btest::declaredPng(30000, 30000)),
                            qMakePair(QStringLiteral("x_dot.png"), btest::declaredPng(1, 1))}) {
        QFile f(source.filePath(bad.first));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bad.second);
    }

    auto exam = QSharedPointer<btest::TestExam>::create(db.dao, kit.schema());
    const FolderImport run = importFolder(exam, root.path(), source.path(), 300000);
    ASSERT_TRUE(run.stopped);

    std::map<QString, QString> reasons = run.reasons();
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_TRUE(reasons["x_bomb.png"].startsWith(QStringLiteral("图像尺寸过大（30000×30000"))) << reasons["x_bomb.png"].toStdString();
    EXPECT_TRUE(reasons["x_dot.png"].startsWith(QStringLiteral("图像尺寸过小"))) << reasons["x_dot.png"].toStdString();

    // Six sides in order, three papers, each with its student; the TIFF's
    // pages are the second paper's two sheets.
    std::vector<std::pair<int, QString>> rows; // paper, student
    {
        PM_DB_HELPER(h, db.dao);
        QSqlQuery q(h.database());
        ASSERT_TRUE(q.exec("select ifnull(paper_id,0), ifnull(student_id,''), surface_status from student_surface "
                           "order by surface_id"));
        while (q.next()) {
            rows.emplace_back(q.value(0).toInt(), q.value(1).toString());
            EXPECT_EQ(q.value(2).toInt() & (EXCEPTION_MASK | PRASE_FAIL | INACTIVE_MASK), 0)
                << std::hex << q.value(2).toInt();
        }
    }
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].second, students[int(i / 2)]) << i;
        EXPECT_EQ(rows[i].first, rows[i - i % 2].first) << i;
    }
    EXPECT_NE(rows[0].first, rows[2].first);
    EXPECT_NE(rows[2].first, rows[4].first);
}

} // namespace

namespace {

// The same two students' sheets imported into two batches of one exam (a
// run killed before it submitted, run again): every paper is a duplicate,
// in both batches at once, and submitting the first batch's papers, listed
// while they were still normal, commits none of them.
TEST(BatchImport, TheSameSheetsInTwoBatchesAreDuplicatesAndNoneIsSubmitted)
{
    btest::OwnCardKit kit;
    const QStringList students{QStringLiteral("20280001"), QStringLiteral("20280002")};
    rtest::ExamDb db(students, {1, 2});
    QTemporaryDir root, source;
    for (int i = 0; i < students.size(); ++i)
        for (int side = 0; side < 2; ++side)
            kit.writeSide(source.filePath(QStringLiteral("s%1_%2.jpg").arg(i).arg(side)), students[i].toStdString(),
                          side, 1);
    auto exam = QSharedPointer<btest::TestExam>::create(db.dao, kit.schema());
    const auto import = [&](int batchNo) {
        const FolderImport run = importFolder(exam, root.path(), source.path(), 300000, batchNo);
        EXPECT_TRUE(run.stopped);
        return run.batch;
    };
    const auto papersOf = [&](int batchNo) {
        QVector<int> ids;
        PM_DB_HELPER(h, db.dao);
        QSqlQuery q(h.database());
        EXPECT_TRUE(q.exec(QStringLiteral("select distinct paper_id from student_surface where batch_no=%1 and "
                                          "(surface_status&%2)=0 order by paper_id")
                               .arg(batchNo)
                               .arg(EXCEPTION_MASK)));
        while (q.next())
            ids << q.value(0).toInt();
        return ids;
    };
    const auto first = import(1);
    const QVector<int> ready = papersOf(1);
    ASSERT_EQ(ready.size(), 2) << "both papers of the first import are normal";
    import(2);
    EXPECT_TRUE(papersOf(1).isEmpty());
    EXPECT_TRUE(papersOf(2).isEmpty());
    EXPECT_EQ(db.count(QStringLiteral("select count(*) from student_surface where (surface_status&%1)=0")
                           .arg(PAPER_ID_CONFLICT)),
              0);
    QVector<int> heldBack;
    EXPECT_EQ(first->submitPapers(ready, &heldBack), 0);
    EXPECT_EQ(heldBack, ready);
    EXPECT_EQ(db.count("select count(*) from student_surface where commit_id is not null"), 0);
}

} // namespace
