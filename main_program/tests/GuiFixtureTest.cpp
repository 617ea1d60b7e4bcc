// The helpers of the GUI tests themselves.
#include "GuiFixture.h"

#include "WaitUntil.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using tallmark::test::waitUntil;

// A wait for a widget that never shows goes with the window it watches: its
// poll does not outlive the window (nor the test).
TEST(GuiFixtureHelpers, AWaitForAWidgetThatNeverShowsGoesWithItsWindow)
{
    auto window = std::make_unique<QWidget>();
    int acted = 0;
    const QPointer<QTimer> dialogWait =
        korvanetest::whenShown<QDialog>(window.get(), [&acted](QDialog *) { ++acted; });
    const QPointer<QTimer> boxWait = korvanetest::answerBox(window.get());
    ASSERT_TRUE(dialogWait && boxWait);
    ASSERT_TRUE(dialogWait->isActive() && boxWait->isActive());
    window.reset();
    EXPECT_TRUE(waitUntil([&] { return dialogWait.isNull() && boxWait.isNull(); }));
    EXPECT_EQ(acted, 0);
}
