// The templates the stand-in serves with the demo (as scripts/run starts it)
// in the real editor: opened and saved unchanged they are stored as they
// were, one region resized changes that region alone, opened and left they
// ask nothing; the optional questions show and are stored by their own
// numbers; the exam-number grid is reached with the mouse. The road of a new
// user over three subjects of the template list closes it.

#include "TemplateSectionSupport.h"

#include "AttrEditDlgBase.h"
#include "Corriden.h"
#include "DemoData.h"
#include "ImportProgressDlg.h"
#include "ResultEndpoint.h"
#include "ScanStatusRoutes.h"
#include "StudentRoutes.h"
#include "KeguantiAttr.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "MyNetWorkMgr.h"
#include "ObjAttrEditor.h"
#include "SchemaEditCompletePage.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"
#include "SchemaList.h"
#include "SchemaListPage.h"
#include "SchemaModel.h"
#include "SchemaMouseOperateTool.h"
#include "SchemaObjectChangeNotifier.h"
#include "SchemaPage.h"
#include "TiantukaohaoAttr.h"
#include "TihaoComboBox.h"
#include "TihaoLabelView.h"
#include "TihaoPopupTip.h"
#include "TihaoSelectView.h"
#include "UniversalOperateWidget.h"
#include "XuanzuotiAttrEditDlg.h"
#include "ZhuguantiAttr.h"
#include "ZhuguantiAttrEditDlg.h"

#include "WaitUntil.h"

#include <QApplication>
#include <QBackingStore>
#include <QComboBox>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

using korvanetest::AnsweringBoxes;
using korvanetest::named;
using korvanetest::regionFrame;
using korvanetest::regionOfType;
using korvanetest::toastTexts;
using tallmark::test::waitUntil;

namespace roundtriptest {

using M = SchemaModel;

QJsonObject rtObject(const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

std::string rtS(const QString &text) { return text.toStdString(); }

// The members of two objects that differ, by key.
QStringList rtDifferingKeys(const QJsonObject &a, const QJsonObject &b)
{
    QStringList keys = a.keys();
    for (const QString &k : b.keys())
        if (!keys.contains(k))
            keys << k;
    QStringList differ;
    for (const QString &k : keys)
        if (a.value(k) != b.value(k))
            differ << k;
    return differ;
}

// Where two template texts differ: "page P element E (objectId I): keys" for
// regions, "page P: keys" for a page's own members, "root: keys" for the
// rest (questions, relations, ...).
QStringList rtTemplateDifferences(const QString &before, const QString &after)
{
    const QJsonObject a = rtObject(before), b = rtObject(after);
    QStringList out;
    QJsonObject ra = a, rb = b;
    ra.remove(QStringLiteral("surfaces"));
    rb.remove(QStringLiteral("surfaces"));
    if (const QStringList root = rtDifferingKeys(ra, rb); !root.isEmpty())
        out << QStringLiteral("root: ") + root.join(',');
    const QJsonArray pa = a.value(QStringLiteral("surfaces")).toArray(), pb = b.value(QStringLiteral("surfaces")).toArray();
    if (pa.size() != pb.size())
        return out << QStringLiteral("pages: %1 and %2").arg(pa.size()).arg(pb.size());
    for (int p = 0; p < pa.size(); ++p) {
        QJsonObject sa = pa.at(p).toObject(), sb = pb.at(p).toObject();
        const QJsonArray ea = sa.take(QStringLiteral("elements")).toArray();
        const QJsonArray eb = sb.take(QStringLiteral("elements")).toArray();
        if (const QStringList page = rtDifferingKeys(sa, sb); !page.isEmpty())
            out << QStringLiteral("page %1: ").arg(p + 1) + page.join(',');
        if (ea.size() != eb.size()) {
            out << QStringLiteral("page %1: %2 and %3 regions").arg(p + 1).arg(ea.size()).arg(eb.size());
            continue;
        }
        for (int e = 0; e < ea.size(); ++e)
            if (const QStringList keys = rtDifferingKeys(ea.at(e).toObject(), eb.at(e).toObject()); !keys.isEmpty())
                out << QStringLiteral("page %1 element %2 (objectId %3): ")
                               .arg(p + 1)
                               .arg(e)
                               .arg(ea.at(e).toObject().value(QStringLiteral("objectId")).toInt())
                           + keys.join(',');
    }
    return out;
}

// The display texts of a picker's cells, in order.
QStringList rtCellTexts(const TihaoSelectView *view)
{
    QStringList texts;
    for (int r = 0; view && view->model() && r < view->model()->rowCount(); ++r)
        texts << view->model()->index(r, 0).data().toString();
    return texts;
}

// The region (cell 0 index) on page `page` whose stored question text is `text`.
QModelIndex rtRegionWithText(const SchemaEditWidget *editor, int page, int type, const QString &text)
{
    const QStandardItem *elements = editor->schemaModel()->surfacesItem()->child(page, M::SurfaceElements);
    for (int r = 0; elements && r < elements->rowCount(); ++r)
        if (M::cellInt(elements->child(r, M::ObjectType)->data(Qt::EditRole)) == type
            && elements->child(r, M::ObjectQuestionsText)->data(Qt::EditRole).toString() == text)
            return elements->child(r, M::ObjectId)->index();
    return QModelIndex();
}

// Every cell of a region's row, as the model holds it ("column: value").
std::string rtRowCells(const QModelIndex &region)
{
    QStringList cells;
    for (int c = 0; c < region.model()->columnCount(region.parent()); ++c) {
        const QVariant v = region.sibling(region.row(), c).data(Qt::EditRole);
        QStringList items;
        for (const QVariant &item : v.toList())
            items << item.toString();
        cells << QStringLiteral("%1: %2%3").arg(c).arg(v.typeName()).arg(
                     v.userType() == QMetaType::QVariantList ? QStringLiteral(" (%1)").arg(items.join(',')) : QStringLiteral(" ") + v.toString());
    }
    return cells.join(QStringLiteral("; ")).toStdString();
}

// A turn of the mouse wheel over the middle of w (delta 120 up, -120 down),
// as the window system delivers it: what w does not take goes on to its
// parents.
void rtWheel(QWidget *w, int delta)
{
    const QPoint at(w->width() / 2, w->height() / 2);
    QWheelEvent wheel(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(w, &wheel);
}

// What the window shows on screen now, its repaints done.
QImage rtOnScreen(QWidget *window)
{
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
    return static_cast<const QImage *>(window->backingStore()->paintDevice())->copy();
}

// The share of w's pixels in a picture of its window that show the grey of
// the editor's attribute area, which is what shows where a panel is cut off.
double rtAreaGreyShare(const QImage &picture, QWidget *window, const QWidget *w)
{
    const qreal ratio = picture.devicePixelRatio();
    const QRect r(w->mapTo(window, QPoint(0, 0)) * ratio, w->size() * ratio);
    const QRect in = r & picture.rect();
    if (in != r || r.isEmpty())
        return 1.0;
    int grey = 0;
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            grey += picture.pixelColor(x, y) == QColor(232, 236, 240);
    return double(grey) / (in.width() * in.height());
}

class TemplateRoundTrip : public korvanetest::TemplateSectionFixture
{
protected:
    void SetUp() override
    {
        TemplateSectionFixture::SetUp();
        // What scripts/run serves, the page images in the object storage.
        served = standin::demo::makeServedDemoData(server->options().dataDir);
        exams->setData(served);
    }

    QString stored(const QString &subject) const { return exams->data().templates.value(subject); }
    // The subject's template as the server hands it out.
    QString fetched(qint64 subject) const
    {
        const QString query = Corriden::MD5SignedParamString(
            QStringLiteral("norvelID=demo&platform=PC&version=1.0.0&examSubjectID=%1").arg(subject));
        QString reply;
        MyNetWorkMgr::GetInstance()->GetData(
            server->baseUrl() + QStringLiteral("/korvane-api/template/%1?").arg(subject) + query, reply, -1);
        return rtObject(reply).value(QStringLiteral("result")).toObject().value(QStringLiteral("clientJson")).toString();
    }

    // "编辑" on the list row of the subject (on the list's first page); waits
    // for its page on the canvas.
    void editFromTheList(qint64 subject)
    {
        ASSERT_NO_FATAL_FAILURE(openList());
        QStandardItemModel *rows = listPage()->tableModel();
        int row = -1;
        for (int r = 0; r < rows->rowCount() && row < 0; ++r)
            if (rows->index(r, SchemaListPage::ColExamSubjectId).data(Qt::EditRole).toLongLong() == subject)
                row = r;
        ASSERT_GE(row, 0) << subject;
        QPushButton *edit = listPage()->operateWidget(row)->button(SchemaListPage::ButtonEdit);
        ASSERT_TRUE(edit && edit->isEnabled());
        QTest::mouseClick(edit, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return editor->isVisible() && editor->stack()->currentWidget() == editStep()
                                           && canvas()->examSubjectId() == subject && canvas()->surfaceCount() > 0
                                           && canvas()->isSceneReady(); },
                              60000));
    }

    template <class Dialog>
    Dialog *shownDialog() const
    {
        for (Dialog *d : window->findChildren<Dialog *>())
            if (d->isVisible())
                return d;
        return nullptr;
    }
    // A click on the region (its dialog opened by the click cancelled): the
    // region is selected, its panel beside the page.
    ObjAttrEditor *selectRegion(const QModelIndex &region)
    {
        clickPage(regionFrame(region).center());
        cancelDialogs();
        auto *panel = qobject_cast<ObjAttrEditor *>(canvas()->attrPanel());
        EXPECT_NE(panel, nullptr) << "no panel beside the page";
        if (panel) {
            EXPECT_EQ(panel->objectIndex().row(), region.row()) << "another region's panel";
        }
        return panel;
    }
    // "提交模板", "检查好了，提交": the completion page follows.
    void submit()
    {
        const int before = exams->asked(QStringLiteral("template-save")).size();
        AnsweringBoxes boxes(window.get(), {QStringLiteral("检查好了，提交")});
        QTest::mouseClick(named<QPushButton>(editStep(), "btnSubmit"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return editor->stack()->currentWidget() == editor->completePage(); }, 20000))
            << boxes.texts.join('|').toStdString();
        EXPECT_EQ(exams->asked(QStringLiteral("template-save")).size(), before + 1);
    }

    // The regions of the first page.
    int regionCount() const
    {
        const QStandardItem *elements = canvas()->schemaModel()->surfacesItem()->child(0, M::SurfaceElements);
        return elements ? elements->rowCount() : 0;
    }
    // A rectangle of the first page, 200 x 100 page pixels, clear of every
    // region by 40 pixels (empty when there is none).
    QRectF freeSpot() const
    {
        const QStandardItem *page = canvas()->schemaModel()->surfacesItem()->child(0, M::SurfaceWidth);
        const int width = M::cellInt(page->data(Qt::EditRole));
        const int height =
            M::cellInt(canvas()->schemaModel()->surfacesItem()->child(0, M::SurfaceHeight)->data(Qt::EditRole));
        const QStandardItem *elements = canvas()->schemaModel()->surfacesItem()->child(0, M::SurfaceElements);
        for (int y = 60; y + 160 < height; y += 40)
            for (int x = 60; x + 260 < width; x += 40) {
                const QRectF spot(x, y, 200, 100);
                bool clear = true;
                for (int r = 0; clear && r < elements->rowCount(); ++r)
                    clear = !regionFrame(elements->child(r, M::ObjectId)->index())
                                 .adjusted(-40, -40, 40, 40)
                                 .intersects(spot);
                if (clear)
                    return spot;
            }
        return QRectF();
    }
    // The tool chosen, a drag over r (page pixels); waits until the frame
    // is planned.
    void drawOnPage(const char *tool, const QRectF &r)
    {
        ASSERT_FALSE(r.isEmpty()) << "no free place on the page";
        QPushButton *button = named<QPushButton>(editStep(), tool);
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << tool;
        QTest::mouseClick(button, Qt::LeftButton);
        frameOnPage(r);
    }

    standin::ExamDataSet served;
};

} // namespace roundtriptest

using roundtriptest::TemplateRoundTrip;

// Every template the stand-in serves, its roster subjects' included, opened
// in the editor against its subject's structure: unchanged it counts as
// unchanged (leaving asks nothing) and is stored as it was, byte for byte;
// with one region resized as the mouse resizes it, that region alone differs
// in what is stored.
TEST_F(TemplateRoundTrip, EveryServedTemplateIsStoredAsItWasAndAResizeChangesOnlyItsRegion)
{
    using namespace roundtriptest;
    ASSERT_NO_FATAL_FAILURE(openSection());
    ASSERT_TRUE(served.templates.contains(QString::fromLatin1(standin::demo::kRosterRoomSubjectId)));
    ASSERT_TRUE(served.templates.contains(QString::fromLatin1(standin::demo::kRosterClassSubjectId)));
    ASSERT_GE(served.templates.size(), 47);
    SchemaEditWidget editor(window.get());
    for (auto it = served.templates.cbegin(); it != served.templates.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        AnsweringBoxes boxes(window.get());
        editor.setExamInfo(1, QStringLiteral("考试"), it.key().toLongLong(), QStringLiteral("学科"));
        ASSERT_TRUE(editor.downloadSchema()) << boxes.texts.join('|').toStdString();
        EXPECT_FALSE(editor.isSchemaChanged()) << "opened and left, it would ask: "
                                               << rtTemplateDifferences(it.value(), editor.toSchemaJson())
                                                      .join(QStringLiteral("; "))
                                                      .toStdString();

        ASSERT_TRUE(editor.saveSchema()) << boxes.texts.join('|').toStdString();
        EXPECT_EQ(rtS(rtTemplateDifferences(it.value(), stored(it.key())).join(QStringLiteral("; "))), "");
        EXPECT_TRUE(stored(it.key()) == it.value()) << "stored as it was";

        // The first objective block grows by its corner.
        const QModelIndex region = regionOfType(&editor, 0, M::Keguanti);
        ASSERT_TRUE(region.isValid());
        const QRectF at = regionFrame(region);
        emit editor.changeNotifier()->objectLocationChanged(region, at, at.adjusted(0, 0, 12.4, 7.6));
        ASSERT_TRUE(editor.saveSchema()) << boxes.texts.join('|').toStdString();
        const QStringList changed = rtTemplateDifferences(it.value(), stored(it.key()));
        ASSERT_EQ(changed.size(), 1) << changed.join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(rtS(changed.first()), rtS(QStringLiteral("page 1 element %1 (objectId %2): groups,height,width")
                                               .arg(region.row())
                                               .arg(M::cellInt(region.data(Qt::EditRole)))));
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    }
}

// The optional-question marks of the demo card stand for the questions 13,
// 14, 15 and 16, 17, 18: their dialog shows each number once, saving it
// stores the texts and the codes of those questions; the answer area of the
// optional questions shows them so in its "选做题" kind.
TEST_F(TemplateRoundTrip, OptionalQuestionsAreShownAndStoredByTheirOwnNumbers)
{
    using namespace roundtriptest;
    const QString subject = QString::fromLatin1(standin::demo::kThirdCardSubjectId);
    ASSERT_NO_FATAL_FAILURE(openSection());
    window->navigate(QStringLiteral("/korvane/schemapage/schemaeditorpage"),
                     {QStringLiteral("open"), QString::fromLatin1(standin::demo::kExamId),
                      QString::fromUtf8(standin::demo::kExamName), subject, QStringLiteral("数学")});
    ASSERT_TRUE(waitUntil([&] { return canvas()->surfaceCount() > 0 && canvas()->isSceneReady(); }, 60000));

    const QPersistentModelIndex marks = regionOfType(canvas(), 0, M::Xuanzuoti);
    ASSERT_TRUE(marks.isValid());
    clickPage(regionFrame(marks).center());
    auto *dialog = shownDialog<XuanzuotiAttrEditDlg>();
    ASSERT_NE(dialog, nullptr) << "a click on the marks opens their dialog";
    EXPECT_EQ(rtS(rtCellTexts(dialog->selectView()).join(' ')), "13 14 15 16 17 18");
    auto *chips = dialog->findChild<TihaoLabelView *>();
    ASSERT_NE(chips, nullptr);
    EXPECT_EQ(rtS(chips->text()), "13-15题");
    QTest::mouseClick(named<QPushButton>(dialog, "btnSave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shownDialog<XuanzuotiAttrEditDlg>() == nullptr; }));
    EXPECT_EQ(rtS(marks.sibling(marks.row(), M::ObjectQuestionsText).data().toString()), "13-15题");
    EXPECT_EQ(M::cellInt(marks.sibling(marks.row(), M::ObjectCols).data(Qt::EditRole)), 3);

    // The answer area of the optional questions, in its "选做题" kind.
    QModelIndex area;
    const QStandardItem *elements = canvas()->schemaModel()->surfacesItem()->child(0, M::SurfaceElements);
    for (int r = 0; r < elements->rowCount() && !area.isValid(); ++r)
        if (M::cellInt(elements->child(r, M::ObjectType)->data(Qt::EditRole)) == M::Zhuguanti
            && M::cellInt(elements->child(r, M::ObjectIsOption)->data(Qt::EditRole)) == 1)
            area = elements->child(r, M::ObjectId)->index();
    ASSERT_TRUE(area.isValid());
    clickPage(regionFrame(area).center());
    auto *areaDialog = shownDialog<ZhuguantiAttrEditDlg>();
    ASSERT_NE(areaDialog, nullptr);
    EXPECT_TRUE(named<QPushButton>(areaDialog, "btnXuanzuo")->isChecked());
    EXPECT_EQ(rtS(rtCellTexts(areaDialog->findChild<TihaoSelectView *>()).join(' ')), "13 14 15 16 17 18");
    EXPECT_EQ(rtS(areaDialog->findChild<TihaoLabelView *>()->text()), "13-15题");
    cancelDialogs();

    ASSERT_NO_FATAL_FAILURE(submit());
    const QJsonObject root = rtObject(stored(subject));
    QMap<int, QString> codes; // mcsn -> question_code
    for (const QJsonValue &s : root.value(QStringLiteral("questions")).toArray())
        for (const QJsonValue &q : s.toObject().value(QStringLiteral("questions")).toArray())
            codes.insert(q.toObject().value(QStringLiteral("mcsn")).toInt(),
                         q.toObject().value(QStringLiteral("question_code")).toString());
    for (int mcsn = 13; mcsn <= 18; ++mcsn)
        EXPECT_EQ(rtS(codes.value(mcsn)), std::to_string(mcsn));
    QStringList texts;
    for (const QJsonValue &e : root.value(QStringLiteral("surfaces")).toArray().at(0).toObject().value(QStringLiteral("elements")).toArray()) {
        const QJsonObject region = e.toObject();
        if (region.value(QStringLiteral("type")).toInt() != M::Xuanzuoti)
            continue;
        texts << region.value(QStringLiteral("questionsText")).toString();
        QStringList names;
        for (const QJsonValue &g : region.value(QStringLiteral("groups")).toArray())
            for (const QJsonValue &o : g.toObject().value(QStringLiteral("options")).toArray())
                names << o.toObject().value(QStringLiteral("option_name")).toString();
        EXPECT_EQ(names.size(), 3);
    }
    EXPECT_EQ(rtS(texts.join('|')), "13-15题|16-18题");
}

// A new user's road over the template list: "编辑" on 语文 of one exam,
// left without a change (no question); "编辑" on 英语, the exam-number grid
// clicked (its panel shows), an objective block resized by its corner and
// its "试题类型" changed, "提交模板": the stored template differs in that
// block alone; "编辑" on 数学, submitted unchanged: stored as it was.
TEST_F(TemplateRoundTrip, ANewUsersRoadOverThreeSubjects)
{
    using namespace roundtriptest;
    ASSERT_NO_FATAL_FAILURE(openSection());
    // 2024学年第一学期期末考试 / 语文 and 英语, 高一年级12月月考 / 数学.
    const qint64 chinese = 200101, english = 200103, maths = 200202;

    {
        ASSERT_NO_FATAL_FAILURE(editFromTheList(chinese));
        AnsweringBoxes boxes(window.get(), {QStringLiteral("取消")});
        QTest::mouseClick(section->homeTab(), Qt::LeftButton);
        EXPECT_EQ(window->pages()->currentWidget(), static_cast<QWidget *>(window->homePage()));
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
        EXPECT_EQ(exams->asked(QStringLiteral("template-save")).size(), 0);
    }

    {
        const QString before = fetched(english);
        ASSERT_FALSE(before.isEmpty());
        ASSERT_NO_FATAL_FAILURE(editFromTheList(english));
        // The exam-number grid, clicked in its middle: it is selected, its
        // panel shows beside the page.
        const QPersistentModelIndex grid = regionOfType(canvas(), 0, M::Tiantu);
        ASSERT_TRUE(grid.isValid());
        clickPage(regionFrame(grid).center());
        cancelDialogs();
        auto *gridPanel = qobject_cast<TiantukaohaoAttr *>(canvas()->attrPanel());
        ASSERT_NE(gridPanel, nullptr) << "the click reached the grid";
        EXPECT_EQ(gridPanel->objectIndex().row(), grid.row());

        // The second objective block, by its corner, then its kind.
        QPersistentModelIndex block;
        int seen = 0;
        const QStandardItem *elements = canvas()->schemaModel()->surfacesItem()->child(0, M::SurfaceElements);
        for (int r = 0; r < elements->rowCount() && !block.isValid(); ++r)
            if (M::cellInt(elements->child(r, M::ObjectType)->data(Qt::EditRole)) == M::Keguanti && ++seen == 2)
                block = elements->child(r, M::ObjectId)->index();
        ASSERT_TRUE(block.isValid());
        clickPage(regionFrame(block).center());
        cancelDialogs();
        auto *panel = qobject_cast<KeguantiAttr *>(canvas()->attrPanel());
        ASSERT_NE(panel, nullptr);
        ASSERT_NO_FATAL_FAILURE(dragBottomRightHandle(16, 10));
        auto *kind = named<QComboBox>(panel, "cbxTixing");
        kind->setCurrentIndex(1);
        EXPECT_EQ(M::cellInt(block.sibling(block.row(), M::ObjectQuestionType).data(Qt::EditRole)), 1);
        ASSERT_NO_FATAL_FAILURE(submit());
        EXPECT_EQ(rtS(rtTemplateDifferences(before, fetched(english)).join(QStringLiteral("; "))),
                  rtS(QStringLiteral("page 1 element %1 (objectId %2): groups,height,question_type,width")
                          .arg(block.row())
                          .arg(M::cellInt(block.data(Qt::EditRole)))));
    }

    {
        const QString before = fetched(maths);
        ASSERT_FALSE(before.isEmpty());
        ASSERT_NO_FATAL_FAILURE(editFromTheList(maths));
        EXPECT_FALSE(canvas()->isSchemaChanged());
        ASSERT_NO_FATAL_FAILURE(submit());
        EXPECT_EQ(rtS(rtTemplateDifferences(before, fetched(maths)).join(QStringLiteral("; "))), "");
        EXPECT_TRUE(fetched(maths) == before) << "stored as it was";
    }
}

// A region drawn on the page whose dialog is cancelled leaves the template
// as it was served: leaving asks nothing, and a save stores it byte for
// byte. Drawing goes on with ids of its own: a seal area (no dialog) drawn
// before a cancelled draw and one drawn after it hold different ids.
TEST_F(TemplateRoundTrip, ARegionDrawnAndCancelledLeavesTheTemplateAsItWas)
{
    using namespace roundtriptest;
    ASSERT_NO_FATAL_FAILURE(openSection());
    const qint64 maths = 200202; // 高一年级12月月考 / 数学, one page
    const QString before = fetched(maths);
    ASSERT_FALSE(before.isEmpty());
    const int counterRead = rtObject(before).value(QStringLiteral("schema_lastobjid")).toInt();
    const auto counter = [&] {
        return canvas()->schemaModel()->rootCell(M::RootLastObjectId)->data(Qt::EditRole).toInt();
    };
    // A frame of each kind with a dialog, "取消" in that dialog.
    const auto drawAndCancel = [&](const char *tool) {
        SCOPED_TRACE(tool);
        const int regions = regionCount();
        ASSERT_NO_FATAL_FAILURE(drawOnPage(tool, freeSpot()));
        ASSERT_TRUE(waitUntil([&] { return shownDialog<AttrEditDlgBase>() != nullptr; })) << "no dialog";
        EXPECT_EQ(regionCount(), regions + 1);
        cancelDialogs();
        ASSERT_TRUE(waitUntil([&] { return !canvas()->isCreatingObject() && regionCount() == regions; }));
    };

    // Drawn, cancelled, left: no question.
    ASSERT_NO_FATAL_FAILURE(editFromTheList(maths));
    for (const char *tool : {"btnKeguantiTool", "btnZhuguantiTool", "btnXuanzuotiTool"}) {
        ASSERT_NO_FATAL_FAILURE(drawAndCancel(tool));
        EXPECT_EQ(counter(), counterRead) << tool;
        EXPECT_FALSE(canvas()->isSchemaChanged())
            << tool << ": " << rtS(rtTemplateDifferences(before, canvas()->toSchemaJson()).join(QStringLiteral("; ")));
    }
    {
        AnsweringBoxes boxes(window.get(), {QStringLiteral("取消")});
        QTest::mouseClick(section->homeTab(), Qt::LeftButton);
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
        EXPECT_EQ(window->pages()->currentWidget(), static_cast<QWidget *>(window->homePage()));
    }

    // Drawn, cancelled, saved: stored as it was served.
    ASSERT_NO_FATAL_FAILURE(editFromTheList(maths));
    ASSERT_NO_FATAL_FAILURE(drawAndCancel("btnKeguantiTool"));
    ASSERT_NO_FATAL_FAILURE(submit());
    EXPECT_EQ(rtS(rtTemplateDifferences(before, fetched(maths)).join(QStringLiteral("; "))), "");
    EXPECT_TRUE(fetched(maths) == before) << "stored as it was";

    // A seal area, a cancelled objective frame, a seal area: each seal area
    // keeps an id no other region holds, the counter the last of them.
    ASSERT_NO_FATAL_FAILURE(editFromTheList(maths));
    const auto lastRegionId = [&] {
        const QStandardItem *elements = canvas()->schemaModel()->surfacesItem()->child(0, M::SurfaceElements);
        return M::cellInt(elements->child(elements->rowCount() - 1, M::ObjectId)->data(Qt::EditRole));
    };
    const int regions = regionCount();
    ASSERT_NO_FATAL_FAILURE(drawOnPage("btnInfomaskareaTool", freeSpot()));
    ASSERT_EQ(regionCount(), regions + 1);
    const int firstSeal = lastRegionId();
    ASSERT_NO_FATAL_FAILURE(drawAndCancel("btnKeguantiTool"));
    EXPECT_EQ(counter(), firstSeal) << "the seal area's id stays handed out";
    ASSERT_NO_FATAL_FAILURE(drawOnPage("btnInfomaskareaTool", freeSpot()));
    ASSERT_EQ(regionCount(), regions + 2);
    const int secondSeal = lastRegionId();
    EXPECT_GT(secondSeal, firstSeal);
    EXPECT_EQ(counter(), secondSeal);
    QSet<int> ids;
    const QStandardItem *elements = canvas()->schemaModel()->surfacesItem()->child(0, M::SurfaceElements);
    for (int r = 0; r < elements->rowCount(); ++r)
        ids.insert(M::cellInt(elements->child(r, M::ObjectId)->data(Qt::EditRole)));
    EXPECT_EQ(ids.size(), elements->rowCount()) << "an id held twice";
    {
        AnsweringBoxes boxes(window.get(), {QStringLiteral("确定")});
        QTest::mouseClick(section->homeTab(), Qt::LeftButton);
        EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("题卡模板还未提交,是否确认离开?")}) << "two regions were added";
    }
}

// The roster exam's 物理, whose template may be replaced while nothing of it
// is scanned (a new card for it is taken in), once a result of it is
// accepted (as the scanning day posts them): its row of the template list says scanned, "编辑" and "删除"
// greyed, and a new import for it is refused with the list's words before
// any image is taken in.
TEST_F(TemplateRoundTrip, ATemplateIsProtectedOnceAResultOfItsSubjectWasAccepted)
{
    using namespace roundtriptest;
    standin::ResultEndpoint results(*server);
    standin::StudentRoutes students(*server);
    results.addAcceptedListener([this, &students](const standin::PostedResult &post) {
        students.recordAccepted(post, *exams);
    });
    const QString physics = QString::fromLatin1(standin::demo::kRosterClassSubjectId);
    ASSERT_EQ(korvanetest::writeBlankCardPages(images.path(), 1).size(), 1);
    ASSERT_NO_FATAL_FAILURE(openSection());
    // Nothing scanned yet: a new card for it may be taken in (the README's
    // subject to try a new card with).
    ASSERT_NO_FATAL_FAILURE(chooseFolderSource(images.path()));
    ASSERT_NO_FATAL_FAILURE(chooseExam(QString::fromUtf8(standin::demo::kRosterExamName), QStringLiteral("物理")));
    {
        ImportProgressDlg *intake = clickStart();
        ASSERT_NE(intake, nullptr) << korvanetest::toastTexts(window.get()).join('|').toStdString();
        ASSERT_TRUE(waitUntil([&] { return !intake->isReceiving(); }, 20000));
        QTest::mouseClick(named<QPushButton>(intake, "btnDelete"), Qt::LeftButton);
    }
    const auto listedRow = [&]() -> int {
        QStandardItemModel *rows = listPage()->tableModel();
        for (int r = 0; r < rows->rowCount(); ++r)
            if (rows->index(r, SchemaListPage::ColExamSubjectId).data(Qt::EditRole).toLongLong() == physics.toLongLong())
                return r;
        return -1;
    };
    ASSERT_NO_FATAL_FAILURE(openList());
    int row = listedRow();
    ASSERT_GE(row, 0) << "the subject's template is on the list";
    EXPECT_EQ(listPage()->tableModel()->index(row, SchemaListPage::ColScanStatus).data(Qt::EditRole).toInt(), 0);
    EXPECT_TRUE(listPage()->operateWidget(row)->button(SchemaListPage::ButtonEdit)->isEnabled());

    // A paper of the subject scanned and its result posted.
    const QString json = QStringLiteral("{\"ParseResultList\":[{\"examinationNumInfo\":{\"examinationNum\":\"E4000002\"}}]}");
    QString reply;
    MyNetWorkMgr().PostData(server->baseUrl() + QString::fromLatin1(standin::ResultEndpoint::kPath) + "?",
                            Corriden::MD5SignedParams({{"examSubjectID", physics}, {"norvelID", "demo"},
                                                       {"platform", "PC"}, {"json", json}}),
                            reply, 10000);
    ASSERT_TRUE(rtObject(reply).value(QStringLiteral("status")).toBool()) << rtS(reply);

    ASSERT_NO_FATAL_FAILURE(openList());
    row = listedRow();
    ASSERT_GE(row, 0);
    EXPECT_NE(listPage()->tableModel()->index(row, SchemaListPage::ColScanStatus).data(Qt::EditRole).toInt(), 0);
    EXPECT_FALSE(listPage()->operateWidget(row)->button(SchemaListPage::ButtonEdit)->isEnabled());
    EXPECT_FALSE(listPage()->operateWidget(row)->button(SchemaListPage::ButtonDelete)->isEnabled());

    // "框选题卡": a new card for the subject is refused before the intake.
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/schemapage/schemaeditorpage")));
    ASSERT_TRUE(waitUntil([&] { return import->isVisible() && kaoshi->count() >= 4; }, 15000));
    ASSERT_NO_FATAL_FAILURE(chooseExam(QString::fromUtf8(standin::demo::kRosterExamName), QStringLiteral("物理")));
    const int structuresAsked = exams->asked(QStringLiteral("paper")).size();
    const QString lastIntake = import->lastIntakeFolder();
    QTest::mouseClick(start, Qt::LeftButton);
    const QStringList toasts = korvanetest::toastTexts(window.get());
    ASSERT_FALSE(toasts.isEmpty());
    EXPECT_EQ(toasts.last(), QStringLiteral("当前已扫描试卷，不可编辑模板！"));
    EXPECT_EQ(korvanetest::visibleIntake(window.get()), nullptr) << "no intake starts";
    EXPECT_EQ(import->lastIntakeFolder(), lastIntake) << "no image taken in";
    EXPECT_EQ(exams->asked(QStringLiteral("paper")).size(), structuresAsked);
    EXPECT_EQ(exams->asked(QStringLiteral("template-save")).size(), 0);
}

// "编辑" on 英语: the question-number list of the objective, the subjective
// and the optional-marks panel opened with a click on its arrow and closed
// with Escape (and closed once more otherwise), then the mouse wheel turned
// over it, and over the exam-number panel's digit box: nothing of the region
// changes, not its text either (the page shows it), each field keeps what it
// shows, and "提交模板" stores the template as it was.
TEST_F(TemplateRoundTrip, APanelsListOpenedAndClosedOrTheWheelOverItChangesNothing)
{
    using namespace roundtriptest;
    const qint64 english = 200103;
    ASSERT_NO_FATAL_FAILURE(openSection());
    const QString before = fetched(english);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_NO_FATAL_FAILURE(editFromTheList(english));
    const struct
    {
        const char *name;
        int type;
        QString text; // of the region, none for the exam-number grid
        const char *field;
    } cases[] = {
        {"objective", M::Keguanti, QStringLiteral("5-8题"), "cbxTihao"},
        {"subjective", M::Zhuguanti, QStringLiteral("19题"), "cbxTihao"},
        {"optional marks", M::Xuanzuoti, QStringLiteral("13-15题"), "cbxTihao"},
        {"exam number", M::Tiantu, QString(), "cbxKaohaoweishu"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QPersistentModelIndex region = c.text.isEmpty() ? regionOfType(canvas(), 0, c.type)
                                                              : rtRegionWithText(canvas(), 0, c.type, c.text);
        ASSERT_TRUE(region.isValid());
        ObjAttrEditor *panel = selectRegion(region);
        ASSERT_NE(panel, nullptr);
        auto *field = named<QComboBox>(panel, c.field);
        ASSERT_NE(field, nullptr);
        const std::string row = rtRowCells(region);
        const QString shown = field->currentText();
        ASSERT_FALSE(shown.isEmpty());
        if (auto *picker = qobject_cast<TihaoComboBox *>(field)) {
            QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, QPoint(picker->width() - 8, picker->height() / 2));
            ASSERT_TRUE(picker->treeView()->isVisible()) << "the list did not open";
            QTest::keyClick(picker->treeView(), Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return !picker->treeView()->isVisible(); }));
            EXPECT_EQ(rtRowCells(region), row) << "after Escape";
            EXPECT_EQ(rtS(picker->currentText()), rtS(shown));
            picker->showPopup();
            picker->hidePopup();
            EXPECT_EQ(rtRowCells(region), row) << "after another close";
        }
        for (int delta : {-120, -120, 120, 120, 120})
            rtWheel(field, delta);
        EXPECT_EQ(rtRowCells(region), row) << "after the wheel";
        EXPECT_EQ(rtS(field->currentText()), rtS(shown));
        EXPECT_EQ(rtS(region.sibling(region.row(), M::ObjectQuestionsText).data().toString()), rtS(c.text));
        EXPECT_TRUE(toastTexts(window.get()).isEmpty()) << toastTexts(window.get()).join('|').toStdString();
    }
    EXPECT_FALSE(canvas()->isSchemaChanged());
    ASSERT_NO_FATAL_FAILURE(submit());
    EXPECT_EQ(rtS(rtTemplateDifferences(before, fetched(english)).join(QStringLiteral("; "))), "");
}

// "编辑" on 英语, the answer area of question 19 selected: another area
// number chosen in its panel keeps the area's text as stored; question 20
// ticked in its list stores the two numbers with the text the area's dialog
// stores for them (and shows in its chips); "提交模板" stores the change of
// that region alone.
TEST_F(TemplateRoundTrip, APanelsChangeOfQuestionsIsStoredAsTheDialogStoresIt)
{
    using namespace roundtriptest;
    const qint64 english = 200103;
    ASSERT_NO_FATAL_FAILURE(openSection());
    const QString before = fetched(english);
    ASSERT_NO_FATAL_FAILURE(editFromTheList(english));
    const QPersistentModelIndex area = rtRegionWithText(canvas(), 0, M::Zhuguanti, QStringLiteral("19题"));
    ASSERT_TRUE(area.isValid());
    auto *panel = qobject_cast<ZhuguantiAttr *>(selectRegion(area));
    ASSERT_NE(panel, nullptr);
    const auto cell = [&](int column) { return area.sibling(area.row(), column).data(Qt::EditRole); };
    const auto numbers = [&] {
        QList<int> out;
        for (const QVariant &v : cell(M::ObjectQuestionMcsns).toList())
            out << v.toInt();
        return out;
    };

    QComboBox *number = panel->areaNumberBox();
    number->setFocus();
    QTest::keyClick(number, '4');
    ASSERT_EQ(rtS(number->currentText()), "4");
    EXPECT_EQ(cell(M::ObjectAnswerAreaNum).toInt(), 4);
    EXPECT_EQ(rtS(cell(M::ObjectQuestionsText).toString()), "19题") << "the numbers did not change";

    TihaoComboBox *picker = panel->picker();
    QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, QPoint(picker->width() - 8, picker->height() / 2));
    ASSERT_TRUE(picker->treeView()->isVisible());
    QModelIndex twenty;
    for (const QModelIndex &i : picker->model()->match(picker->model()->index(0, 0), Qt::DisplayRole,
                                                       QStringLiteral("20"), 1, Qt::MatchExactly | Qt::MatchRecursive))
        twenty = i;
    ASSERT_TRUE(twenty.isValid());
    picker->treeView()->setCurrentIndex(twenty);
    QTest::keyClick(picker->treeView(), Qt::Key_Space);
    EXPECT_EQ(rtS(picker->currentText()), "19、20");
    QTest::keyClick(picker->treeView(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !picker->treeView()->isVisible(); }));
    EXPECT_TRUE(toastTexts(window.get()).isEmpty()) << toastTexts(window.get()).join('|').toStdString();
    EXPECT_EQ(numbers(), QList<int>({19, 20}));
    EXPECT_EQ(rtS(cell(M::ObjectQuestionsText).toString()), "19-20题");

    clickPage(regionFrame(area).center());
    auto *dialog = shownDialog<ZhuguantiAttrEditDlg>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(rtS(dialog->findChild<TihaoLabelView *>()->text()), "19-20题") << "the dialog's chips";
    cancelDialogs();

    ASSERT_NO_FATAL_FAILURE(submit());
    // The region, and where the format notes on which page each subjective
    // question lies.
    EXPECT_EQ(rtS(rtTemplateDifferences(before, fetched(english)).join(QStringLiteral("; "))),
              rtS(QStringLiteral("root: subjectiveSurfaceRelations; page 1 element %1 (objectId %2): "
                                 "answerAreaNum,question_mcsns,questionsText")
                      .arg(area.row())
                      .arg(M::cellInt(area.data(Qt::EditRole)))));
}

// At the window's default size (1036 x 712) every attribute panel of 英语
// (exam number, objective, subjective, optional marks) shows down to its
// last field, or scrolls there under the mouse wheel turned over it: on
// screen and in the window's own picture the field is there, not the grey
// of the area around the panel.
TEST_F(TemplateRoundTrip, EveryPanelShowsItsLastFieldAtTheDefaultWindowSize)
{
    using namespace roundtriptest;
    ASSERT_NO_FATAL_FAILURE(openSection());
    ASSERT_EQ(window->size(), QSize(1036, 712));
    ASSERT_NO_FATAL_FAILURE(editFromTheList(200103));
    const struct
    {
        const char *name;
        int type;
        QStringList last; // the last field, and what follows it
    } cases[] = {
        {"exam number", M::Tiantu, {QStringLiteral("spinBoxGao")}},
        {"objective", M::Keguanti, {QStringLiteral("spinBoxGao")}},
        {"subjective", M::Zhuguanti, {QStringLiteral("cbxZuodaquhao"), QStringLiteral("label305")}},
        {"optional marks", M::Xuanzuoti, {QStringLiteral("spinBoxGao")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QPersistentModelIndex region = regionOfType(canvas(), 0, c.type);
        ASSERT_TRUE(region.isValid());
        ObjAttrEditor *panel = selectRegion(region);
        ASSERT_NE(panel, nullptr);
        // As a user scrolls: the wheel turned down over the panel's title.
        QWidget *title = named<QLabel>(panel, "label101");
        rtOnScreen(window.get()); // the panel laid out and shown
        for (int i = 0; i < 12; ++i)
            rtWheel(title, -120);
        QWidget *area = named<QWidget>(canvas(), "widgetAttr");
        const QRect room(area->mapTo(window.get(), QPoint(0, 0)), area->size());
        const QImage shown = rtOnScreen(window.get());
        const QImage rendered = window->grab().toImage();
        for (const QString &name : c.last) {
            QWidget *field = panel->findChild<QWidget *>(name);
            ASSERT_NE(field, nullptr) << rtS(name);
            const QRect at(field->mapTo(window.get(), QPoint(0, 0)), field->size());
            EXPECT_TRUE(room.contains(at)) << rtS(name) << " lies outside the attribute area";
            EXPECT_LT(rtAreaGreyShare(shown, window.get(), field), 0.2) << rtS(name) << " on screen";
            EXPECT_LT(rtAreaGreyShare(rendered, window.get(), field), 0.2) << rtS(name) << " in the window's picture";
        }
    }
}

// In the answer area's dialog, "保存" with a range of numbers begun and not
// ended shows the picking hint; one click on a number then ends the range,
// for the hint takes no click for itself, and the hint goes.
TEST_F(TemplateRoundTrip, AfterTheRangeHintOneClickEndsTheRange)
{
    using namespace roundtriptest;
    ASSERT_NO_FATAL_FAILURE(openSection());
    ASSERT_NO_FATAL_FAILURE(editFromTheList(200103));
    const QPersistentModelIndex area = rtRegionWithText(canvas(), 0, M::Zhuguanti, QStringLiteral("19题"));
    ASSERT_TRUE(area.isValid());
    clickPage(regionFrame(area).center());
    auto *dialog = shownDialog<ZhuguantiAttrEditDlg>();
    ASSERT_NE(dialog, nullptr);
    auto *view = dialog->findChild<TihaoSelectView *>();
    auto *chips = dialog->findChild<TihaoLabelView *>();
    ASSERT_TRUE(view && chips);
    const auto clickNumber = [&](const QString &text) {
        for (int r = 0; r < view->model()->rowCount(); ++r)
            if (view->model()->index(r, 0).data().toString() == text) {
                QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  view->visualRect(view->model()->index(r, 0)).center());
                return;
            }
        ADD_FAILURE() << rtS(text);
    };
    const auto shownHint = []() -> TihaoPopupTip * {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *tip = qobject_cast<TihaoPopupTip *>(w); tip && tip->isVisible())
                return tip;
        return nullptr;
    };

    clickNumber(QStringLiteral("19")); // its run given back
    EXPECT_TRUE(view->selectedValues().isEmpty());
    clickNumber(QStringLiteral("20")); // a range begun
    ASSERT_TRUE(view->isSelecting());
    QTest::mouseClick(named<QPushButton>(dialog, "btnSave"), Qt::LeftButton);
    EXPECT_TRUE(toastTexts(dialog->window()).contains(QStringLiteral("请先完成题号选择")))
        << toastTexts(dialog->window()).join('|').toStdString();
    const QPointer<TihaoPopupTip> hint = shownHint();
    ASSERT_TRUE(hint) << "no hint";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the hint would take the next click for itself";
    EXPECT_TRUE(view->isSelecting()) << "the range is still open";

    clickNumber(QStringLiteral("20"));
    EXPECT_FALSE(view->isSelecting());
    ASSERT_EQ(view->selectedValues().size(), 1);
    EXPECT_EQ(view->selectedValues().first().toInt(), 20);
    EXPECT_EQ(rtS(chips->text()), "20题");
    EXPECT_TRUE(waitUntil([&] { return hint.isNull() || !hint->isVisible(); })) << "the hint stays";
    cancelDialogs();
}
