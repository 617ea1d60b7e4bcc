// Regions as a user reaches them in the editor, and their frame while several
// editors of it are open: a demo template from the stand-in server with a
// seal area laid over its exam-number grid, the grid reached by a click; the
// frame-adjustment dialog ("微调") and the attribute panel beside the page,
// both open on one region, each keeping what the other wrote; a resize of a
// region of a 200-question card that leaves the panel's question list alone.
#include "CanvasTestSupport.h"

#include "DemoData.h"
#include "KeguantiAttr.h"
#include "KuangxuanAttrEditDlg.h"
#include "TiantukaohaoAttr.h"
#include "TihaoComboBox.h"
#include "cards/EditorTemplateJson.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSpinBox>

namespace canvastest {
namespace {

class RegionReach : public CanvasTest
{
protected:
    // The demo exam's template of another layout, with the elements given
    // appended to its first page, opened in the editor from the server.
    void openDemoTemplate(const std::function<void(QJsonArray &elements)> &change = {})
    {
        const QString subject = QString::fromLatin1(standin::demo::kThirdCardSubjectId);
        standin::ExamDataSet data = standin::demo::makeDemoData(dataDir.path());
        data.paperStructs.insert(subject, standin::demo::thirdCardPaperStruct(true));
        if (change) {
            QJsonObject root = QJsonDocument::fromJson(data.templates.value(subject).toUtf8()).object();
            QJsonArray surfaces = root.value(QStringLiteral("surfaces")).toArray();
            QJsonObject first = surfaces.at(0).toObject();
            QJsonArray elements = first.value(QStringLiteral("elements")).toArray();
            change(elements);
            first.insert(QStringLiteral("elements"), elements);
            surfaces.replace(0, first);
            root.insert(QStringLiteral("surfaces"), surfaces);
            data.templates.insert(subject, QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
        }
        exams->setData(data);
        openEditor(QString::fromLatin1(standin::demo::kExamId).toLongLong(), QString::fromUtf8(standin::demo::kExamName),
                   subject.toLongLong(), QStringLiteral("数学"));
        bool read = false;
        const QStringList boxes = answeringBoxes([&] { read = editor->downloadSchema(); });
        ASSERT_TRUE(read) << boxes.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(waitUntil([&] { return editor->isSceneReady() && editor->scene(); }, 30000));
    }

    QStandardItem *pageElements() { return schematest::elements(model(), 0); }
    int regionCell(int row, int column) { return M::cellInt(pageElements()->child(row, column)->data(Qt::EditRole)); }
    QRect regionRect(int row)
    {
        return QRect(regionCell(row, M::ObjectX), regionCell(row, M::ObjectY), regionCell(row, M::ObjectWidth),
                     regionCell(row, M::ObjectHeight));
    }
    int firstRowOfType(int type)
    {
        for (int r = 0; r < pageElements()->rowCount(); ++r)
            if (regionCell(r, M::ObjectType) == type)
                return r;
        return -1;
    }
    // The region selected on the page (its row), -1 when none.
    int selectedRow() const
    {
        const QModelIndex selected = editor->operateTool()->selectTool()->selectedIndex();
        return selected.isValid() ? selected.row() : -1;
    }
    // Shows a scene point in the view.
    void showAt(const QPointF &at) { editor->graphicsView()->centerOn(at); }
    // Dialogs the editor opened and that are still open, of one class.
    template <class Dialog>
    QList<Dialog *> openDialogsOf() const
    {
        QList<Dialog *> found;
        for (AttrEditDlgBase *d : editor->openAttrDialogs())
            if (auto *dialog = dynamic_cast<Dialog *>(d))
                found << dialog;
        return found;
    }
    void closeOpenDialogs()
    {
        for (AttrEditDlgBase *d : editor->openAttrDialogs())
            d->reject();
    }
    // Selects the objective region of the row with a click (its panel shows,
    // the dialog the click opens is closed), then opens "微调" from the
    // region's hover tools.
    void openAdjustment(int row, KeguantiAttr *&panel, KuangxuanAttrEditDlg *&dialog)
    {
        const QPointF inside = QRectF(regionRect(row)).center();
        showAt(inside);
        click(inside);
        panel = qobject_cast<KeguantiAttr *>(editor->attrPanel());
        ASSERT_NE(panel, nullptr);
        closeOpenDialogs();
        hover(inside);
        clickView(editor->operateTool()->deleteTool()->adjustButton());
        const QList<KuangxuanAttrEditDlg *> open = openDialogsOf<KuangxuanAttrEditDlg>();
        ASSERT_EQ(open.size(), 1);
        dialog = open.first();
    }
};

QJsonObject regionElement(int objectId, int type, const QRect &r)
{
    return QJsonObject{{"objectId", objectId}, {"type", type},     {"x", r.x()},
                       {"y", r.y()},           {"width", r.width()}, {"height", r.height()}};
}

int largestObjectId(const QJsonArray &elements)
{
    int largest = 0;
    for (const QJsonValue &e : elements)
        largest = std::max(largest, e.toObject().value(QStringLiteral("objectId")).toInt());
    return largest;
}

// A seal area framed over the exam-number grid lies above it on the page;
// a click inside the grid still reaches the grid, its panel and its "微调",
// and a click on the seal area beside the grid reaches the seal area.
TEST_F(RegionReach, TheExamNumberGridUnderASealAreaIsReachedByAClick)
{
    QRect grid;
    openDemoTemplate([&](QJsonArray &elements) {
        for (const QJsonValue &e : qAsConst(elements)) {
            const QJsonObject o = e.toObject();
            if (o.value(QStringLiteral("type")).toInt() == M::Tiantu)
                grid = QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                             o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
        }
        ASSERT_FALSE(grid.isEmpty()) << "the demo template has an exam-number grid";
        elements.append(regionElement(largestObjectId(elements) + 1, M::InfoMaskArea, grid.adjusted(-40, -40, 40, 40)));
    });
    const int gridRow = firstRowOfType(M::Tiantu);
    const int sealRow = pageElements()->rowCount() - 1;
    ASSERT_GE(gridRow, 0);
    ASSERT_EQ(regionCell(sealRow, M::ObjectType), int(M::InfoMaskArea));
    ASSERT_TRUE(QRectF(regionRect(sealRow)).contains(QRectF(regionRect(gridRow))));

    const QPointF inGrid = QRectF(grid).center();
    showAt(inGrid);
    click(inGrid);
    EXPECT_EQ(selectedRow(), gridRow) << "the grid, not the seal area above it";
    auto *panel = qobject_cast<TiantukaohaoAttr *>(editor->attrPanel());
    ASSERT_NE(panel, nullptr) << "the grid's panel shows beside the page";
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->objectIndex().row(), gridRow);
    closeOpenDialogs();

    // Hovering the grid shows its buttons, "微调" among them, and it opens.
    hover(inGrid);
    ObjectDeleteTool *buttons = editor->operateTool()->deleteTool();
    ASSERT_EQ(buttons->hoveredIndex().row(), gridRow);
    ASSERT_FALSE(buttons->adjustButton().isEmpty());
    clickView(buttons->adjustButton());
    const QList<KuangxuanAttrEditDlg *> adjusting = openDialogsOf<KuangxuanAttrEditDlg>();
    ASSERT_EQ(adjusting.size(), 1);
    EXPECT_EQ(adjusting.first()->objectIndex().row(), gridRow);
    closeOpenDialogs();

    // Beside the grid, inside the seal area: the seal area, without a panel.
    const QPointF inSealOnly(grid.left() - 20, grid.center().y());
    showAt(inSealOnly);
    click(inSealOnly);
    EXPECT_EQ(selectedRow(), sealRow);
    EXPECT_EQ(editor->attrPanel(), nullptr);
}

// "微调" is not modal: the attribute panel beside the page stays usable while
// it is open. Each writes the frame as the other left it.
TEST_F(RegionReach, ThePanelAndTheAdjustmentDialogKeepEachOthersFrame)
{
    openDemoTemplate();
    const int row = firstRowOfType(M::Keguanti);
    ASSERT_GE(row, 0);
    const QRect before = regionRect(row);
    KeguantiAttr *panel = nullptr;
    KuangxuanAttrEditDlg *dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(openAdjustment(row, panel, dialog));

    // The dialog moves the bottom edge down by 7; the panel shows it.
    dialog->spinBoxXia()->setValue(dialog->spinBoxXia()->value() + 7);
    EXPECT_EQ(regionRect(row), before.adjusted(0, 0, 0, 7));
    EXPECT_EQ(panel->frame().bottom->value(), before.bottom() + 7);

    // A change in the panel writes the dialog's frame, not the one the panel loaded.
    QComboBox *kind = panel->questionTypeBox();
    kind->setCurrentIndex(kind->currentIndex() == 1 ? 0 : 1);
    EXPECT_EQ(regionCell(row, M::ObjectQuestionType), kind->currentIndex());
    EXPECT_EQ(regionRect(row), before.adjusted(0, 0, 0, 7)) << "the panel wrote its older frame back";

    // The panel moves the right edge; the dialog's next turn keeps it.
    panel->frame().right->setValue(panel->frame().right->value() + 5);
    EXPECT_EQ(regionRect(row), before.adjusted(0, 0, 5, 7));
    EXPECT_EQ(dialog->spinBoxYou()->value(), before.right() + 5);
    dialog->spinBoxShang()->setValue(dialog->spinBoxShang()->value() - 3);
    EXPECT_EQ(regionRect(row), before.adjusted(0, -3, 5, 7)) << "the dialog wrote its older frame back";
    EXPECT_EQ(panel->frame().top->value(), before.top() - 3);

    // A resize on the page starts from the frame as the two left it (its
    // handles moved with it) and reaches both.
    const QRect now = regionRect(row);
    const QPointF corner(now.x() + now.width() + 1.5, now.y() + now.height() + 1.5);
    showAt(corner);
    drag(corner, corner + QPointF(20, 10));
    const QRect resized = regionRect(row);
    EXPECT_GT(resized.width(), now.width());
    EXPECT_EQ(resized.topLeft(), now.topLeft()) << "the resize started from an older frame";
    EXPECT_EQ(panel->frame().right->value(), resized.right());
    EXPECT_EQ(dialog->spinBoxYou()->value(), resized.right());
    EXPECT_EQ(dialog->spinBoxXia()->value(), resized.bottom());
    closeOpenDialogs();
}

// "取消" in "微调" takes back what the dialog wrote and nothing else: a
// change the panel made meanwhile to the same region, with the keyboard
// while the dialog is open, stays.
TEST_F(RegionReach, TheAdjustmentDialogsCancelTakesBackOnlyWhatItWrote)
{
    openDemoTemplate();
    const int row = firstRowOfType(M::Keguanti);
    ASSERT_GE(row, 0);
    const QRect before = regionRect(row);
    const int optionHeight = regionCell(row, M::ObjectOptionHeight);
    KeguantiAttr *panel = nullptr;
    KuangxuanAttrEditDlg *opened = nullptr;
    ASSERT_NO_FATAL_FAILURE(openAdjustment(row, panel, opened));
    const QPointer<KuangxuanAttrEditDlg> dialog = opened;

    // 微调 raises the option height; the panel moves the left edge 6 left.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(dialog->spinBoxGao(), Qt::Key_Up);
    ASSERT_EQ(regionCell(row, M::ObjectOptionHeight), optionHeight + 4);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(panel->frame().left, Qt::Key_Down);
    ASSERT_EQ(regionRect(row), before.adjusted(-6, 0, 0, 0));
    ASSERT_EQ(dialog->spinBoxZuo()->value(), before.left() - 6) << "the dialog follows the panel";

    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
    EXPECT_EQ(regionCell(row, M::ObjectOptionHeight), optionHeight) << "the dialog's change is taken back";
    EXPECT_EQ(regionRect(row), before.adjusted(-6, 0, 0, 0)) << "the panel's change stays";
    EXPECT_EQ(panel->frame().left->value(), before.left() - 6);
    EXPECT_EQ(panel->frame().height->value(), optionHeight);
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }));
}

// On a card of 200 questions in 40 blocks, a resize of one block by the
// mouse moves only the frame in the panel: its question list (built with the
// numbers the other blocks hold) stays as it was. The time bound only
// catches a blocked thread; the stall goal is the benchmark's.
TEST_F(RegionReach, AResizeOnALargeCardReloadsOnlyThePanelsFrame)
{
    openEditor();
    const QString card = writeFile(QStringLiteral("card.jpg"), cardJpeg(150.0f));
    answeringBoxes([&] { editor->importImages({card}); });
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 60000));
    model().setPaperStruct(tallmark::test::objectiveQuestionStructure(200, QStringLiteral("two-hundred")));
    for (int block = 0; block < 40; ++block) {
        QList<QStandardItem *> row = makeRegionRow(model().takeObjectIds(1), M::Keguanti, 60 + 240 * (block % 5),
                                                   80 + 120 * (block / 5), 200, 90, 5, 4, 30, 14);
        QVariantList numbers;
        for (int q = 1; q <= 5; ++q)
            numbers << 5 * block + q;
        row.at(M::ObjectQuestionMcsns)->setData(numbers, Qt::EditRole);
        row.at(M::ObjectQuestionsText)->setData(QStringLiteral("%1-%2").arg(5 * block + 1).arg(5 * block + 5),
                                                Qt::EditRole);
        row.at(M::ObjectOrientation)->setData(1, Qt::EditRole);
        editor->appendRegion(row, false, false);
    }
    const int row = 12;
    const QRect before = regionRect(row);
    showAt(QRectF(before).center());
    click(QRectF(before).center());
    closeOpenDialogs();
    auto *panel = qobject_cast<KeguantiAttr *>(editor->attrPanel());
    ASSERT_NE(panel, nullptr);
    // The list's identity by a guard, not by its address: a list freed and
    // built again may come back at the same address.
    const QPointer<QAbstractItemModel> questions = panel->picker()->model();
    ASSERT_FALSE(questions.isNull());
    QSignalSpy resets(questions.data(), &QAbstractItemModel::modelReset);
    const QVariantList chosen = panel->picker()->checkedValues();
    ASSERT_EQ(chosen.size(), 5);

    // The bottom-right handle, dragged 60 units right in 120 moves.
    const QPointF corner(before.x() + before.width() + 1.5, before.y() + before.height() + 1.5);
    QElapsedTimer clock;
    clock.start();
    sendAt(QEvent::MouseMove, corner, Qt::NoButton, Qt::NoButton);
    sendAt(QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 120; ++step)
        sendAt(QEvent::MouseMove, corner + QPointF(step * 0.5, 0), Qt::NoButton, Qt::LeftButton);
    sendAt(QEvent::MouseButtonRelease, corner + QPointF(60, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_LT(clock.elapsed(), 10000) << "the resize held the thread";

    const QRect after = regionRect(row);
    EXPECT_GT(after.width(), before.width() + 50);
    EXPECT_EQ(panel->frame().right->value(), after.right());
    EXPECT_FALSE(questions.isNull()) << "the question list was built again for a move";
    EXPECT_EQ(panel->picker()->model(), questions.data()) << "another question list";
    EXPECT_EQ(resets.count(), 0) << "the question list was filled again for a move";
    EXPECT_EQ(panel->picker()->checkedValues(), chosen);
}

} // namespace
} // namespace canvastest
