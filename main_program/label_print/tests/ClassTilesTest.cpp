// Class tiles, the class view over the three-level student model, and the
// class dialog, driven as a user drives them.
#include "ClassStudentView.h"
#include "SelectClassStudentDlg.h"
#include "SelectStudentViewClassWidget.h"

#include "LabelTestSupport.h"
#include "SmallWidgets.h"
#include "ToastTip.h"
#include "WaitUntil.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using labeltest::when;
using tallmark::test::waitUntil;

struct Student
{
    QString name;
    QString userCode;
    QString examCode;
    QString norvelId;
    int selected = 0;
};

struct Group
{
    QString label;
    QList<Student> students;
};

// Appends a class row with its groups and students, as the student step
// builds them from the server's class list.
void addClass(QStandardItemModel &model, int id, const QString &name, int studentNum, const QList<Group> &groups)
{
    QList<QStandardItem *> row;
    for (int c = 0; c < 5; ++c)
        row.append(new QStandardItem);
    row[0]->setData(id, Qt::EditRole);
    row[1]->setData(name, Qt::EditRole);
    row[2]->setData(studentNum, Qt::EditRole);
    row[4]->setData(studentNum, Qt::EditRole);
    int selected = 0;
    for (const Group &g : groups) {
        auto *group = new QStandardItem(g.label);
        for (const Student &s : g.students) {
            QList<QStandardItem *> cells;
            for (const QVariant &v : {QVariant(s.selected), QVariant(s.name), QVariant(s.name), QVariant(s.userCode),
                                      QVariant(s.examCode), QVariant(s.norvelId)}) {
                auto *cell = new QStandardItem;
                cell->setData(v, Qt::EditRole);
                cells.append(cell);
            }
            group->appendRow(cells);
            selected += s.selected;
        }
        row[0]->appendRow(group);
    }
    row[3]->setData(selected, Qt::EditRole);
    model.appendRow(row);
}

QList<Group> fourStudents(int id)
{
    auto s = [id](int n) {
        return Student{QStringLiteral("学生%1-%2").arg(id).arg(n), QStringLiteral("U%1%2").arg(id).arg(n),
                       QStringLiteral("K%1%2").arg(id).arg(n), QStringLiteral("N%1%2").arg(id).arg(n)};
    };
    return {{QStringLiteral("第一组"), {s(1), s(2)}}, {QStringLiteral("第二组"), {s(3), s(4)}}};
}

QList<int> flags(QAbstractItemModel &model, int classRow)
{
    QList<int> list;
    const QModelIndex cls = model.index(classRow, 0);
    for (int g = 0; g < model.rowCount(cls); ++g) {
        const QModelIndex group = model.index(g, 0, cls);
        for (int s = 0; s < model.rowCount(group); ++s)
            list.append(model.index(s, 0, group).data().toInt());
    }
    return list;
}

TEST(ClassTile, ShowsTheSelectionByCount)
{
    struct Case
    {
        int studentNum;
        int selected;
        const char *count;
        Qt::CheckState state;
    };
    const QList<Case> cases = {
        {10, 0, "", Qt::Unchecked},     {10, 3, "(3人)", Qt::PartiallyChecked}, {10, 10, "(10人)", Qt::Checked},
        {10, 12, "(12人)", Qt::Checked}, {0, 1, "(1人)", Qt::Checked},           {8, -1, "", Qt::Unchecked},
    };
    SelectStudentViewClassWidget tile;
    tile.setClassName(QStringLiteral("高一(3)班"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.studentNum * 100 + c.selected);
        tile.setStudentNum(c.studentNum);
        tile.setSelectedCount(c.selected);
        EXPECT_EQ(tile.selectedNumLabel()->text(), QString::fromUtf8(c.count));
        EXPECT_EQ(tile.checkBox()->checkState(), c.state);
    }
    EXPECT_EQ(tile.findChild<QLabel *>(QStringLiteral("labelClassName"))->text(), QStringLiteral("高一(3)班"));
    // The id alone changes nothing shown.
    tile.setSelectedCount(3);
    tile.setStudentNum(10);
    tile.setClassId(QStringLiteral("77"));
    EXPECT_EQ(tile.selectedNumLabel()->text(), QStringLiteral("(3人)"));
    EXPECT_EQ(tile.checkBox()->checkState(), Qt::PartiallyChecked);
}

// A name longer than the tile ends in an ellipsis that keeps the class's
// number, beside its count (never under it), and is shown whole in the tip.
TEST(ClassTile, LongNameFitsBesideItsCount)
{
    QWidget host;
    auto *tile = new SelectStudentViewClassWidget(&host);
    host.show();
    const QString name = QStringLiteral("第一实验中学初中部八年级(12)班");
    tile->setClassName(name);
    tile->setStudentNum(400);
    tile->setSelectedCount(400);
    tile->layout()->activate();
    tile->checkBox()->layout()->activate();
    auto *nameLabel = tile->findChild<QLabel *>(QStringLiteral("labelClassName"));
    QLabel *count = tile->selectedNumLabel();
    EXPECT_EQ(count->text(), QStringLiteral("(400人)"));
    EXPECT_TRUE(nameLabel->text().endsWith(QStringLiteral("(12)班"))) << nameLabel->text().toStdString();
    EXPECT_TRUE(nameLabel->text().contains(QChar(0x2026)));
    // The whole text of each label is inside it, the name before the count,
    // the count inside the box.
    EXPECT_LE(nameLabel->fontMetrics().horizontalAdvance(nameLabel->text()), nameLabel->contentsRect().width());
    EXPECT_LE(count->fontMetrics().horizontalAdvance(count->text()), count->contentsRect().width());
    EXPECT_LE(nameLabel->geometry().right(), count->geometry().left());
    EXPECT_LE(count->geometry().right(), tile->checkBox()->width());
    EXPECT_EQ(tile->toolTip(), name);
    EXPECT_EQ(tile->checkBox()->toolTip(), name);
    // A name that fits is shown as it is, without a tip.
    tile->setClassName(QStringLiteral("高一(3)班"));
    EXPECT_EQ(nameLabel->text(), QStringLiteral("高一(3)班"));
    EXPECT_TRUE(tile->toolTip().isEmpty());
}

// A click on the box selects the class unless it is fully selected; the
// button opens the class.
TEST(ClassTile, ClicksAskForTheClass)
{
    QWidget host;
    auto *tile = new SelectStudentViewClassWidget(&host);
    host.show();
    tile->setClassId(QStringLiteral("31"));
    tile->setStudentNum(4);
    QSignalSpy select(tile, &SelectStudentViewClassWidget::selectClass);
    QSignalSpy unselect(tile, &SelectStudentViewClassWidget::unselectClass);
    QSignalSpy open(tile, &SelectStudentViewClassWidget::selectStudent);
    for (const int count : {0, 2, 4}) {
        tile->setSelectedCount(count);
        QTest::mouseClick(tile->checkBox(), Qt::LeftButton, {}, QPoint(100, 15));
    }
    EXPECT_EQ(select.count(), 2);
    EXPECT_EQ(unselect.count(), 1);
    EXPECT_EQ(select.first().first().toString(), QStringLiteral("31"));
    QTest::mouseClick(tile->selectStudentButton(), Qt::LeftButton);
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open.first().first().toString(), QStringLiteral("31"));
}

class ClassViewTest : public labeltest::LabelTest
{
protected:
    void SetUp() override
    {
        labeltest::LabelTest::SetUp();
        view = new ClassStudentView(window.get());
        view->setGeometry(20, 20, 700, 150);
        view->show();
    }
    void fill(int classes)
    {
        model.clear();
        for (int i = 1; i <= classes; ++i)
            addClass(model, 100 + i, QStringLiteral("高一(%1)班").arg(i), 4, fourStudents(100 + i));
        view->setModel(&model);
    }
    bool laidOut(int tiles) { return view->tiles().size() == tiles; }

    QStandardItemModel model;
    ClassStudentView *view = nullptr;
};

TEST_F(ClassViewTest, OneTilePerClassAndScrollingWhenTheyOverflow)
{
    fill(12);
    ASSERT_TRUE(waitUntil([&] { return laidOut(12); }));
    // 180 px tiles 40 px apart: 3 a row, 4 rows, taller than the view.
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->tiles().at(4)->className(), QStringLiteral("高一(5)班"));
    EXPECT_EQ(view->tiles().at(4)->classId(), QStringLiteral("105"));

    // Scrolled down, a tile of the last row is found where it is shown.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    const QRect last = view->visualRect(model.index(11, 0));
    EXPECT_EQ(view->indexAt(last.center()).row(), 11);
    EXPECT_EQ(last.center(), view->container()->mapTo(view->viewport(), view->tiles().at(11)->geometry().center()));

    // The school changes to one with 5 classes: 5 tiles, no scrolling.
    while (model.rowCount() > 5)
        model.removeRow(model.rowCount() - 1);
    ASSERT_TRUE(waitUntil([&] { return laidOut(5); }));
    waitUntil([&] { return view->verticalScrollBar()->maximum() == 0; }, 1000);
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->tiles().size(), 5);
}

TEST_F(ClassViewTest, IndexAtFindsTilesNotGaps)
{
    fill(4);
    ASSERT_TRUE(waitUntil([&] { return laidOut(4); }));
    const QRect first = view->visualRect(model.index(0, 0));
    const QRect second = view->visualRect(model.index(1, 0));
    ASSERT_GT(second.left(), first.right() + 1);
    EXPECT_FALSE(view->indexAt(QPoint((first.right() + second.left()) / 2, first.center().y())).isValid());
    EXPECT_EQ(view->indexAt(second.center()), model.index(1, 0));
    EXPECT_FALSE(view->indexAt(QPoint(first.center().x(), first.bottom() + 10)).isValid());
    // Groups and students are no items of the view.
    EXPECT_TRUE(view->visualRect(model.index(0, 0, model.index(0, 0))).isEmpty());
}

// The box of a tile ticks and clears the whole class in the model.
TEST_F(ClassViewTest, TileTicksAndClearsItsClass)
{
    fill(3);
    ASSERT_TRUE(waitUntil([&] { return laidOut(3); }));
    SelectStudentViewClassWidget *tile = view->tiles().at(1);
    QTest::mouseClick(tile->checkBox(), Qt::LeftButton, {}, QPoint(60, 15));
    EXPECT_EQ(flags(model, 1), (QList<int>{1, 1, 1, 1}));
    EXPECT_EQ(model.index(1, 3).data().toInt(), 4);
    EXPECT_EQ(tile->checkBox()->checkState(), Qt::Checked);
    EXPECT_EQ(flags(model, 0), (QList<int>{0, 0, 0, 0}));
    QTest::mouseClick(tile->checkBox(), Qt::LeftButton, {}, QPoint(60, 15));
    EXPECT_EQ(flags(model, 1), (QList<int>{0, 0, 0, 0}));
    EXPECT_EQ(model.index(1, 3).data().toInt(), 0);
    EXPECT_EQ(tile->selectedNumLabel()->text(), QString());
}

// A class whose count on the server is larger than the students it lists:
// the tile is judged by the students listed, so ticking it ticks the class
// fully and a second click clears it.
TEST_F(ClassViewTest, ClassCountedLargerThanItsListClears)
{
    addClass(model, 7, QStringLiteral("高二(1)班"), 10, fourStudents(7));
    view->setModel(&model);
    ASSERT_TRUE(waitUntil([&] { return laidOut(1); }));
    SelectStudentViewClassWidget *tile = view->tiles().first();
    QTest::mouseClick(tile->checkBox(), Qt::LeftButton, {}, QPoint(60, 15));
    EXPECT_EQ(flags(model, 0), (QList<int>{1, 1, 1, 1}));
    EXPECT_EQ(tile->checkBox()->checkState(), Qt::Checked);
    QTest::mouseClick(tile->checkBox(), Qt::LeftButton, {}, QPoint(60, 15));
    EXPECT_EQ(flags(model, 0), (QList<int>{0, 0, 0, 0}));
    EXPECT_EQ(model.index(0, 3).data().toInt(), 0);
    EXPECT_EQ(tile->checkBox()->checkState(), Qt::Unchecked);
    // Three of the four ticked in the model (as the dialog does): partly.
    for (const int s : {0, 1})
        model.setData(model.index(s, 0, model.index(0, 0, model.index(0, 0))), 1);
    model.setData(model.index(0, 0, model.index(1, 0, model.index(0, 0))), 1);
    model.setData(model.index(0, 3), 3);
    ASSERT_TRUE(waitUntil([&] { return tile->selectedCount() == 3; }));
    EXPECT_EQ(tile->checkBox()->checkState(), Qt::PartiallyChecked);
}

// Tiles wrap before they would stand out of the view: 180 px tiles 40 px
// apart make three a row in 700 px, each whole inside the viewport.
TEST_F(ClassViewTest, EveryTileIsInsideTheView)
{
    fill(7);
    ASSERT_TRUE(waitUntil([&] { return laidOut(7); }));
    ASSERT_TRUE(waitUntil([&] { return view->tiles().at(6)->geometry().top() > 0; }));
    const int right = view->viewport()->width();
    QSet<int> rowTops;
    for (SelectStudentViewClassWidget *tile : view->tiles()) {
        EXPECT_LE(tile->geometry().right(), right - 1) << tile->className().toStdString();
        rowTops.insert(tile->geometry().top());
    }
    EXPECT_EQ(rowTops.size(), 3);
    EXPECT_EQ(view->tiles().at(3)->geometry().left(), 0);
}

// Every student of a large class is shown whole in the dialog: no chip stands
// out of the list, a chip grows with its name, and a name longer than the
// widest chip ends in an ellipsis that keeps its number, whole in the tip.
TEST_F(ClassViewTest, DialogShowsEveryChipWhole)
{
    QList<Student> students;
    const QStringList longNames = {QStringLiteral("慕容上官皇甫诸葛明月"), QStringLiteral("大班学生17"),
                                   QStringLiteral("欧阳司马诸葛上官皇甫慕容娜娜东方西门17")};
    for (int i = 0; i < 40; ++i) {
        const QString name = i < longNames.size() ? longNames.at(i) : QStringLiteral("学生%1").arg(i + 1);
        students.append(Student{name, QStringLiteral("U%1").arg(i), QStringLiteral("K%1").arg(i),
                                QStringLiteral("N%1").arg(i)});
    }
    addClass(model, 8, QStringLiteral("高二(8)班"), 40, {{QStringLiteral("第一组"), students}});
    SelectClassStudentDlg dialog(window.get());
    dialog.setClassData(0, &model, model.index(0, 0));
    dialog.execAsyn();
    auto *area = dialog.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    ASSERT_NE(area, nullptr);
    const QList<QPushButton *> chips = dialog.studentButtons();
    ASSERT_EQ(chips.size(), 40);
    ASSERT_TRUE(waitUntil([&] { return chips.last()->isVisible() && chips.last()->y() > chips.first()->y(); }));
    QSet<int> rows;
    for (QPushButton *chip : chips) {
        SCOPED_TRACE(chip->text().toStdString());
        const QRect inList(chip->mapTo(area->viewport(), QPoint(0, 0)), chip->size());
        EXPECT_GE(inList.left(), 0);
        EXPECT_LE(inList.right(), area->viewport()->width() - 1);
        EXPECT_LE(chip->fontMetrics().horizontalAdvance(chip->text()), chip->contentsRect().width());
        rows.insert(chip->y());
    }
    EXPECT_GE(rows.size(), 4);
    EXPECT_EQ(chips.at(0)->text(), longNames.at(0));
    EXPECT_GT(chips.at(0)->width(), 80);
    EXPECT_EQ(chips.at(3)->width(), 80);
    const QString shortened = chips.at(2)->text();
    EXPECT_TRUE(shortened.contains(QChar(0x2026))) << shortened.toStdString();
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("17"))) << shortened.toStdString();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(chips.at(2), &enter);
    const QList<MyToopTip *> tips = dialog.contentWidget()->findChildren<MyToopTip *>();
    ASSERT_EQ(tips.size(), 1);
    EXPECT_EQ(tips.first()->text(), longNames.at(2) + QStringLiteral("  N2"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chips.at(2), &leave);
    dialog.done(0);
}

// A class without groups: ticking it stores 0, and its dialog is empty.
TEST_F(ClassViewTest, ClassWithoutGroups)
{
    addClass(model, 9, QStringLiteral("空班"), 0, {});
    view->setModel(&model);
    ASSERT_TRUE(waitUntil([&] { return laidOut(1); }));
    QTest::mouseClick(view->tiles().first()->checkBox(), Qt::LeftButton, {}, QPoint(60, 15));
    EXPECT_EQ(model.index(0, 3).data().toInt(), 0);
    SelectClassStudentDlg dialog(window.get());
    dialog.setClassData(0, &model, model.index(0, 0));
    EXPECT_TRUE(dialog.studentButtons().isEmpty());
    EXPECT_EQ(dialog.selectAllBox()->checkState(), Qt::Unchecked);
    const QString header = dialog.header()->text();
    EXPECT_TRUE(header.contains(QStringLiteral("已选学生</span><span style=\"color:#FB7E1E;\">0<")));
    EXPECT_TRUE(header.contains(QStringLiteral("未选学生</span><span style=\"color:#FB7E1E;\">0<")));
}

// Opening a class: OK writes the toggled students and the tile's count;
// cancel writes nothing.
TEST_F(ClassViewTest, DialogOkWritesAndCancelDoesNot)
{
    fill(2);
    ASSERT_TRUE(waitUntil([&] { return laidOut(2); }));
    SelectStudentViewClassWidget *tile = view->tiles().at(0);
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        bool shown = false;
        when([&] { return window->findChild<SelectClassStudentDlg *>() &&
                          window->findChild<SelectClassStudentDlg *>()->isVisible(); },
             [&] {
                 shown = true;
                 auto *dialog = window->findChild<SelectClassStudentDlg *>();
                 const QList<QPushButton *> buttons = dialog->studentButtons();
                 ASSERT_EQ(buttons.size(), 4);
                 EXPECT_EQ(buttons.at(2)->text(), QStringLiteral("学生101-3"));
                 QTest::mouseClick(buttons.at(0), Qt::LeftButton);
                 QTest::mouseClick(buttons.at(2), Qt::LeftButton);
                 QTest::mouseClick(dialog->findChild<QPushButton *>(ok ? QStringLiteral("btnOk")
                                                                       : QStringLiteral("btnCancel")),
                                   Qt::LeftButton);
             });
        QTest::mouseClick(tile->selectStudentButton(), Qt::LeftButton);
        EXPECT_TRUE(shown);
        if (ok) {
            EXPECT_EQ(flags(model, 0), (QList<int>{1, 0, 1, 0}));
            EXPECT_EQ(model.index(0, 3).data().toInt(), 2);
            EXPECT_EQ(tile->selectedNumLabel()->text(), QStringLiteral("(2人)"));
            EXPECT_EQ(tile->checkBox()->checkState(), Qt::PartiallyChecked);
        } else {
            EXPECT_EQ(flags(model, 0), (QList<int>{0, 0, 0, 0}));
            EXPECT_EQ(model.index(0, 3).data().toInt(), 0);
        }
        waitUntil([&] { return window->findChild<SelectClassStudentDlg *>() == nullptr; }, 1000);
    }
}

// Two students with the same NORVEL number (here none at all) are two
// students: ticking one ticks only that one.
TEST_F(ClassViewTest, StudentsWithTheSameNumberAreToldApart)
{
    addClass(model, 7, QStringLiteral("高二(1)班"), 3,
             {{QStringLiteral("第一组"),
               {Student{QStringLiteral("甲"), QStringLiteral("1"), QStringLiteral("1"), QString()},
                Student{QStringLiteral("乙"), QStringLiteral("2"), QStringLiteral("2"), QString()},
                Student{QStringLiteral("丙"), QStringLiteral("3"), QStringLiteral("3"), QStringLiteral("N3")}}}});
    SelectClassStudentDlg dialog(window.get());
    dialog.setClassData(0, &model, model.index(0, 0));
    dialog.execAsyn();
    QTest::mouseClick(dialog.studentButtons().at(1), Qt::LeftButton);
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
    EXPECT_EQ(flags(model, 0), (QList<int>{0, 1, 0}));
}

// The hover tip over a student shows the number of the id type in use.
TEST_F(ClassViewTest, HoverTipsFollowTheIdType)
{
    fill(1);
    struct Case
    {
        int idType;
        QString tip;
    };
    const QList<Case> cases = {{0, QStringLiteral("N1012")}, {1, QStringLiteral("学号:U1012")},
                               {2, QStringLiteral("考号:K1012")}, {5, QString()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idType);
        SelectClassStudentDlg dialog(window.get());
        dialog.setClassData(c.idType, &model, model.index(0, 0));
        dialog.execAsyn();
        QPushButton *second = dialog.studentButtons().at(1);
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(second, &enter);
        const QList<MyToopTip *> tips = dialog.contentWidget()->findChildren<MyToopTip *>();
        if (c.tip.isEmpty()) {
            EXPECT_TRUE(tips.isEmpty());
        } else {
            ASSERT_EQ(tips.size(), 1);
            EXPECT_EQ(tips.first()->text(), c.tip);
        }
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(second, &leave);
        dialog.done(0);
    }
}

// The select-all box follows the buttons in three states and sets them all.
TEST_F(ClassViewTest, SelectAllHasThreeStates)
{
    fill(1);
    SelectClassStudentDlg dialog(window.get());
    dialog.setClassData(0, &model, model.index(0, 0));
    dialog.execAsyn();
    const QList<QPushButton *> buttons = dialog.studentButtons();
    QCheckBox *all = dialog.selectAllBox();
    // On the box itself (the row is wider than its text).
    const QPoint box(8, all->height() / 2);
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
    for (QPushButton *b : buttons)
        QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(all->checkState(), Qt::Checked);
    QTest::mouseClick(buttons.at(3), Qt::LeftButton);
    EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(dialog.header()->text().contains(QStringLiteral("#FB7E1E;\">3<")));
    EXPECT_TRUE(dialog.header()->text().contains(QStringLiteral("#FB7E1E;\">1<")));
    // Partly checked: a click selects everyone; checked: a click clears everyone.
    QTest::mouseClick(all, Qt::LeftButton, {}, box);
    for (QPushButton *b : buttons)
        EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(all->checkState(), Qt::Checked);
    QTest::mouseClick(all, Qt::LeftButton, {}, box);
    for (QPushButton *b : buttons)
        EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
    QTest::mouseClick(all, Qt::LeftButton, {}, box);
    for (QPushButton *b : buttons)
        EXPECT_TRUE(b->isChecked());
    // The dialog was only looked at: the model is unchanged.
    dialog.done(0);
    EXPECT_EQ(flags(model, 0), (QList<int>{0, 0, 0, 0}));
}

} // namespace
