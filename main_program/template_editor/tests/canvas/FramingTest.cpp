// Framing regions with real drags on a generated blank card (A4, 200 dpi)
// in the editor: each type's region lies on the printed boxes where the
// image assistant finds them and follows the type's defaults where not, the
// refusals leave the template alone, region ids count on from 10000, and
// choosing locating marks finds the corner marks of the page once.
#include "CanvasTestSupport.h"

#include "AttrEditDlgBase.h"
#include "StallMonitor.h"
#include "WaitingMaskWidget.h"

#include "cards/FramingCard.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QSignalSpy>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace canvastest {
namespace {

using tallmark::test::FramingCard;
using tallmark::test::makeFramingCard;

const FramingCard &framingCard()
{
    static const FramingCard card = makeFramingCard(200.0f);
    return card;
}

QRectF aroundExtent(const cv::Rect &r, double margin = 12.0)
{
    return QRectF(r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin);
}

::testing::AssertionResult lies(const QRect &made, const cv::Rect &truth, int tolerance = 2)
{
    if (std::abs(made.x() - truth.x) <= tolerance && std::abs(made.y() - truth.y) <= tolerance
        && std::abs(made.width() - truth.width) <= tolerance && std::abs(made.height() - truth.height) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "made (" << made.x() << ", " << made.y() << ", " << made.width() << " x "
                                         << made.height() << "), printed (" << truth.x << ", " << truth.y << ", "
                                         << truth.width << " x " << truth.height << ")";
}

class FramingTest : public CanvasTest
{
protected:
    void openOnFramingCard(const FramingCard &card = framingCard())
    {
        openEditor();
        ASSERT_NO_FATAL_FAILURE(importPage(card.page, QStringLiteral("framing.png")));
    }

    QStandardItem *elements() { return schematest::elements(model(), 0); }
    int lastId() { return model().rootCell(M::RootLastObjectId)->data(Qt::EditRole).toInt(); }
    int cellOf(int row, int cell) { return elements()->child(row, cell)->data(Qt::EditRole).toInt(); }
    QRect rectOf(int row)
    {
        return QRect(cellOf(row, M::ObjectX), cellOf(row, M::ObjectY), cellOf(row, M::ObjectWidth),
                     cellOf(row, M::ObjectHeight));
    }

    // Runs `work` and tells whether a turn of the event loop saw the wait
    // overlay meanwhile: work done on the window's thread shows none, work
    // on a worker shows it for as long as the worker runs.
    bool overlaySeenDuring(const std::function<void()> &work)
    {
        bool seen = false;
        QTimer look;
        look.setInterval(5);
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (WaitingMaskWidget *overlay : window->findChildren<WaitingMaskWidget *>())
                seen = seen || overlay->isVisible();
        });
        look.start();
        work();
        return seen;
    }

    QList<AttrEditDlgBase *> openDialogs()
    {
        QList<AttrEditDlgBase *> shown;
        for (AttrEditDlgBase *d : window->findChildren<AttrEditDlgBase *>())
            if (d->isVisible())
                shown << d;
        return shown;
    }
};

// Each type framed around what is printed for it: grids on the printed
// boxes, the wide exam-number grid on the defaults (14 columns are too many),
// the new region's dialog open for the types that have one, the ids counting
// on from 10001. Cancelling each dialog removes its region again and gives
// its id back: the next region takes it.
TEST_F(FramingTest, RegionsLieOnThePrintedBoxesOrFollowTheDefaults)
{
    openOnFramingCard();
    const FramingCard &card = framingCard();
    struct Case
    {
        const char *name;
        int type;
        QRectF frame;
        cv::Rect truth; // empty: the frame itself
        int rows, cols, optionWidth, optionHeight;
        bool dialog;
    };
    const QRectF wide = aroundExtent(card.wideExamNumber.extent);
    const Case cases[] = {
        {"absence box", M::Quekao, aroundExtent(card.absent.extent), card.absent.extent, 1, 1,
         card.absent.boxes.front().width, card.absent.boxes.front().height, false},
        {"exam number of ten columns", M::Tiantu, aroundExtent(card.examNumber.extent), card.examNumber.extent, 10, 10,
         card.examNumber.boxes.front().width, card.examNumber.boxes.front().height, true},
        {"exam number of fourteen columns", M::Tiantu, wide, cv::Rect(), 10, 2, 30, 20, true},
        {"objective block", M::Keguanti, aroundExtent(card.objective.extent), card.objective.extent, 4, 4,
         card.objective.boxes.front().width, card.objective.boxes.front().height, true},
        {"barcode", M::Tiaoma, aroundExtent(card.barcode, 10), cv::Rect(), 0, 0, 0, 0, true},
        {"seal area", M::InfoMaskArea, aroundExtent(card.sealArea, -20), cv::Rect(), 0, 0, 0, 0, false},
        // Subjective areas and optional rows open a dialog once one is
        // registered for their type.
        {"subjective area", M::Zhuguanti, aroundExtent(card.answerArea, -20), cv::Rect(), 0, 0, 0, 0,
         SchemaEditWidget::hasAttrDialog(M::Zhuguanti)},
        {"optional row", M::Xuanzuoti, aroundExtent(card.optional.extent), card.optional.extent, 1, 3,
         card.optional.boxes.front().width, card.optional.boxes.front().height,
         SchemaEditWidget::hasAttrDialog(M::Xuanzuoti)},
    };
    int kept = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        editor->setCreateType(c.type);
        const int before = elements()->rowCount();
        frame(c.frame);
        ASSERT_EQ(elements()->rowCount(), before + 1);
        const int row = before;
        EXPECT_EQ(cellOf(row, M::ObjectId), 10000 + kept + 1);
        EXPECT_EQ(lastId(), 10000 + kept + 1);
        EXPECT_EQ(cellOf(row, M::ObjectType), c.type);
        if (c.truth.empty()) {
            const QRect f(int(c.frame.x()), int(c.frame.y()), int(c.frame.width()), int(c.frame.height()));
            EXPECT_TRUE(lies(rectOf(row), cv::Rect(f.x(), f.y(), f.width(), f.height()), 1));
        } else {
            EXPECT_TRUE(lies(rectOf(row), c.truth));
        }
        if (c.rows > 0) {
            EXPECT_EQ(cellOf(row, M::ObjectRows), c.rows);
            EXPECT_EQ(cellOf(row, M::ObjectCols), c.cols);
            EXPECT_NEAR(cellOf(row, M::ObjectOptionWidth), c.optionWidth, 2);
            EXPECT_NEAR(cellOf(row, M::ObjectOptionHeight), c.optionHeight, 2);
        }
        const QList<AttrEditDlgBase *> dialogs = openDialogs();
        EXPECT_EQ(dialogs.size(), c.dialog ? 1 : 0);
        EXPECT_EQ(editor->isCreatingObject(), c.dialog);
        for (AttrEditDlgBase *d : dialogs)
            d->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        EXPECT_EQ(elements()->rowCount(), c.dialog ? before : before + 1);
        if (!c.dialog)
            ++kept;
        EXPECT_EQ(lastId(), 10000 + kept);
    }
}

// Refusals write nothing: a frame under 10 pixels, a verification frame on a
// word of 49 pixels and one on nothing; each says why in a toast. A type
// that makes nothing still writes the id counter (10000 at the least).
TEST_F(FramingTest, RefusedFramesLeaveTheTemplateAlone)
{
    openOnFramingCard();
    const FramingCard &card = framingCard();
    EXPECT_TRUE(model().rootCell(M::RootLastObjectId)->data(Qt::EditRole).toString().isEmpty());
    struct Case
    {
        const char *name;
        int type;
        QRectF frame;
        const char *toast;
    } cases[] = {
        {"9.9 x 200", M::Keguanti, QRectF(300, 300, 9.9, 200), "框选的区域太小!"},
        {"verification on a 49-pixel word", M::Yanzhengqu, aroundExtent(card.shortWord, 15), "内容区域太小!"},
        {"verification off the page", M::Yanzhengqu, QRectF(card.page.cols - 20, 100, 300, 40), "识别内容区域失败!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        createObject(c.type, c.frame);
        EXPECT_EQ(elements()->rowCount(), 0);
        EXPECT_TRUE(toasts().contains(QString::fromUtf8(c.toast))) << toasts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(model().rootCell(M::RootLastObjectId)->data(Qt::EditRole).toString().isEmpty());
    }
    // Types that make no region, and a locating-mark frame on no mark.
    createObject(M::LocateLineCross, aroundExtent(card.objective.extent));
    EXPECT_EQ(lastId(), 10000);
    createObject(M::LocatePoint, aroundExtent(card.objective.extent));
    EXPECT_EQ(elements()->rowCount(), 0);
    EXPECT_EQ(lastId(), 10000);

    // A verification frame on a line of text shrinks to its ink, selected.
    editor->setCreateType(M::Yanzhengqu);
    frame(aroundExtent(card.textLine, 25));
    ASSERT_EQ(elements()->rowCount(), 1);
    EXPECT_TRUE(lies(rectOf(0), card.textLine));
    EXPECT_FALSE(editor->isCreatingObject());
}

// Choosing locating marks finds the four corner marks once; choosing them
// again adds nothing, and framing a mark that is already there does not add
// it a second time.
TEST_F(FramingTest, ChoosingLocatingMarksAddsTheCornerMarksOnce)
{
    openOnFramingCard();
    const FramingCard &card = framingCard();
    editor->setCreateType(M::LocatePoint);
    ASSERT_EQ(elements()->rowCount(), 4);
    QVector<QRect> made;
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(cellOf(r, M::ObjectType), M::LocatePoint);
        EXPECT_EQ(cellOf(r, M::ObjectId), 10001 + r);
        made << rectOf(r);
    }
    for (const cv::Rect &mark : card.locatingMarks) {
        bool found = false;
        for (const QRect &m : made)
            found = found || lies(m, mark);
        EXPECT_TRUE(found) << mark.x << "," << mark.y;
    }
    EXPECT_EQ(lastId(), 10004);
    EXPECT_EQ(editor->form()->labelTipMsg->text(),
              QStringLiteral("系统已自动标识部分定位块，若有缺失部分或误识别部分可手动调整。"));

    editor->setCreateType(M::Keguanti);
    editor->setCreateType(M::LocatePoint);
    EXPECT_EQ(elements()->rowCount(), 4);
    frame(aroundExtent(card.locatingMarks[0], 20));
    EXPECT_EQ(elements()->rowCount(), 4);
    EXPECT_EQ(lastId(), 10004);
}

// The marks of a whole A4 page at 300 dpi are searched on a worker: the
// editor's loop keeps turning, and the four corner marks (not the centre
// mark, not the narrow bar) become regions.
TEST_F(FramingTest, AutomaticMarksOfAnA4PageAt300DpiStallNothing)
{
    openEditor();
    const tallmark::test::LocatingMarkPage marks = tallmark::test::makeLocatingMarkPage(300.0f);
    ASSERT_NO_FATAL_FAILURE(importPage(marks.page, QStringLiteral("marks.png")));

    tallmark::test::StallMonitor stall;
    stall.start();
    EXPECT_TRUE(overlaySeenDuring([&] { editor->setCreateType(M::LocatePoint); }))
        << "the search never showed its wait: it ran on the window's thread";
    stall.stop();
    std::printf("locating marks of an A4 page at 300 dpi: longest event-loop stall %lld ms (%.1f ms CPU)\n",
                static_cast<long long>(stall.longestStallMs()), stall.longestStallCpuMs());
    // The 100 ms goal for a turn of the loop is bench_template_editor_waits's
    // figure; what a turn must not do is hold the window for seconds.
    EXPECT_LT(stall.longestStallCpuMs(), 1000.0);
    ASSERT_EQ(elements()->rowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        bool corner = false;
        for (const cv::Rect &c : marks.corners)
            corner = corner || lies(rectOf(r), c);
        EXPECT_TRUE(corner) << r;
    }
}

// A frame over the whole of an A4 page at 300 dpi for an objective block
// (the longest search of all) is planned on a worker: the editor's loop
// keeps turning, and the region is still made, its dialog open.
TEST_F(FramingTest, AWholePageFrameOfAGridStallsNothing)
{
    static const FramingCard card = makeFramingCard(300.0f);
    openOnFramingCard(card);
    QRectF page;
    ASSERT_NO_FATAL_FAILURE(readyWholePageFrame(card.page, &page));

    tallmark::test::StallMonitor stall;
    stall.start();
    const bool overlaySeen = overlaySeenDuring([&] { dragEventByEvent(page); });
    stall.stop();
    std::printf("objective frame over an A4 page at 300 dpi: longest event-loop stall %lld ms (%.1f ms CPU)\n",
                static_cast<long long>(stall.longestStallMs()), stall.longestStallCpuMs());
    // The search itself takes 450 ms and more of CPU time; it must run on a
    // worker, the window showing its wait. A turn of the window's loop takes
    // some 25 ms here, more on a loaded or sanitized machine; the 100 ms goal
    // is bench_template_editor_waits's figure, and what a turn must not do
    // is hold the window for seconds.
    EXPECT_TRUE(overlaySeen) << "the search never showed its wait: it ran on the window's thread";
    EXPECT_LT(stall.longestStallCpuMs(), 1000.0);
    ASSERT_EQ(elements()->rowCount(), 1);
    EXPECT_EQ(cellOf(0, M::ObjectType), M::Keguanti);
    EXPECT_EQ(lastId(), 10001);
    EXPECT_TRUE(QRect(0, 0, card.page.cols, card.page.rows).contains(rectOf(0)));
    EXPECT_TRUE(editor->isCreatingObject());
    EXPECT_EQ(openDialogs().size(), 1);
}

// Pages replaced while a frame is still being planned: the late plan makes
// nothing on the new pages, writes no id and opens no dialog.
TEST_F(FramingTest, APlanComingBackAfterThePagesWereReplacedIsDropped)
{
    static const FramingCard card = makeFramingCard(300.0f);
    openOnFramingCard(card);
    const QString json = editor->toSchemaJson();
    // The pages are replaced while the wait overlay shows, that is while
    // the plan is out on its worker.
    bool replaced = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (WaitingMaskWidget *overlay : window->findChildren<WaitingMaskWidget *>())
            if (overlay->isVisible() && !replaced) {
                replaced = true;
                editor->fromSchemaJson(json);
            }
    });
    poll.start();
    createObject(M::Keguanti, QRectF(4, 4, card.page.cols - 8, card.page.rows - 8));
    poll.stop();
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(editor->isPlanningRegions());
    EXPECT_FALSE(editor->isCreatingObject());
    ASSERT_EQ(editor->surfaceCount(), 1);
    EXPECT_EQ(elements()->rowCount(), 0);
    EXPECT_EQ(editor->toSchemaJson(), json);
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_TRUE(toasts().isEmpty());
}

} // namespace
} // namespace canvastest
