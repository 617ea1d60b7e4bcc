// How long the event loop stalls while a folder of 50 blank-card pages
// arrives in the intake dialog and the edit step loads them, in the real
// main window against the stand-in server.

#include "TemplateSectionSupport.h"

#include "ImportProgressDlg.h"
#include "Korvane.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"

#include "StallMonitor.h"
#include "WaitUntil.h"

#include <QStackedWidget>
#include <QTest>

#include <cstdio>

using korvanetest::named;
using tallmark::test::waitUntil;

namespace {

// Adds nothing to the shared fixture; it only gives the test a suite name of its own.
class SchemaEditStall : public korvanetest::TemplateSectionFixture
{
};

// Measures and reports. The 100 ms goal is printed but not asserted, so a slow machine does not
// fail the test.
TEST_F(SchemaEditStall, FiftyPagesArriveAndLoadInTheEditStep)
{
    ASSERT_EQ(korvanetest::writeBlankCardPages(images.path(), 50, 150.0f).size(), 50);
    openSection();
    chooseExam(QStringLiteral("九年级期末联考"));
    chooseFolderSource(images.path());

    // This monitor runs over the whole road, while the second one starts just before the edit step
    // is opened.
    tallmark::test::StallMonitor stall;
    stall.start();
    ImportProgressDlg *dialog = clickStart();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isReceiving(); }, 60000));
    ASSERT_EQ(dialog->imagePaths().size(), 50);
    // The monitor keeps its longest stall so far, so the intake's share has to be read here,
    // before loading can raise it.
    const qint64 intakeMs = stall.longestStallMs();
    const double intakeCpuMs = stall.longestStallCpuMs();
    tallmark::test::StallMonitor loading;
    loading.start();
    QTest::mouseClick(named<QPushButton>(dialog, "btnDraw"), Qt::LeftButton);
    SchemaEditPage *step = editor->editPage();
    ASSERT_TRUE(waitUntil([&] { return editor->stack()->currentWidget() == step; }));
    // All 50 pages must have arrived and the scene must be ready; the count alone would let the
    // paging start too early.
    ASSERT_TRUE(waitUntil([&] { return step->editor()->surfaceCount() == 50 && step->editor()->isSceneReady(); },
                          120000));
    // The user pages through the first pages as they show.
    for (int page = 1; page < 5; ++page) {
        // Indexes 1 to 4 are the second to fifth pages. Waiting for each scene before the next
        // click keeps its loading inside the measured time.
        QTest::mouseClick(step->pageButtons().at(page), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return step->editor()->isSceneReady(); }, 60000));
    }
    stall.stop();
    loading.stop();
    std::printf("template section, 50 pages of 150 dpi through the intake dialog into the edit step: longest "
                "event-loop stall %lld ms (%.1f ms of GUI-thread CPU time) over %d samples (goal <= 100 ms); "
                "while the images arrived %lld ms (%.1f ms CPU), while the edit step loaded them %lld ms (%.1f ms CPU)\n",
                static_cast<long long>(stall.longestStallMs()), stall.longestStallCpuMs(), stall.samples(),
                static_cast<long long>(intakeMs), intakeCpuMs, static_cast<long long>(loading.longestStallMs()),
                loading.longestStallCpuMs());
    // A longest stall means little if the monitor hardly ran, so enough samples are required.
    EXPECT_GT(stall.samples(), 100);
    EXPECT_EQ(step->pageButtons().size(), 50);
}

} // namespace
