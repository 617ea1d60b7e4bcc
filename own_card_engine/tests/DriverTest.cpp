// The surface driver and the engine entry, with a page reader stand-in.

#include "AFWrapper.h"
#include "AFWrapper/ImageFile.h"
#include "PageCutter/PageCutter.h"
#include "MarkingCardAnalyzeEngine.h"
#include "owncard/OwnCardSheets.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <thread>

namespace oc = tallmark::test::owncard;

namespace {

// Runs the engine on sheets rendered into a temporary folder, with a fake page reader, so that
// locating, turning, page cutting and result filling are tested apart from mark reading. The
// fixture installs a factory that gives each driver a FakeReader writing to the fixture's one
// ReaderLog. A test sets the log's flags before a call and afterwards compares the folders and
// page numbers it collected with the engine's result. The tests without the fixture exercise the
// failure result, the image file helpers, parallel cutting and the AFComponent reader directly.
struct ReaderLog {
    std::vector<std::string> folders;
    std::vector<int> pageNums;
    bool answer = true;
    bool throwOpenCv = false;
};

// The driver owns the reader it gets from the factory, so what a test wants to see afterwards goes
// into the log, which the fixture owns and which must outlive every reader.
class FakeReader : public PageReader {
public:
    explicit FakeReader(ReaderLog* log) : log(log) {}
    void setMarkJudge(MarkJudge* judge) override { EXPECT_NE(judge, nullptr); }
    // Leaves isParseSuccess unset on purpose of the checks: the 1 and 0 the tests expect there
    // follow from the returned answer, not from the entry built here. With throwOpenCv set it
    // throws before touching the log or the result.
    bool AnalyzeMarkCard(ImagePageInfo page, QLNFMarkCardStruct, std::string imagePath, std::string folder) override
    {
        if (log->throwOpenCv)
            CV_Error(cv::Error::StsBadArg, "reader failed");
        EXPECT_FALSE(page.image.empty());
        log->folders.push_back(folder);
        log->pageNums.push_back(page.pageNum);
        // Starts from a fresh result, so that a reader used for several pages still reports one
        // image entry for each page.
        result = QLNFOnePageResult();
        QLNFImageEntry entry;
        entry.orgImageURL = imagePath;
        entry.imageURL = folder + "/p" + std::to_string(page.pageNum) + ".jpg";
        entry.pageNum = page.pageNum;
        result.onePageImage.push_back(entry);
        result.absent = "0";
        return log->answer;
    }
    void GetPageResult(QLNFOnePageResult& out) override { out = result; }

private:
    ReaderLog* log;
    QLNFOnePageResult result;
};

class Driver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        out = dir.filePath("out").toStdString();
        QDir().mkpath(QString::fromStdString(out));
        // The factory captures this fixture and is held by AFWrapper beyond the single call, hence
        // the reset in TearDown.
        AFWrapper::setReaderFactory([this] { return std::make_unique<FakeReader>(&log); });
    }
    // Without the reset, the factory would keep a pointer to a destroyed fixture and the next user
    // of AFWrapper would get readers logging into it.
    void TearDown() override { AFWrapper::setReaderFactory(nullptr); }

    // Encodes as PNG in memory and writes the bytes itself, so the name may carry an extension
    // OpenCV has no encoder for. With colour set, the file has three equal channels, which lets a
    // test see whether the driver turns it to grey.
    std::string writeSheet(const QLNFMarkCardStruct& card, oc::SheetRequest request, const std::string& name,
                           bool colour = false)
    {
        cv::Mat image = oc::renderSheet(card, request).image;
        if (colour)
            cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::vector<uchar> bytes;
        cv::imencode(".png", image, bytes);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }

    // Compares files as raw bytes rather than pixels, so even writing the same image again with
    // another encoding would show up as a change.
    static QByteArray bytesOf(const std::string& path)
    {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Lists plain files only; the out folder made in SetUp lies in the same place but is not
    // counted.
    QStringList filesIn(const QString& sub = QString()) const
    {
        return QDir(dir.filePath(sub)).entryList(QDir::Files);
    }

    QTemporaryDir dir;
    std::string out;
    ReaderLog log;
};

}  // namespace

TEST_F(Driver, UprightSheetIsReadAndLeftAlone)
{
    const QLNFMarkCardStruct card = oc::makeCard("A3-3", 2);
    oc::SheetRequest request;
    // Counted from 0, so this is the second surface. With three pages to a surface its pages are
    // 4, 5 and 6, and the engine reports surfaceNum 2, counted from 1.
    request.surfacePosition = 1;
    const std::string path = writeSheet(card, request, "scan.png");
    const QByteArray before = bytesOf(path);

    QLNSurfaceParseResult result;
    MarkingCardAnalyzeEngine().Analyze(QString::fromStdString(path), 7, card, QString::fromStdString(out), 0,
                                       result);
    ASSERT_EQ(result.pages.size(), 3);
    EXPECT_EQ(result.surfaceNum, 2);
    EXPECT_FALSE(result.isBlankSurface);
    EXPECT_EQ(result.imagePath, QString::fromStdString(path));
    EXPECT_EQ(log.pageNums, (std::vector<int>{4, 5, 6}));
    // Analyze names the folders by the page's position on the surface, 1 to 3, although the page
    // numbers are 4 to 6. The 7 is the second argument of the call.
    EXPECT_EQ(log.folders, (std::vector<std::string>{out + "/7_1", out + "/7_2", out + "/7_3"}));
    for (const auto& f : log.folders)
        EXPECT_TRUE(QDir(QString::fromStdString(f)).exists()) << f;
    for (const auto& page : result.pages) {
        ASSERT_EQ(page.onePageImage.size(), 1);
        EXPECT_EQ(page.onePageImage[0].isParseSuccess, 1);
    }
    // Integer arithmetic that multiplies first: 1901 * 200 / 115 gives 3306, and 1344 * 200 / 115
    // gives 2337. Dividing 200 by 115 first would give 1 and leave the sizes unscaled.
    EXPECT_EQ(result.correctedImgWidth, 1901 * 200 / 115);
    EXPECT_EQ(result.correctedImgHeight, 1344 * 200 / 115);
    // An upright scan needs no turning, so the file must stay identical to the byte.
    EXPECT_EQ(bytesOf(path), before);
}

TEST_F(Driver, TurnedScanIsWrittenBackUprightAndGrey)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    for (int direction : {2, 4, 8}) {
        oc::SheetRequest request;
        request.direction = direction;
        const std::string path = writeSheet(card, request, "turned" + std::to_string(direction) + ".png", true);
        // Has to be read before analyze(), which replaces the file at the same path with the
        // turned image.
        const cv::Mat grey = readImageFile(path, 0);
        AFWrapper driver(path, 1, card, out);
        ASSERT_TRUE(driver.analyze()) << direction;
        // IMREAD_UNCHANGED keeps the stored channel count. The default mode would expand a grey
        // file to three channels and the check below could not tell the difference.
        const cv::Mat written = cv::imread(path, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(written.channels(), 1) << direction;
        cv::Mat expected;
        // Direction 2 is undone by a quarter turn clockwise (transpose, then mirror left to
        // right), 4 by a half turn, and 8 by a quarter turn anticlockwise (transpose, then mirror
        // top to bottom).
        if (direction == 2) {
            cv::transpose(grey, expected);
            cv::flip(expected, expected, 1);
        } else if (direction == 4) {
            cv::flip(grey, expected, -1);
        } else {
            cv::transpose(grey, expected);
            cv::flip(expected, expected, 0);
        }
        ASSERT_EQ(written.size(), expected.size());
        // Zero is a fair demand: these turns only move pixels without interpolation, and PNG
        // stores them without loss.
        EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0) << direction;
        // read again, the sheet is now upright
        AFWrapper again(path, 1, card, out);
        EXPECT_TRUE(again.analyze());
    }
    // nothing but the scans is left in the folder
    EXPECT_EQ(filesIn().size(), 3);
}

TEST_F(Driver, FailedWriteBackIsAFailureAndKeepsTheScan)
{
    // PNG bytes under a name no encoder knows: reading works, writing cannot.
    const QLNFMarkCardStruct card = oc::makeCard("A3-3", 1);
    oc::SheetRequest request;
    // The half turn is what forces a write-back. An upright sheet would be read without writing
    // and the call would not fail.
    request.direction = 4;
    const std::string path = writeSheet(card, request, "scan.unknownformat");
    const QByteArray before = bytesOf(path);
    QLNSurfaceParseResult result;
    EXPECT_FALSE(MarkingCardAnalyzeEngine().AnalyzeWithSurface(QString::fromStdString(path), 3, card,
                                                               QString::fromStdString(out), 1, result));
    EXPECT_EQ(bytesOf(path), before);
    // The failed write may not leave a partial or temporary file beside the scan.
    EXPECT_EQ(filesIn().size(), 1);
    ASSERT_EQ(result.pages.size(), 3);
    for (const auto& page : result.pages) {
        EXPECT_EQ(page.onePageImage[0].isParseSuccess, 0);
        EXPECT_FALSE(page.onePageImage[0].isBlankPage);
    }
    // No page reached the reader, so the write-back comes before page reading and its failure ends
    // the call.
    EXPECT_TRUE(log.folders.empty());
}

// Neither sheet has locate marks, so both fail to locate; the filler alone decides whether the
// failed pages are called blank. The number of failed pages still follows the card, three for
// A3-3.
TEST_F(Driver, UnlocatedSheetsGiveFailedPagesWithTheBlankAnswer)
{
    const QLNFMarkCardStruct card = oc::makeCard("A3-3", 2);
    struct Case {
        const char* what;
        bool marks;
        bool filler;
        bool blank;
    };
    for (const Case c : {Case{"blank sheet", false, false, true}, Case{"printed sheet without marks", false, true, false}}) {
        oc::SheetRequest request;
        request.marks = c.marks;
        request.filler = c.filler;
        const std::string path = writeSheet(card, request, std::string(c.what) + ".png");
        QLNSurfaceParseResult result;
        MarkingCardAnalyzeEngine().Analyze(QString::fromStdString(path), 2, card, QString::fromStdString(out), 0,
                                           result);
        ASSERT_EQ(result.pages.size(), 3) << c.what;
        for (const auto& page : result.pages) {
            ASSERT_EQ(page.onePageImage.size(), 1);
            EXPECT_EQ(page.onePageImage[0].orgImageURL, QString::fromStdString(path));
            // Without a located surface there is no page number to report, so both the page number
            // and surfaceNum stay 0.
            EXPECT_EQ(page.onePageImage[0].pageNum, 0);
            EXPECT_EQ(page.onePageImage[0].isParseSuccess, 0);
            EXPECT_EQ(page.onePageImage[0].isBlankPage, c.blank) << c.what;
        }
        EXPECT_EQ(result.surfaceNum, 0);
        EXPECT_EQ(result.isBlankSurface, c.blank) << c.what;
    }
    EXPECT_TRUE(log.folders.empty());
}

TEST_F(Driver, MarkersAndGivenSurfaces)
{
    const QLNFMarkCardStruct card = oc::makeCard("A3-3", 2);
    oc::SheetRequest request;
    request.surfacePosition = 1;
    // Rendered here only for its templateToImage map. writeSheet renders the same request again,
    // so the points computed below fit the file only as long as equal requests give equal sheets.
    const oc::Sheet sheet = oc::renderSheet(card, request);
    const std::string path = writeSheet(card, request, "scan.png");
    MarkingCardAnalyzeEngine engine;

    // markers: folders named by page number
    std::vector<cv::Point> t = {{400, 400}, {2640, 440}, {440, 2000}};
    QVector<QPoint> qt, qi;
    for (const cv::Point& p : t) {
        // Brings the marker from the 200 scale to the 115 scale of the template before mapping it:
        // 400 becomes 230 and 2640 becomes 1518. Three points not on one line are just enough to
        // fix an affine map.
        const cv::Point2f at = oc::apply(sheet.templateToImage, cv::Point2f(p.x * 115 / 200.f, p.y * 115 / 200.f));
        qt.push_back(QPoint(p.x, p.y));
        qi.push_back(QPoint(cvRound(at.x), cvRound(at.y)));
    }
    QLNSurfaceParseResult result;
    result.pages.resize(2);  // replaced, not appended to
    EXPECT_TRUE(engine.AnalyzeWithSurfaceMarkers(QString::fromStdString(path), 7, card, QString::fromStdString(out),
                                                 2, qt, qi, result));
    EXPECT_EQ(result.pages.size(), 3);
    EXPECT_EQ(result.surfaceNum, 2);
    // Surface 2 holds pages 4 to 6, so the last folder ends in 6, where Analyze would have used
    // the position and ended in 3.
    EXPECT_EQ(log.folders.back(), out + "/7_6");

    // a marker mapping that fails: one failed page, not blank
    EXPECT_FALSE(engine.AnalyzeWithSurfaceMarkers(QString::fromStdString(path), 7, card, QString::fromStdString(out),
                                                  2, qt.mid(0, 1), qi.mid(0, 1), result));
    ASSERT_EQ(result.pages.size(), 1);
    EXPECT_FALSE(result.pages[0].onePageImage[0].isBlankPage);

    // the given surface; the wrong one does not locate; a position outside
    // the card is a failure, not an empty success
    EXPECT_TRUE(engine.AnalyzeWithSurface(QString::fromStdString(path), 7, card, QString::fromStdString(out), 2,
                                          result));
    EXPECT_EQ(result.pages.size(), 3);
    EXPECT_FALSE(engine.AnalyzeWithSurface(QString::fromStdString(path), 7, card, QString::fromStdString(out), 1,
                                           result));
    EXPECT_EQ(result.pages.size(), 3);
    // Positions given to the engine count from 1, so for this card of two surfaces 0 and 3 are the
    // nearest values outside the range. Each still gives three failed pages.
    for (int position : {0, 3}) {
        EXPECT_FALSE(engine.AnalyzeWithSurface(QString::fromStdString(path), 7, card, QString::fromStdString(out),
                                               position, result))
            << position;
        EXPECT_EQ(result.pages.size(), 3);
        EXPECT_EQ(result.pages[0].onePageImage[0].isParseSuccess, 0);
    }

    // Analyze appends to what the caller holds
    QLNSurfaceParseResult appended;
    appended.pages.resize(2);
    engine.Analyze(QString::fromStdString(path), 7, card, QString::fromStdString(out), 0, appended);
    // The two entries already there plus the three of this sheet. The WithSurface calls above
    // replace the list instead, so a caller reusing one result must know which kind it calls.
    EXPECT_EQ(appended.pages.size(), 5);
}

TEST_F(Driver, ReaderAnswersAndExceptions)
{
    const QLNFMarkCardStruct card = oc::makeCard("A3-3", 1);
    const std::string path = writeSheet(card, {}, "scan.png");
    MarkingCardAnalyzeEngine engine;
    QLNSurfaceParseResult result;

    log.answer = false;  // a page the reader cannot read still gets its result
    // The return value tells whether the surface was processed, not whether its pages were read:
    // the reader answers false, yet the call is a success and only isParseSuccess shows the unread
    // page.
    EXPECT_TRUE(engine.AnalyzeWithSurface(QString::fromStdString(path), 1, card, QString::fromStdString(out), 1,
                                          result));
    ASSERT_EQ(result.pages.size(), 3);
    EXPECT_EQ(result.pages[2].onePageImage[0].isParseSuccess, 0);
    EXPECT_EQ(result.pages[2].onePageImage[0].pageNum, 3);

    log.throwOpenCv = true;  // an OpenCV error inside the reader: a failure result
    EXPECT_FALSE(engine.AnalyzeWithSurface(QString::fromStdString(path), 1, card, QString::fromStdString(out), 1,
                                           result));
    ASSERT_EQ(result.pages.size(), 3);
    // The throwing reader fills in nothing, so the fields checked here come from the engine's own
    // failure result. The exception must not leave the engine.
    for (const auto& page : result.pages) {
        EXPECT_EQ(page.absent, QStringLiteral("0"));
        EXPECT_EQ(page.onePageImage[0].orgImageURL, QString::fromStdString(path));
        EXPECT_EQ(page.onePageImage[0].isParseSuccess, 0);
    }
    EXPECT_EQ(result.surfaceNum, 0);
    EXPECT_FALSE(result.isBlankSurface);
}

TEST_F(Driver, PathSeparators)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    QDir().mkpath(dir.filePath("sub"));
    writeSheet(card, {}, "sub/scan.png");
    // A path with both kinds of separator, as a caller may pass it.
    const QString mixed = dir.path() + "/sub\\scan.png";
    MarkingCardAnalyzeEngine engine;
    QLNSurfaceParseResult result;
    EXPECT_TRUE(engine.AnalyzeWithSurface(mixed, 1, card, QString::fromStdString(out), 1, result));
    // imagePath keeps the caller's spelling, while the page entries carry the path with forward
    // slashes that was used to open the file.
    EXPECT_EQ(result.imagePath, mixed);
    EXPECT_EQ(result.pages[0].onePageImage[0].orgImageURL, dir.path() + "/sub/scan.png");

    QLNSurfaceParseResult unchanged;  // Analyze takes the path as it is
    // Where a backslash is an ordinary character in a file name, as on Linux, the unconverted path
    // names no existing file, and the outcome is one failed page for the A4 card.
    engine.Analyze(mixed, 1, card, QString::fromStdString(out), 0, unchanged);
    ASSERT_EQ(unchanged.pages.size(), 1);
    EXPECT_EQ(unchanged.pages[0].onePageImage[0].orgImageURL, mixed);
    EXPECT_EQ(unchanged.pages[0].onePageImage[0].isParseSuccess, 0);
}

// The page count of a failure result comes from the sheet type alone, without an image. Types that
// are not recognised count as one page, and the comparison minds case: "a3-3" gives 1 where "A3-3"
// gives 3.
TEST(EngineResults, FailureResultAndSurfaceNumbers)
{
    struct Case {
        const char* sheetType;
        int pages;
    };
    for (const Case c : {Case{"A3-3", 3}, Case{"8k-3", 3}, Case{"A3-2", 2}, Case{"8k-2", 2}, Case{"A4", 1},
                         Case{"", 1}, Case{"a3-3", 1}}) {
        QLNFMarkCardStruct card;
        card.sheetType = c.sheetType;
        QLNSurfaceParseResult result;
        MarkingCardAnalyzeEngine().FillFailtureResult(card, QStringLiteral("x.jpg"), result);
        EXPECT_EQ(result.pages.size(), c.pages) << c.sheetType;
        EXPECT_EQ(result.imagePath, QStringLiteral("x.jpg"));
        EXPECT_EQ(result.surfaceNum, 0);
    }
}

TEST(DriverImageFiles, EncodingExtensionAndFailures)
{
    struct Case {
        const char* path;
        const char* ext;
    };
    // The extension starts at the first dot of the file name and ends before the next one, so
    // "scan.jpg.norvel.png" yields ".jpg". Both slash kinds end a folder name, and dots in folders
    // do not count: "d.ir\name" has no extension.
    for (const Case c : {Case{"a/b/scan.jpg", ".jpg"}, Case{"scan.jpg.norvel.png", ".jpg"}, Case{"x.png", ".png"},
                         Case{"d.ir\\name", ""}, Case{"d.ir/x.y\\name.bmp", ".bmp"}, Case{"noext", ""},
                         Case{"a\\b/c.tif", ".tif"}})
        EXPECT_EQ(encodingExtension(c.path), c.ext) << c.path;

    QTemporaryDir dir;
    // A missing file and the zero-length one below both give an empty image rather than an
    // exception, so callers have to test for empty().
    EXPECT_TRUE(readImageFile(dir.filePath("missing.png").toStdString(), 0).empty());
    QFile empty(dir.filePath("empty.png"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_TRUE(readImageFile(empty.fileName().toStdString(), 0).empty());
    const cv::Mat image(20, 30, CV_8U, cv::Scalar(128));
    // Missing folders are not created; the write reports false.
    EXPECT_FALSE(writeImageFile(dir.filePath("no/such/folder/x.png").toStdString(), image, {}));
    const std::string jpg = dir.filePath("x.jpg.norvel.png").toStdString();
    ASSERT_TRUE(writeImageFile(jpg, image, {}));
    QFile written(QString::fromStdString(jpg));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.read(2), QByteArray("\xff\xd8"));  // JPEG under the longer name
    // Only the size is compared, because JPEG does not promise to return the same pixel values.
    EXPECT_EQ(readImageFile(jpg, 0).size(), image.size());
}

TEST_F(Driver, SurfaceNumberComesFromThePageNumber)
{
    // five A4 surfaces: the fifth scan's page 5 is surface 5 (code 0b101)
    const QLNFMarkCardStruct card = oc::makeCard("A4", 5);
    oc::SheetRequest request;
    // Counted from 0, hence the fifth surface. An A4 surface holds one page, so page 5 and surface
    // 5 coincide.
    request.surfacePosition = 4;
    request.direction = 8;
    const std::string path = writeSheet(card, request, "fifth.png");
    QLNSurfaceParseResult result;
    MarkingCardAnalyzeEngine().Analyze(QString::fromStdString(path), 1, card, QString::fromStdString(out), 0, result);
    ASSERT_EQ(result.pages.size(), 1);
    EXPECT_EQ(result.pages[0].onePageImage[0].pageNum, 5);
    EXPECT_EQ(result.surfaceNum, 5);
}

TEST(DriverConcurrency, CallsOnSeveralThreadsShareNothing)
{
    const QLNFMarkCardStruct card = oc::makeCard("A3-3", 2);
    std::vector<cv::Mat> images;
    for (int direction : {1, 2, 4, 8}) {
        oc::SheetRequest request;
        // Only direction 1 is odd, so the upright sheet shows the second surface and the three
        // turned ones show the first.
        request.surfacePosition = direction % 2;
        request.direction = direction;
        images.push_back(oc::renderSheet(card, request).image);
    }
    // Results of cutting one image after the other, made before any thread starts; they are the
    // reference for the parallel run.
    std::vector<identify::CutResult> alone(images.size());
    for (size_t i = 0; i < images.size(); ++i)
        ASSERT_EQ(identify::CPageCutter().cutSurface(images[i], card, alone[i]), 0);
    std::vector<identify::CutResult> together(images.size());
    // Starts at -1 because 0 means success, so a thread that never stored its code would be
    // noticed. All vectors have their full size before the threads start: each thread writes its
    // own element and nothing is reallocated under it.
    std::vector<int> codes(images.size(), -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < images.size(); ++i)
        threads.emplace_back([&, i] { codes[i] = identify::CPageCutter().cutSurface(images[i], card, together[i]); });
    // All threads must be joined before their results are read, and before the vectors they refer
    // to go out of scope.
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(codes[i], 0);
        EXPECT_EQ(together[i].direction, alone[i].direction);
        // Exact equality, not closeness: any state shared between cutters, such as a common random
        // generator, could shift the fit slightly.
        EXPECT_EQ(together[i].transform, alone[i].transform);
        ASSERT_EQ(together[i].pages.size(), alone[i].pages.size());
        EXPECT_EQ(cv::norm(together[i].pages[0].image, alone[i].pages[0].image, cv::NORM_INF), 0);
    }
}

// A false answer still has to leave one entry with the scan's path and isParseSuccess 0, so that
// GetPageResult has something to hand over for an unread page.
TEST(PageReader, NoPageCountsAsReadBeforeTheRegionReaders)
{
    const QLNFMarkCardStruct card = oc::makeCard("A4", 1);
    AFComponent reader;
    MarkJudge judge;
    reader.setMarkJudge(&judge);
    ImagePageInfo page;
    page.pageNum = 1;
    EXPECT_FALSE(reader.AnalyzeMarkCard(page, card, "scan.png", "out/1_1"));
    QLNFOnePageResult result;
    reader.GetPageResult(result);
    ASSERT_EQ(result.onePageImage.size(), 1u);
    EXPECT_EQ(result.onePageImage[0].orgImageURL, "scan.png");
    EXPECT_EQ(result.onePageImage[0].isParseSuccess, 0);
}
