// The template editor when things go wrong: an uploader that fails or hangs,
// uploads overtaken by newer images, pages that do not decode or have no line
// to deskew by, results for pages that have gone, images that cannot be
// downloaded, and a page image that must belong to the page shown.
#include "CanvasTestSupport.h"

#include "ImageBombs.h"
#include "LogCapture.h"
#include "ProcessStats.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>

namespace canvastest {
namespace {

class EditorFaults : public CanvasTest
{
protected:
    void importPages(const QStringList &paths)
    {
        answeringBoxes([&] { editor->importImages(paths); });
    }

    QStringList callsEndingWith(const QString &suffix) const
    {
        QStringList calls;
        for (const QString &name : uploaderCalls())
            if (name.endsWith(suffix))
                calls << name;
        return calls;
    }
};

TEST(UploadRetry, DelaysDoubleFromOneSecondToAMinute)
{
    const int expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (int failures = 1; failures <= 8; ++failures)
        EXPECT_EQ(SchemaEditWidget::uploadRetryDelayMs(failures), expected[failures - 1]) << failures;
    EXPECT_EQ(SchemaEditWidget::uploadRetryDelayMs(1000), 60000);
}

// An uploader that keeps failing is run again under a new name each time,
// after a pause that doubles up to the largest one, with one log line per
// failure; the template cannot be saved meanwhile. Once the uploader works
// again the names arrive.
TEST_F(EditorFaults, AFailingUploaderIsRetriedAtBackOffSpacing)
{
    SchemaEditWidget::setUploadRetryDelaysForTesting(150, 600);
    qputenv("FERRANDEL_FAKE_MODE", "fail");
    tallmark::test::LogCapture log;
    openEditor();
    schematest::loadStruct(model(), "template1_struct.json");

    // When each attempt at the imported image started, as the call log shows
    // it, watched from before the import on.
    QList<qint64> seenAt;
    QElapsedTimer clock;
    clock.start();
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int calls = callsEndingWith(QStringLiteral("_org.png")).size();
        while (seenAt.size() < calls)
            seenAt << clock.elapsed();
    });
    watch.start();
    importPages({writeFile(QStringLiteral("card.jpg"), cardJpeg(150.0f))});
    ASSERT_TRUE(waitUntil([&] { return editor->isSceneReady(); }, 30000));
    editor->appendRegion(makeRegionRow(model().takeObjectIds(1), M::Tiaoma, 100, 100, 200, 60), false, false);
    ASSERT_TRUE(waitUntil([&] { return seenAt.size() >= 6; }, 30000));
    watch.stop();
    const QStringList attempts = callsEndingWith(QStringLiteral("_org.png"));
    EXPECT_EQ(QSet<QString>(attempts.begin(), attempts.end()).size(), attempts.size()); // a new name each time
    // Each pause at least as long as asked (less the watch's own lateness).
    const int delays[] = {150, 300, 600, 600, 600};
    for (int i = 0; i < 5; ++i)
        EXPECT_GE(seenAt[i + 1] - seenAt[i], delays[i] * 7 / 10) << "between attempts " << i + 1 << " and " << i + 2;

    QString message;
    EXPECT_EQ(editor->checkSchema(message), 3);
    EXPECT_EQ(message, QStringLiteral("模板图像未上传成功，请确认网络正常后再次尝试!"));
    EXPECT_TRUE(pageCell(0, M::SurfaceOrgImageName).toString().isEmpty());
    int failureLines = 0;
    for (const auto &line : log.lines())
        if (line.type == QtWarningMsg && line.text.contains(QStringLiteral("upload failed"))
            && line.text.contains(QStringLiteral("kind 0")))
            ++failureLines;
    const int orgCalls = callsEndingWith(QStringLiteral("_org.png")).size();
    EXPECT_GE(failureLines, orgCalls - 1);
    EXPECT_LE(failureLines, orgCalls);

    qunsetenv("FERRANDEL_FAKE_MODE");
    ASSERT_TRUE(waitUntil([&] { return uploaded(0); }, 30000));
    EXPECT_EQ(storedObject(pageCell(0, M::SurfaceOrgImageName).toString()), pageCell(0, M::SurfaceOrgImage).toByteArray());
    EXPECT_NE(editor->checkSchema(message), 3);
}

// A hung uploader does not hold the editor: closing it kills the run and
// drops the uploads still queued.
TEST_F(EditorFaults, AHungUploaderDoesNotHoldTheEditorWhenItCloses)
{
    qputenv("FERRANDEL_FAKE_MODE", "hang");
    openEditor();
    importPages({writeFile(QStringLiteral("a.jpg"), cardJpeg(150.0f, 1)),
                 writeFile(QStringLiteral("b.jpg"), cardJpeg(150.0f, 2))});
    ASSERT_TRUE(waitUntil([&] { return uploaderCalls().size() == 1; }, 20000));
    QElapsedTimer clock;
    clock.start();
    window.reset();
    editor = nullptr;
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(uploaderCalls().size(), 1);
}

// A quarter turn while the working image is being uploaded: the upload of
// the image before the turn ends later and is ignored; the name kept is that
// of the turned image.
TEST_F(EditorFaults, AQuarterTurnDuringAnUploadKeepsTheTurnedImagesName)
{
    qputenv("FERRANDEL_FAKE_MODE", "hang:1500");
    qputenv("FERRANDEL_FAKE_MATCH", "_rotated.png");
    openEditor();
    importPages({writeFile(QStringLiteral("card.jpg"), cardJpeg(150.0f))});
    ASSERT_TRUE(waitUntil([&] { return !callsEndingWith(QStringLiteral("_rotated.png")).isEmpty() && editor->isSceneReady(); },
                          30000));
    const QString before = callsEndingWith(QStringLiteral("_rotated.png")).first();
    editor->rotateCurrentSurfaceRight();
    const QByteArray turned = pageCell(0, M::SurfaceRotatedImage).toByteArray();
    ASSERT_TRUE(waitUntil([&] { return !pageCell(0, M::SurfaceRotatedImageName).toString().isEmpty(); }, 30000));
    const QString kept = pageCell(0, M::SurfaceRotatedImageName).toString();
    EXPECT_NE(kept, before);
    EXPECT_EQ(storedObject(kept), turned);
    EXPECT_EQ(storedObject(before).isEmpty(), false); // the earlier upload did finish
    EXPECT_EQ(callsEndingWith(QStringLiteral("_rotated.png")).size(), 2);
}

// A page without a line to deskew by keeps its real size, and its working
// image reads in both decoders.
TEST_F(EditorFaults, APageWithoutLinesKeepsItsRealSize)
{
    openEditor();
    importPages({writeFile(QStringLiteral("plain.png"), bytesOf(tallmark::test::assist::encodePngBytes(dottedPage(900, 1200))))});
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 30000));
    EXPECT_EQ(pageCell(0, M::SurfaceWidth).toInt(), 900);
    EXPECT_EQ(pageCell(0, M::SurfaceHeight).toInt(), 1200);
    QImage image;
    ASSERT_TRUE(image.loadFromData(pageCell(0, M::SurfaceRotatedImage).toByteArray()));
    EXPECT_EQ(image.size(), QSize(900, 1200));
    EXPECT_TRUE(editor->currentPageImage());
    ASSERT_TRUE(editor->operateTool());
    EXPECT_EQ(editor->operateTool()->boundingRect(), QRectF(0, 0, 900, 1200));
}

// A file that is not an image leaves the template with "文件打开失败"; the
// pages after it move up. No page of 0 x 0 remains.
TEST_F(EditorFaults, AFileThatIsNoImageIsRemoved)
{
    openEditor();
    const QString a = writeFile(QStringLiteral("a.jpg"), cardJpeg(150.0f, 1));
    const QString garbage = writeFile(QStringLiteral("b.png"), QByteArray("not an image at all, only text"));
    const QString c = writeFile(QStringLiteral("c.jpg"), cardJpeg(150.0f, 2));
    importPages({a, garbage, c});
    QStringList boxes;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (MyMessageBox *box : visibleBoxes()) {
                boxes << box->messageLabel()->text();
                box->done(QMessageBox::Ok);
            }
            return editor->surfaceCount() == 2 && settled();
        },
        60000));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("文件打开失败")});
    EXPECT_EQ(pageNum(0), 1);
    EXPECT_EQ(pageNum(1), 2);
    EXPECT_EQ(pageCell(0, M::SurfaceOrgImage).toByteArray(), schematest::readFile(a));
    EXPECT_EQ(pageCell(1, M::SurfaceOrgImage).toByteArray(), schematest::readFile(c));
    for (int p = 0; p < 2; ++p)
        EXPECT_GT(pageCell(p, M::SurfaceWidth).toInt(), 0);
}

// Results that arrive for a page deleted meanwhile change nothing and ask
// for nothing.
TEST_F(EditorFaults, LateResultsForADeletedPageAreDropped)
{
    openEditor();
    importPages({writeFile(QStringLiteral("a.jpg"), cardJpeg(150.0f, 1)),
                 writeFile(QStringLiteral("b.jpg"), cardJpeg(150.0f, 2))});
    const QString gone = pageId(1);
    editor->setCurrentSurface(1);
    editor->deleteCurrentSurface(); // before any result came back
    ASSERT_EQ(editor->surfaceCount(), 1);
    // The deskew worker answers in order: once a later page is through, the
    // deleted page's result has been handled too.
    answeringBoxes([&] { editor->addSurfaceFromFile(writeFile(QStringLiteral("c.jpg"), cardJpeg(150.0f, 3))); });
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 60000));
    EXPECT_EQ(editor->surfaceCount(), 2);
    for (const QString &name : uploaderCalls()) {
        if (name.contains(gone)) { // only the imported image, queued before the deletion
            EXPECT_TRUE(name.endsWith(QStringLiteral("_org.png"))) << name.toStdString();
        }
    }
    for (int p = 0; p < editor->surfaceCount(); ++p) {
        EXPECT_NE(pageId(p), gone);
        for (int cell : {int(M::SurfaceOrgImageName), int(M::SurfaceRotatedImageName), int(M::SurfaceRotated0ImageName)})
            EXPECT_FALSE(pageCell(p, cell).toString().contains(gone));
    }
}

// The page image used for turns is that of the page shown: a page whose
// working image has not arrived, or whose bytes are not decoded (an image
// only the pixmap loader reads; the page says it cannot be shown), has none,
// and turning it changes nothing.
TEST_F(EditorFaults, ThePageImageBelongsToThePageShown)
{
    openEditor();
    importPages({writeFile(QStringLiteral("a.jpg"), cardJpeg(150.0f, 1))});
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 30000));
    ASSERT_TRUE(editor->currentPageImage());
    QFile gif(QStringLiteral(":/Korvane/Resources/imgs/template-loading.gif"));
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    const QByteArray gifBytes = gif.readAll();
    struct Case
    {
        const char *name;
        QByteArray working; // cell 6
        bool told;          // the page says its image cannot be shown
    };
    const Case cases[] = {{"no working image yet", QByteArray(), false},
                          {"an image only the pixmap loader reads", gifBytes, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QStandardItem *> row = SchemaModel::newRow(M::SurfaceCellCount);
        row.at(M::SurfaceId)->setData(QStringLiteral("waiting-%1").arg(editor->surfaceCount()), Qt::EditRole);
        row.at(M::SurfaceNum)->setData(editor->surfaceCount() + 1, Qt::EditRole);
        if (!c.working.isEmpty())
            row.at(M::SurfaceRotatedImage)->setData(c.working, Qt::EditRole);
        pages()->appendRow(row);
        const int page = editor->surfaceCount() - 1;
        editor->setCurrentSurface(page);
        ASSERT_TRUE(waitUntil([&] { return !editor->surfaceImageProblem(page).isEmpty() == c.told; }));
        EXPECT_FALSE(editor->isSceneReady());
        EXPECT_FALSE(editor->scene());
        EXPECT_EQ(editor->currentPageImage(), nullptr);
        editor->rotateCurrentSurfaceRight();
        editor->rotateCurrentSurfaceLeft();
        EXPECT_EQ(pageCell(page, M::SurfaceRotatedImage).toByteArray(), c.working);
        EXPECT_FALSE(pageCell(page, M::SurfaceWidth).isValid());
        editor->setCurrentSurface(0);
        ASSERT_TRUE(waitUntil([&] { return editor->isSceneReady(); }));
        EXPECT_TRUE(editor->currentPageImage());
    }
}

// A template read from the server fetches the working and deskewed images
// of every page; an image that cannot be fetched is told once, and its page
// says which page it is and why in place of the page (no endless wait).
TEST_F(EditorFaults, DownloadedTemplateFetchesItsImages)
{
    openEditor();
    const QByteArray image = cardJpeg(150.0f, 4);
    auto put = [&](const QString &name, const QByteArray &bytes) {
        const QString path = standin::ObjectStorage::filePath(dataDir.path(), name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    put(QStringLiteral("n1_rot"), image);
    put(QStringLiteral("n1_rot0"), image);
    put(QStringLiteral("n2_rot0"), image); // page 2's working image is missing
    SchemaEditWidget writer;
    schematest::addPage(*writer.schemaModel(), QStringLiteral("p1"), 1240, 1753);
    schematest::addPage(*writer.schemaModel(), QStringLiteral("p2"), 1240, 1753);
    editor->fromSchemaJson(writer.toSchemaJson());
    EXPECT_FALSE(editor->isSchemaChanged());
    ASSERT_TRUE(waitUntil([&] {
        return editor->isSceneReady() && !pageCell(1, M::SurfaceRotated0Image).toByteArray().isEmpty();
    }, 30000));
    EXPECT_EQ(pageCell(0, M::SurfaceRotatedImage).toByteArray(), image);
    EXPECT_EQ(pageCell(0, M::SurfaceRotated0Image).toByteArray(), image);
    EXPECT_TRUE(pageCell(0, M::SurfaceOrgImage).toByteArray().isEmpty());
    EXPECT_TRUE(pageCell(1, M::SurfaceRotatedImage).toByteArray().isEmpty());
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("文件下载失败!")});
    EXPECT_TRUE(editor->surfaceImageProblem(0).isEmpty());
    EXPECT_EQ(editor->surfaceImageProblem(1), QStringLiteral("图片文件不存在（HTTP 404）"));
    EXPECT_EQ(editor->firstSurfaceWithImageProblem(), 1);
    editor->setCurrentSurface(1);
    auto *problem = editor->findChild<QWidget *>(QStringLiteral("widgetImageProblem"));
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_FALSE(ui().labelLoading->isVisible());
    EXPECT_EQ(problem->findChild<QLabel *>(QStringLiteral("labelImageProblem"))->text(),
              QStringLiteral("第2页题卡图片无法获取：图片文件不存在（HTTP 404）"));
    EXPECT_FALSE(editor->isSceneReady());
    EXPECT_EQ(editor->operateTool(), nullptr);
    EXPECT_FALSE(editor->isSchemaChanged());

    // Stored now: "重新下载" fetches it and shows the page.
    put(QStringLiteral("n2_rot"), image);
    QTest::mouseClick(problem->findChild<QPushButton *>(QStringLiteral("btnRetryImages")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor->isSceneReady(); }, 30000));
    EXPECT_FALSE(problem->isVisible());
    EXPECT_EQ(pageCell(1, M::SurfaceRotatedImage).toByteArray(), image);
    EXPECT_EQ(editor->firstSurfaceWithImageProblem(), -1);
    EXPECT_TRUE(editor->missingImagesMessage().isEmpty());
}

// Page images beyond the image limits of the settings are never decoded in
// the editor: a file that declares a page of 30000 x 30000, or is larger
// than "App/ImageMaxFileMB", is refused before it is read, with the reason;
// a working image that declares such a page (a template on the server) is
// not decoded either: in place of the page it tells which page and why.
TEST_F(EditorFaults, PageImagesBeyondTheImageLimitsAreRefusedFromTheirHeader)
{
    openEditor();
    const QByteArray bomb = tallmark::test::jpegDeclaring(30000, 30000);
    ASSERT_FALSE(bomb.isEmpty());
    DQLaunchContext::GetInstance()->SetImageMaxFileMB(1);
    const QByteArray large = cardJpeg(150.0f, 2) + QByteArray(2 << 20, '\0');
    QStringList boxes;
    const std::optional<long> importGrowth = tallmark::test::peakGrowthKb([&] {
        boxes = answeringBoxes([&] {
            editor->importImages({writeFile(QStringLiteral("bomb.jpg"), bomb), writeFile(QStringLiteral("large.jpg"), large)});
        });
    });
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("图像尺寸过大"))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[1].contains(QStringLiteral("文件过大"))) << boxes[1].toStdString();
    EXPECT_EQ(editor->surfaceCount(), 0);
    ASSERT_TRUE(importGrowth) << "the peak resident set cannot be started afresh here";
    EXPECT_LT(*importGrowth, 128 * 1024);

    DQLaunchContext::GetInstance()->SetImageMaxFileMB(256);
    importPages({writeFile(QStringLiteral("a.jpg"), cardJpeg(150.0f, 1))});
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 30000));
    QList<QStandardItem *> row = SchemaModel::newRow(M::SurfaceCellCount);
    row.at(M::SurfaceId)->setData(QStringLiteral("bomb"), Qt::EditRole);
    row.at(M::SurfaceNum)->setData(2, Qt::EditRole);
    row.at(M::SurfaceRotatedImage)->setData(bomb, Qt::EditRole);
    pages()->appendRow(row);
    const std::optional<long> showGrowth = tallmark::test::peakGrowthKb([&] {
        editor->setCurrentSurface(1);
        ASSERT_TRUE(waitUntil([&] { return !editor->surfaceImageProblem(1).isEmpty(); }, 30000));
    });
    EXPECT_FALSE(editor->scene());
    EXPECT_EQ(editor->currentPageImage(), nullptr);
    const QString shown =
        editor->findChild<QLabel *>(QStringLiteral("labelImageProblem"))->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("第2页题卡图片无法获取："))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("图像尺寸过大"))) << shown.toStdString();
    EXPECT_TRUE(editor->findChild<QWidget *>(QStringLiteral("widgetImageProblem"))->isVisible());
    EXPECT_FALSE(editor->missingImagesMessage().isEmpty()) << "such a page is not submitted";
    ASSERT_TRUE(showGrowth) << "the peak resident set cannot be started afresh here";
    EXPECT_LT(*showGrowth, 256 * 1024);
}

} // namespace
} // namespace canvastest
