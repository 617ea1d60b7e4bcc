// End to end on the demo exam's other-layout subject: its blank card is
// imported into the editor, every region is framed with real drags on the
// canvas and its questions are picked in the region dialogs, the template is
// saved to the stand-in server and reopened unchanged; then the scanning side
// fetches the stored template as the exam worker does, loads it, and reads a
// filled scan of the card to the card's truth.
//
// The subject's structure here holds its objective questions only: optional
// questions and subjective areas have no region dialog to pick their
// questions in yet.

#include "CanvasTestSupport.h"
#include "DialogTestSupport.h"

#include "DemoData.h"
#include "KeguantiAttrEditDlg.h"
#include "TiantukaohaoAttrEditDlg.h"

#include "Corriden.h"
#include "MyNetWorkMgr.h"
#include "OtherLayoutReading.h"
#include "ParseEngine.h"
#include "QLNJsonHelper.h"
#include "SchemaLoader.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include "cards/EditorTemplateJson.h"
#include "cards/OtherLayoutCard.h"
#include "cards/SyntheticCard.h"
#include "cards/TemplatePages.h"

#include <QLineEdit>
#include <QSqlDatabase>

namespace canvastest {
namespace {

using namespace tallmark::test;

// The card as printed, before anyone fills it in.
OtherLayoutCard blankCard(OtherLayoutCard card)
{
    for (MarkElement &element : card.marks)
        for (MarkGroup &group : element.groups)
            for (MarkBox &box : group.boxes)
                box.mark = Mark::None;
    for (AreaSpec &area : card.areas)
        area.scribble = false;
    for (ScoreGridSpec &grid : card.grids)
        grid.struck.clear();
    return card;
}

QRectF aroundMark(const cv::Rect2f &r, double margin = 12.0)
{
    return QRectF(r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin);
}

class EditorEndToEnd : public CanvasTest
{
protected:
    QStandardItem *elements() { return schematest::elements(model(), 0); }
    int cellOf(int row, int cell) { return elements()->child(row, cell)->data(Qt::EditRole).toInt(); }

    template <class Dialog>
    Dialog *openDialog()
    {
        Dialog *shown = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (Dialog *d : window->findChildren<Dialog *>())
                if (d->isVisible())
                    shown = d;
            return shown != nullptr;
        }));
        return shown;
    }

    // Frames a region whose dialog opens, lets `fill` fill it in and saves
    // it; returns the new region's object id.
    template <class Dialog>
    int frameWithDialog(int type, const QRectF &r, const std::function<void(Dialog *)> &fill)
    {
        editor->setCreateType(type);
        const int before = elements()->rowCount();
        frame(r);
        EXPECT_EQ(elements()->rowCount(), before + 1);
        QPointer<Dialog> dialog = openDialog<Dialog>();
        if (!dialog)
            return 0;
        fill(dialog.data());
        QTest::mouseClick(dialog->template findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
        EXPECT_FALSE(editor->isCreatingObject());
        return elements()->rowCount() == before + 1 ? cellOf(before, M::ObjectId) : 0;
    }
};

TEST_F(EditorEndToEnd, TheDemoCardFramedSavedReopenedAndReadByTheScanningEngine)
{
    const QString subject = QString::fromLatin1(standin::demo::kThirdCardSubjectId);
    standin::ExamDataSet data = standin::demo::makeDemoData(dataDir.path());
    data.paperStructs.insert(subject, standin::demo::thirdCardPaperStruct(true));
    exams->setData(data);
    const qint64 examId = QString::fromLatin1(standin::demo::kExamId).toLongLong();
    openEditor(examId, QString::fromUtf8(standin::demo::kExamName), subject.toLongLong(), QStringLiteral("数学"));
    ASSERT_TRUE(waitUntil([&] { return model().questionsItem() && model().questionsItem()->rowCount() > 0; }));

    // The blank card, imported as a page.
    const OtherLayoutCard card = standin::demo::thirdCardPage().card;
    const std::vector<unsigned char> png = encodePng(renderOtherLayoutCard(blankCard(card)));
    const QString path = writeFile(QStringLiteral("blank.png"), bytesOf(png));
    answeringBoxes([&] { editor->importImages({path}); });
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 60000));

    // Locating marks: the four corner squares are found at once.
    editor->setCreateType(M::LocatePoint);
    ASSERT_EQ(elements()->rowCount(), 4);

    // The exam number: ten digits of a filled grid.
    const int examNumberId =
        frameWithDialog<TiantukaohaoAttrEditDlg>(M::Tiantu, aroundMark(card.marks[3].rect), [](TiantukaohaoAttrEditDlg *d) {
            EXPECT_EQ(d->digitsEdit()->text(), QStringLiteral("10"));
        });
    ASSERT_NE(examNumberId, 0);

    // The absence box has no dialog.
    editor->setCreateType(M::Quekao);
    frame(aroundMark(card.marks[4].rect));
    ASSERT_EQ(elements()->rowCount(), 6);
    const int absenceId = cellOf(5, M::ObjectId);
    EXPECT_FALSE(editor->isCreatingObject());

    // The three objective blocks, four questions of four options each,
    // picked in the picker from the block's first to its last number.
    int objectiveIds[3] = {};
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        const int first = 4 * b + 1;
        objectiveIds[b] = frameWithDialog<KeguantiAttrEditDlg>(
            M::Keguanti, aroundMark(card.marks[size_t(b)].rect), [&](KeguantiAttrEditDlg *d) {
                EXPECT_EQ(d->findChild<QComboBox *>(QStringLiteral("cbxXuanxiangshu"))->currentText(),
                          QStringLiteral("4"));
                TihaoSelectView *picker = d->selectView();
                const auto rowOf = [&](int mcsn) {
                    for (int r = 0; r < picker->model()->rowCount(); ++r)
                        if (picker->model()->index(r, 0).data(Qt::UserRole).toInt() == mcsn)
                            return r;
                    return -1;
                };
                ASSERT_GE(rowOf(first), 0);
                ASSERT_GE(rowOf(first + 3), 0);
                dialogtest::clickRow(picker, rowOf(first));
                dialogtest::clickRow(picker, rowOf(first + 3));
                EXPECT_EQ(dialogtest::ints(picker->selectedValues()), (QList<int>{first, first + 1, first + 2, first + 3}));
            });
        ASSERT_NE(objectiveIds[b], 0);
        const int row = elements()->rowCount() - 1;
        EXPECT_EQ(cellOf(row, M::ObjectRows), 4);
        EXPECT_EQ(cellOf(row, M::ObjectCols), 4);
    }

    QString message;
    ASSERT_EQ(editor->checkSchema(message), 0) << message.toStdString();

    // Saved: the server holds the text as the editor writes it.
    const QString json = editor->toSchemaJson();
    bool saved = false;
    QStringList boxes = answeringBoxes([&] { saved = editor->saveSchema(); });
    ASSERT_TRUE(saved) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(editor->isSchemaChanged());
    EXPECT_EQ(exams->data().templates.value(subject).toUtf8(), json.toUtf8());

    // Reopened: the same text, nothing changed.
    SchemaEditWidget reopened(window.get());
    boxes = answeringBoxes([&] {
        reopened.setExamInfo(examId, QString::fromUtf8(standin::demo::kExamName), subject.toLongLong(),
                             QStringLiteral("数学"));
        EXPECT_TRUE(reopened.downloadSchema());
    });
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(reopened.toSchemaJson(), json);
    EXPECT_FALSE(reopened.isSchemaChanged());

    // The scanning side: the exam-subject information as the exam worker
    // fetches and stores it, then the loader.
    const QString query = Corriden::MD5SignedParamString(
        QStringLiteral("examSubjectID=%1&norvelID=teacher01&platform=PC&version=1.0.0").arg(subject));
    QString reply;
    MyNetWorkMgr::GetInstance()->GetData(server->baseUrl() + QStringLiteral("/korvane-api/korvane/examSubjectInfo?") + query,
                                         reply, -1);
    pm::ExamSubjectInfo info;
    ASSERT_TRUE(QLNJsonHelper().JsonToExamSubjectInfo(reply, info)) << reply.toStdString();
    EXPECT_EQ(info.markCardInfo, json);
    QTemporaryDir examDir;
    const auto dao = QSharedPointer<pm::ExamDao>::create();
    ASSERT_TRUE(dao->open(examDir.filePath(QStringLiteral("exam.db"))));
    {
        pm::DBHelper helper(dao, __FILE__, __LINE__);
        const QSqlDatabase db = helper.database();
        ASSERT_TRUE(dao->insertBaseInfo(db, QStringLiteral("markCardInfo"), info.markCardInfo));
        ASSERT_TRUE(dao->insertBaseInfo(db, QStringLiteral("schema_version"), info.schema_version));
        ASSERT_TRUE(dao->insertBaseInfo(db, QStringLiteral("studentIDType"), QString::number(info.studentIDType)));
    }
    pm::DefaultSchemaLoader loader;
    loader.setExamDao(dao);
    const auto loaded = loader.reload();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->kind, 1);
    ASSERT_EQ(loaded->pageCount, 1);
    const auto third = loaded.staticCast<const pm::ThirdCardSchema>();

    // A filled card (the absence box marked too), scanned a little askew.
    ReferenceCardOptions filledOptions;
    filledOptions.absent = Mark::Clean;
    const OtherLayoutCard filled = referenceCard(filledOptions);
    ScanDistortion d;
    d.angleDeg = -0.6;
    d.scale = 0.99;
    d.shift = {-8, 12};
    d.noiseSigma = 4;
    d.jpegQuality = 80;
    const ScannedPage scan = scanCard(renderOtherLayoutCard(filled), d);
    marlet::ParseEngine engine;
    engine.setSchema(pm::enginePages(third));
    const auto result = parsePage(engine, scan.image);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->match_surface_num, 1);

    for (int b = 0; b < 3; ++b) {
        const MarkElement &block = filled.marks[size_t(b)];
        const auto *r =
            regionResult<marlet::result::ObjectiveResult>(*result, third->elementIdByObjectId.value(objectiveIds[b]));
        ASSERT_NE(r, nullptr) << block.name;
        ASSERT_EQ(r->group_results.size(), block.groups.size());
        for (size_t q = 0; q < block.groups.size(); ++q) {
            EXPECT_EQ(r->group_results[q].selected_options, block.groups[q].expectedAnswer()) << block.name << q;
            const auto item = third->objectiveItems.value(pm::objectiveItemKey(objectiveIds[b], int(q) + 1));
            ASSERT_TRUE(item);
            EXPECT_EQ(item->question->mcsn, 4 * b + int(q) + 1);
        }
    }
    const auto *absent =
        regionResult<marlet::result::AbsenResult>(*result, third->elementIdByObjectId.value(absenceId));
    ASSERT_NE(absent, nullptr);
    EXPECT_TRUE(absent->is_selected);
    ASSERT_NE(third->elementIdByObjectId.value(examNumberId), 0);
    const marlet::result::OmrExamNumberResult *examNumber = nullptr;
    for (const auto &region : result->objResult)
        if (auto *e = dynamic_cast<const marlet::result::OmrExamNumberResult *>(region.get()))
            examNumber = e;
    ASSERT_NE(examNumber, nullptr);
    EXPECT_EQ(examNumber->result, filled.marks[3].expectedExamNumber());
}

} // namespace
} // namespace canvastest
