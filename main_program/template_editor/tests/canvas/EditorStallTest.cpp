// Ten A4 pages at 200 dpi imported and paged through while they are deskewed
// and uploaded: the event loop keeps turning (the longest stall is printed
// for the record; the goal is 100 ms), and every page ends deskewed, stored
// and shown.
#include "CanvasTestSupport.h"

#include "StallMonitor.h"

#include <cstdio>

namespace canvastest {
namespace {

class EditorStall : public CanvasTest
{
};

TEST_F(EditorStall, ImportingAndPagingThroughTenA4Pages)
{
    QStringList paths;
    for (int i = 0; i < 10; ++i)
        paths << writeFile(QStringLiteral("page%1.jpg").arg(i + 1), cardJpeg(200.0f, std::uint64_t(20 + i)));
    openEditor();

    tallmark::test::StallMonitor stall;
    stall.start();
    editor->importImages(paths);
    // The user pages forward as each page shows, then back to the first.
    for (int page = 0; page < 10; ++page) {
        ASSERT_TRUE(waitUntil([&] { return editor->currentSurfaceIndex() == page && editor->isSceneReady(); }, 60000))
            << "page " << page + 1;
        if (page < 9)
            QTest::mouseClick(ui().btnNext, Qt::LeftButton);
    }
    for (int page = 9; page > 0; --page) {
        QTest::mouseClick(ui().btnPre, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return editor->isSceneReady(); }, 60000));
    }
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 120000));
    stall.stop();
    std::printf("template editor, 10 A4 pages at 200 dpi imported and paged through: longest event-loop stall %lld ms "
                "(%.1f ms of GUI-thread CPU time) over %d samples (goal <= 100 ms)\n",
                static_cast<long long>(stall.longestStallMs()), stall.longestStallCpuMs(), stall.samples());
    EXPECT_GT(stall.samples(), 0);
    EXPECT_EQ(editor->surfaceCount(), 10);
    EXPECT_EQ(editor->currentSurfaceIndex(), 0);
    EXPECT_EQ(storedNames().size(), 30);
    for (int p = 0; p < 10; ++p) {
        EXPECT_EQ(pageNum(p), p + 1);
        EXPECT_EQ(pageCell(p, M::SurfaceWidth).toInt(), 1653);
    }
}

} // namespace
} // namespace canvastest
