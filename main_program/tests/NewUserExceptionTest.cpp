// The exception road as a new user walks it in the real main window: the
// demo's exception papers, each taken out of the exception list by the way
// the editor offers for its kind (the problem line above the page says
// which), the askew sheet without locate marks laid over by hand in the
// steps a person has (zoom, whole and tenth degrees, a drag that is a little
// off), deletes that ask first, and at the end the batch can be uploaded.

#include "ScanRoadFixture.h"

#include "CardTemplateManualMatchWidget.h"
#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "ExceptionRoadSupport.h"
#include "GroupedPaperModel.h"
#include "MyMessageBox.h"
#include "PaperImageMaskView.h"
#include "ScanComplete.h"
#include "ScanPage.h"
#include "ScanResultPage.h"

#include "DemoData.h"
#include "WaitUntil.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"

#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <functional>

namespace oc = tallmark::test::owncard;
using korvanetest::toastTexts;
using korvanetest::whenShown;
using tallmark::test::waitUntil;

namespace {

class NewUserExceptions : public korvanetest::ScanRoadFixture
{
protected:
    void SetUp() override
    {
        ScanRoadFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(folder.isValid());
    }

    QVariant scalar(const QString &sql) const
    {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        if (!q.exec(sql) || !q.next())
            return QVariant();
        return q.value(0);
    }
    int surfaceOf(const QString &file) const
    {
        // Files are taken in name order, surfaces numbered in that order.
        const QStringList files = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
        return scalar(QStringLiteral("select min(surface_id) from student_surface where batch_no=%1").arg(batch->batchNo()))
                   .toInt()
               + int(files.indexOf(file));
    }
    int paperOf(int surface) const
    {
        return scalar(QStringLiteral("select paper_id from student_surface where surface_id=%1").arg(surface)).toInt();
    }
    QString studentOf(int surface) const
    {
        return scalar(QStringLiteral("select student_id from student_surface where surface_id=%1").arg(surface)).toString();
    }

    // "删除本页" of the shown page, confirmed.
    // whileAsking runs while the question is open.
    void deleteShownPage(ExHandleKaohaoError *editor, QString *asked = nullptr,
                         const std::function<void()> &whileAsking = {})
    {
        auto *drop = editor->findChild<QPushButton *>(QStringLiteral("btnDelete"));
        EXPECT_TRUE(drop->text().endsWith(QStringLiteral("删除本页"))) << drop->text().toStdString();
        whenShown<MyMessageBox>(window.get(), [asked, whileAsking](MyMessageBox *box) {
            if (asked)
                *asked = box->messageLabel()->text();
            if (whileAsking)
                whileAsking();
            box->done(1);
        });
        QTest::mouseClick(drop, Qt::LeftButton);
    }

    QTemporaryDir folder;
};

} // namespace

TEST_F(NewUserExceptions, EveryExceptionOfTheDemoFolderHasAWayOutFromTheEditor)
{
    // A copy of the demo import folder; its sheet without locate marks is
    // drawn again here to know where the card lies on it.
    const QJsonObject truth = truthOf(QStringLiteral("import"));
    QString handFile;
    QString handStudent;
    for (const QJsonValue &v : truth.value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject sheet = v.toObject();
        const QString file = sheet.value(QStringLiteral("file")).toString();
        ASSERT_TRUE(QFile::copy(QDir(demoFolder(QStringLiteral("import"))).filePath(file), folder.filePath(file)));
        if (sheet.value(QStringLiteral("kind")).toString() == QLatin1String("laid by hand")
            && sheet.value(QStringLiteral("surface")).toInt() == 1) {
            handFile = file;
            handStudent = sheet.value(QStringLiteral("drawn")).toString();
        }
    }
    ASSERT_FALSE(handFile.isEmpty());
    oc::CardTruth handTruth = standin::demo::ownCardTruth();
    handTruth.examNumber = handTruth.expectedExamNumber = handStudent.toStdString();
    handTruth.emptyColumns.clear();
    const oc::Sheet hand = standin::demo::ownCardSideWithoutMarks(handTruth, 0);

    startImport(folder.path());
    waitForSummary();
    ASSERT_TRUE(summary);
    QTest::mouseClick(summary->handleButton(), Qt::LeftButton);
    ExHandlePage *page = scan->exceptionPage();
    ASSERT_TRUE(waitUntil([&] { return scan->stack()->currentWidget() == page && page->editor()->surfaceId() > 0; }));
    ExHandleKaohaoError *editor = page->editor();
    QLabel *problem = editor->problemLabel();
    auto *save = editor->findChild<QPushButton *>(QStringLiteral("btnSave"));
    const int listed = page->groupedModel()->rowCount();
    EXPECT_EQ(listed, expectedCounts(truth).at(3).toInt());

    auto fileOfKind = [&](const QString &kind, int surface = 1) {
        for (const QJsonValue &v : truth.value(QStringLiteral("sheets")).toArray()) {
            const QJsonObject sheet = v.toObject();
            if (sheet.value(QStringLiteral("kind")).toString() == kind
                && (surface == 0 || sheet.value(QStringLiteral("surface")).toInt() == surface))
                return sheet.value(QStringLiteral("file")).toString();
        }
        return QString();
    };
    auto gone = [&](int paper) {
        return waitUntil([&] { return !page->groupedModel()->indexOfPaper(paper).isValid(); });
    };

    // 识别失败 of the sheet without locate marks: its side, "蒙版", the
    // template laid over it as a person does, "重新识别".
    {
        const int surface = surfaceOf(handFile);
        const int paper = paperOf(surface);
        korvanetest::openPaperFromList(page, paper);
        EXPECT_TRUE(problem->isVisible());
        EXPECT_TRUE(problem->text().startsWith(QStringLiteral("识别失败"))) << problem->text().toStdString();
        PaperImageMaskView *view = editor->imageView();
        ASSERT_TRUE(waitUntil([&] { return !view->imageLoading() && !view->image().isNull(); }));
        auto *side = editor->findChild<QComboBox *>(QStringLiteral("cbxMian"));
        side->setCurrentIndex(0);
        // First as a new user tries it: the student entered by hand and
        // "保存". Without its marks the page cannot be read as side 1; the
        // failure says what to do and the choices stay.
        QString handName;
        for (const standin::demo::Student &student : standin::demo::demoStudents())
            if (student.userCode == handStudent)
                handName = student.name;
        ASSERT_FALSE(handName.isEmpty());
        korvanetest::chooseStudentByName(editor, handName);
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_TRUE(toastTexts(window.get()).contains(
            QStringLiteral("识别失败：按第1面没有识别出这一页。请检查“面”，或点击“蒙版”把题卡对齐后点击“重新识别”")))
            << toastTexts(window.get()).join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(editor->surfaceId(), surface) << "the page stays shown";
        EXPECT_EQ(editor->findChild<QComboBox *>(QStringLiteral("cbxXingming"))->currentText(), handName);
        EXPECT_EQ(side->currentIndex(), 0);
        QTest::mouseClick(view->findChild<QToolButton *>(QStringLiteral("btnMark")), Qt::LeftButton);
        ASSERT_TRUE(view->maskShown);
        // "重新识别" with the template where it first lies, far from the
        // page's card: the template stays for a closer lay.
        QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("btnMark")), Qt::LeftButton);
        EXPECT_TRUE(toastTexts(window.get()).contains(
            QStringLiteral("识别失败：请把题卡与试卷对齐得更准确一些（可用“0.1°”细调旋转）后再点击“重新识别”")))
            << toastTexts(window.get()).join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(view->maskShown) << "the laid template stays";
        EXPECT_EQ(editor->surfaceId(), surface);
        EXPECT_TRUE(view->findChild<QLabel *>(QStringLiteral("labelMaskTip"))->isVisible()) << "the tip on the view";
        CardTemplateManualMatchWidget *area = view->drawingArea();
        // Zoom: "放大" until the scan (150 dpi) is as large as the template
        // (200 dpi at half size).
        auto *larger = view->findChild<QPushButton *>(QStringLiteral("btnZoomout"));
        for (int i = 0; i < 40 && area->cardScale() < 100.0 / 150.0 - 0.004; ++i)
            QTest::mouseClick(larger, Qt::LeftButton);
        EXPECT_NEAR(area->cardScale(), 100.0 / 150.0, 0.006);
        // Turn: whole degrees, then tenths, against the sheet's slant.
        const cv::Matx23d &m = hand.templateToImage;
        const double slant = std::atan2(m(1, 0), m(0, 0)) * 180.0 / M_PI;
        auto *left = view->findChild<QPushButton *>(QStringLiteral("btnLeft"));
        auto *right = view->findChild<QPushButton *>(QStringLiteral("btnRight"));
        QPushButton *against = slant > 0 ? left : right;
        QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("btnRotate1")), Qt::LeftButton);
        const int whole = int(std::fabs(slant));
        for (int i = 0; i < whole; ++i)
            QTest::mouseClick(against, Qt::LeftButton);
        auto *tenth = view->findChild<QPushButton *>(QStringLiteral("btnRotateTenth"));
        ASSERT_TRUE(tenth) << "a finer step than whole degrees";
        QTest::mouseClick(tenth, Qt::LeftButton);
        for (int i = 0; i < int(std::lround((std::fabs(slant) - whole) * 10)); ++i)
            QTest::mouseClick(against, Qt::LeftButton);
        // Drag: the template's top-left corner onto the page's, a few screen
        // pixels off as a hand leaves it.
        const double toTemplatePx = 115.0 / 200.0;
        auto onScan = [&](QPointF t) {
            const double x = t.x() * toTemplatePx, y = t.y() * toTemplatePx;
            return area->cardItem()->sceneTransform().map(
                QPointF(m(0, 0) * x + m(0, 1) * y + m(0, 2), m(1, 0) * x + m(1, 1) * y + m(1, 2)));
        };
        const QPointF move = onScan({0, 0}) - area->templateItem()->sceneTransform().map(QPointF(0, 0));
        const QPoint press = area->viewport()->rect().center();
        const QPoint release = press + move.toPoint() + QPoint(4, -3);
        QTest::mousePress(area->viewport(), Qt::LeftButton, Qt::NoModifier, press);
        QTest::mouseMove(area->viewport(), (press + release) / 2);
        QTest::mouseRelease(area->viewport(), Qt::LeftButton, Qt::NoModifier, release);
        QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("btnMark")), Qt::LeftButton);
        EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("识别成功"))) << toastTexts(window.get()).join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(studentOf(surface), handStudent) << "the student read from the page";
    }

    // Its other side, a paper without a student: the same student, and the
    // two sides are one paper.
    {
        const int surface = surfaceOf(fileOfKind(QStringLiteral("laid by hand"), 2));
        const int paper = paperOf(surface);
        korvanetest::openPaperFromList(page, paper);
        EXPECT_TRUE(problem->isVisible());
        korvanetest::chooseStudentByName(editor, standin::demo::demoStudents().at(7).name);
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_TRUE(gone(paper)) << "the two sides make one whole paper";
    }

    // 考生未找到: the student chosen by name.
    {
        const int paper = paperOf(surfaceOf(fileOfKind(QStringLiteral("not in the roster"))));
        korvanetest::openPaperFromList(page, paper);
        EXPECT_TRUE(problem->text().startsWith(QStringLiteral("考生未找到"))) << problem->text().toStdString();
        korvanetest::chooseStudentByName(editor, standin::demo::demoStudents().at(15).name);
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("保存成功")));
        EXPECT_TRUE(gone(paper));
    }

    // 题卡缺页: "缺考" and "保存" keep it an exception and say so; deleting
    // the page takes it out.
    {
        const int surface = surfaceOf(fileOfKind(QStringLiteral("missing page")));
        const int paper = paperOf(surface);
        korvanetest::openPaperFromList(page, paper);
        EXPECT_TRUE(problem->text().startsWith(QStringLiteral("题卡缺页：这份试卷只扫到了第1面"))) << problem->text().toStdString();
        editor->findChild<QComboBox *>(QStringLiteral("cbxQuekao"))->setCurrentIndex(1);
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("保存成功，但这份试卷仍是“题卡缺页”，请看图片上方的提示")))
            << toastTexts(window.get()).join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(page->groupedModel()->indexOfPaper(paper).isValid()) << "still an exception";
        korvanetest::openPaperFromList(page, paper);
        QString asked;
        deleteShownPage(editor, &asked);
        EXPECT_EQ(asked, QStringLiteral("删除后将不能恢复，您确定要删除吗？"));
        EXPECT_TRUE(gone(paper));
    }

    // 识别失败 of a page of another card: deleted.
    {
        const int paper = paperOf(surfaceOf(fileOfKind(QStringLiteral("other subject"), 0)));
        korvanetest::openPaperFromList(page, paper);
        deleteShownPage(editor);
        EXPECT_TRUE(gone(paper));
    }

    // 试卷重复: the second copy's pages deleted one by one. While the first
    // question waits the editor is made to show another page, as a late load
    // of the paper does: the page asked about is the one deleted.
    {
        QStringList copies;
        for (const QJsonValue &v : truth.value(QStringLiteral("sheets")).toArray())
            if (v.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("duplicate"))
                copies << v.toObject().value(QStringLiteral("file")).toString();
        ASSERT_EQ(copies.size(), 4);
        const int paper = paperOf(surfaceOf(copies.first()));
        for (const QString &file : copies.mid(2)) {
            korvanetest::openPaperFromList(page, paper);
            EXPECT_TRUE(problem->text().startsWith(QStringLiteral("试卷重复"))) << problem->text().toStdString();
            // the page of the second copy, as its page button asks for it
            emit editor->imageView()->reqShowSurface(surfaceOf(file));
            ASSERT_TRUE(waitUntil([&] { return editor->surfaceId() == surfaceOf(file); }));
            const bool first = file == copies.at(2);
            deleteShownPage(editor, nullptr, [&] {
                if (first)
                    emit editor->imageView()->reqShowSurface(surfaceOf(copies.first()));
            });
            ASSERT_TRUE(waitUntil([&] {
                return scalar(QStringLiteral("select surface_status & %1 from student_surface where surface_id=%2")
                                  .arg(0x100)
                                  .arg(surfaceOf(file)))
                           .toInt()
                       != 0;
            })) << file.toStdString() << " surface " << surfaceOf(file) << " status "
                << scalar(QStringLiteral("select surface_status from student_surface where surface_id=%1").arg(surfaceOf(file))).toInt()
                << " shown " << editor->surfaceId();
        }
        for (const QString &file : copies.mid(0, 2))
            EXPECT_EQ(scalar(QStringLiteral("select surface_status & %1 from student_surface where surface_id=%2")
                                 .arg(0x100)
                                 .arg(surfaceOf(file)))
                          .toInt(),
                      0)
                << file.toStdString() << " of the first copy is kept";
        EXPECT_TRUE(gone(paper));
    }

    ASSERT_TRUE(waitUntil([&] { return page->groupedModel()->rowCount() == 0; }))
        << page->groupedModel()->rowCount() << " papers are still exceptions";
    QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("btnFanhui")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return scan->stack()->currentWidget() == result; }));
    auto *submit = result->findChild<QPushButton *>(QStringLiteral("btnTijiao"));
    EXPECT_TRUE(waitUntil([&] { return submit->isEnabled(); })) << submit->toolTip().toStdString();
}
