// The framing example dialogs: title and picture by kind, the tabs and dots
// of the locating-area example, the fixed panel size, and the committed
// pictures being those the synthetic card drawing makes.
#include "SchemaExampleDlg.h"

#include "cards/ExamplePictures.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The shown window a dialog is laid over. Keep the result in a variable declared before the
// dialogs: they live on the stack as its children, so they must be destroyed first, or the window
// would delete them.
std::unique_ptr<QWidget> window(QSize size)
{
    auto w = std::make_unique<QWidget>();
    w->resize(size);
    w->show();
    return w;
}

// Kinds 0 to 7 have a title and a picture of their own; the numbers on either side, -1 and 8, must
// fall back to a general title and no picture.
TEST(ExampleDialogs, TitleAndPictureByKind)
{
    struct Case
    {
        int kind;
        const char *title;
        const char *picture;
    };
    const Case cases[] = {
        {0, "考号填涂区框选示例", "tip-tiantukaohao.png"},
        {1, "条形码框选示例", "tip-tiaoxingma.png"},
        {2, "缺考标记框选示例", "tip-quekaobiaoji.png"},
        {3, "客观题填涂区框选示例", "tip-keguanti.png"},
        {4, "主观题答题区框选示例", "tip-zhuguanti.png"},
        {5, "选做题号填涂区框选示例", "tip-xuanzuoti.png"},
        {6, "题卡定位块框选示例", "tip-dingweidian.png"},
        {7, "密封区框选示例", "tip-mifengqu.png"},
        {-1, "标题", nullptr},
        {8, "标题", nullptr},
    };
    auto host = window(QSize(1036, 712));
    for (const Case &c : cases) {
        SchemaExampleDlg dlg(c.kind, host.get());
        dlg.execAsyn();
        EXPECT_EQ(dlg.titleLabel()->text(), QString::fromUtf8(c.title)) << c.kind;
        // By value, a label without a picture gives a null pixmap, so both branches below can test
        // the same variable.
        const QPixmap shown = dlg.pictureLabel()->pixmap(Qt::ReturnByValue);
        if (c.picture) {
            const QString path = QStringLiteral(":/Korvane/Resources/imgs/") + QLatin1String(c.picture);
            EXPECT_EQ(dlg.picturePath(), path);
            // Stops here if the picture didn't load: two null images compare equal, so the
            // comparison below would pass with the resource absent.
            ASSERT_FALSE(shown.isNull()) << c.kind;
            EXPECT_EQ(shown.toImage(), QPixmap(path).toImage()) << c.kind;
        } else {
            EXPECT_TRUE(shown.isNull()) << c.kind;
        }
        dlg.done(0);
    }
}

// Tabs and dots are two controls for one choice, numbered from 1. The clicks alternate between
// them to show that each moves the other.
TEST(ExampleDialogs, TabsAndDotsMoveTogether)
{
    auto host = window(QSize(1036, 712));
    SchemaYanzhengquExampleDlg dlg(host.get());
    dlg.execAsyn();
    EXPECT_EQ(dlg.titleLabel()->text(), QStringLiteral("识别定位区域框选示例"));
    EXPECT_EQ(dlg.tabButton(1)->text(), QStringLiteral("第一面"));
    EXPECT_EQ(dlg.tabButton(2)->text(), QStringLiteral("其他面"));
    EXPECT_EQ(dlg.tabButton(3)->text(), QStringLiteral("其他面(无长字)"));
    // Exactly one tab and the dot of the same number may be checked, and the picture must follow:
    // tab 2 needs yanzhengqutip2.png.
    auto shownIs = [&](int tab) {
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(dlg.tabButton(i)->isChecked(), i == tab) << "tab " << i;
            EXPECT_EQ(dlg.dotButton(i)->isChecked(), i == tab) << "dot " << i;
        }
        const QString path = QStringLiteral(":/Korvane/Resources/imgs/yanzhengqutip%1.png").arg(tab);
        EXPECT_EQ(dlg.picturePath(), path);
        EXPECT_EQ(dlg.pictureLabel()->pixmap(Qt::ReturnByValue).toImage(), QPixmap(path).toImage());
    };
    shownIs(1);
    QTest::mouseClick(dlg.dotButton(3), Qt::LeftButton);
    shownIs(3);
    QTest::mouseClick(dlg.tabButton(2), Qt::LeftButton);
    shownIs(2);
    // A second click on the chosen tab must leave it chosen; a plain checkable button would switch
    // off.
    QTest::mouseClick(dlg.tabButton(2), Qt::LeftButton);
    shownIs(2);
    QTest::mouseClick(dlg.dotButton(1), Qt::LeftButton);
    shownIs(1);
}

TEST(ExampleDialogs, PanelIsSixHundredByWhateverTheWindow)
{
    // The last window, 640 by 480, is lower than the panel's 630, so the panel must keep its size
    // and not shrink to fit.
    for (const QSize size : {QSize(1400, 1000), QSize(1036, 712), QSize(640, 480)}) {
        auto host = window(size);
        SchemaExampleDlg example(3, host.get());
        SchemaYanzhengquExampleDlg locating(host.get());
        // The casts give both dialogs one element type, which the braced list needs.
        for (MaskDialog *dlg : {static_cast<MaskDialog *>(&example), static_cast<MaskDialog *>(&locating)}) {
            dlg->execAsyn();
            // Lets pending layout and resize events run before the sizes are read.
            QCoreApplication::processEvents();
            EXPECT_EQ(dlg->geometry(), host->rect());
            EXPECT_EQ(dlg->contentWidget()->size(), QSize(600, 630)) << size.width();
            dlg->done(0);
        }
    }
}

// Compares pixel by pixel, so any change to the drawing code fails here until the pictures are
// made again.
TEST(ExampleDialogs, CommittedPicturesAreTheSyntheticCardDrawings)
{
    for (const tallmark::test::FramingExampleFile &file : tallmark::test::framingExampleFiles()) {
        const QImage committed(QStringLiteral(":/Korvane/Resources/imgs/") + QString::fromStdString(file.name));
        ASSERT_FALSE(committed.isNull()) << file.name;
        cv::Mat drawn = tallmark::test::drawFramingExample(file.example);
        // OpenCV draws in blue, green, red order, while Format_RGB888 expects red first.
        cv::cvtColor(drawn, drawn, cv::COLOR_BGR2RGB);
        // The image uses the matrix's memory without copying it, so drawn must outlive expected.
        // The step is passed because QImage otherwise assumes rows padded to four bytes, which a
        // matrix's rows need not be.
        const QImage expected(drawn.data, drawn.cols, drawn.rows, int(drawn.step), QImage::Format_RGB888);
        EXPECT_EQ(committed.convertToFormat(QImage::Format_RGB888), expected)
            << file.name << ": run draw_template_example_pictures after changing the drawing";
    }
}

} // namespace
