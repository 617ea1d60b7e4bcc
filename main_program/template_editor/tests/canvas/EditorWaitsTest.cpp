// What the editor does after it waited in a local event loop (the server's
// reply, a search on a worker): the question structure belongs to the exam
// subject it was asked for, whatever became of the pages meanwhile, and a
// create type chosen during the search for locating marks, or the editor
// closed then, is not overwritten afterwards.
#include "CanvasTestSupport.h"

#include "cards/FramingCard.h"

#include <QSignalSpy>

namespace canvastest {
namespace {

using standin::ExamRoutes;

// A structure of `questions` objective questions under the digest `md5`.
QJsonObject structureOf(int questions, const QString &md5)
{
    QJsonArray list;
    for (int n = 1; n <= questions; ++n)
        list.append(QJsonObject{{"mcsn", n}, {"virtualMcsn", n}, {"sn", n}, {"objectiveStem", 0}, {"optionCount", 4}});
    return QJsonObject{{"struct_md5", md5},
                       {"structs", QJsonArray{QJsonObject{{"structName", QStringLiteral("选择题")}, {"questions", list}}}}};
}

class EditorWaitsTest : public CanvasTest
{
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        standin::ExamDataSet data = exams->data();
        data.paperStructs.insert(QStringLiteral("345"), structureOf(3, QStringLiteral("s345")));
        data.paperStructs.insert(QStringLiteral("346"), structureOf(5, QStringLiteral("s346")));
        exams->setData(data);
    }

    QString structMd5() { return model().rootCell(M::RootStructMd5)->data(Qt::EditRole).toString(); }
    int questions()
    {
        const QStandardItem *sections = model().questionsItem();
        return sections && sections->rowCount() > 0 ? sections->child(0, M::QuestionCode)->rowCount() : 0;
    }

    // The editor on the framing card's page, its scene built.
    void openOnCard()
    {
        openEditor();
        const QString path = writeFile(QStringLiteral("card.png"), bytesOf(tallmark::test::assist::encodePngBytes(
                                                                      tallmark::test::makeFramingCard(200.0f).page)));
        answeringBoxes([&] { editor->importImages({path}); });
        ASSERT_TRUE(waitUntil([&] { return settled() && editor->currentPageImage(); }, 60000));
    }
};

// The structure reply applies to the subject it was asked for: pages
// replaced while it came keep it, and a reply that another subject's request
// overtook is dropped.
TEST_F(EditorWaitsTest, TheStructureBelongsToItsSubjectNotToThePages)
{
    openEditor();
    ASSERT_EQ(structMd5(), QStringLiteral("s345"));

    // Subject 346, whose structure comes while new pages are imported.
    exams->script(QStringLiteral("paper"), ExamRoutes::Script(ExamRoutes::Answer::Normal, 300, 1));
    const QString path = writeFile(QStringLiteral("page.jpg"), cardJpeg(100.0f));
    QTimer::singleShot(50, editor, [&] { editor->importImages({path}); });
    QSignalSpy changed(editor, &SchemaEditWidget::paperStructChanged);
    answeringBoxes([&] { editor->setExamInfo(12, QStringLiteral("期中考试"), 346, QStringLiteral("数学")); });
    EXPECT_EQ(editor->surfaceCount(), 1) << "the pages imported meanwhile";
    EXPECT_EQ(structMd5(), QStringLiteral("s346"));
    EXPECT_EQ(questions(), 5);
    EXPECT_GE(changed.count(), 1);

    // Subject 345 asked for, then 346 while 345's reply is on its way: the
    // structure is 346's.
    exams->script(QStringLiteral("paper"), ExamRoutes::Script(ExamRoutes::Answer::Normal, 300, 1));
    QTimer::singleShot(50, editor, [&] { editor->setExamInfo(12, QStringLiteral("期中考试"), 346, QStringLiteral("数学")); });
    answeringBoxes([&] { editor->setExamInfo(12, QStringLiteral("期中考试"), 345, QStringLiteral("数学")); });
    EXPECT_EQ(editor->examSubjectId(), 346);
    EXPECT_EQ(structMd5(), QStringLiteral("s346"));
    EXPECT_EQ(questions(), 5);
}

// A subject whose structure cannot be read keeps none, not the subject's
// before it: the template cannot be checked (nor saved) against another
// subject's questions.
TEST_F(EditorWaitsTest, AnotherSubjectsStructureIsNotKeptWhenItsOwnCannotBeRead)
{
    openEditor();
    ASSERT_EQ(questions(), 3);
    exams->script(QStringLiteral("paper"),
                  ExamRoutes::Script(ExamRoutes::Answer::Refused, 0, 1, QString(), QStringLiteral("没有该考试科目的试题结构")));
    QSignalSpy changed(editor, &SchemaEditWidget::paperStructChanged);
    const QStringList boxes =
        answeringBoxes([&] { editor->setExamInfo(12, QStringLiteral("期中考试"), 346, QStringLiteral("数学")); });
    EXPECT_EQ(boxes, QStringList{QStringLiteral("没有该考试科目的试题结构")});
    EXPECT_EQ(questions(), 0);
    EXPECT_TRUE(structMd5().isEmpty());
    EXPECT_EQ(changed.count(), 1) << "the tools follow the emptied structure";
    QString message;
    EXPECT_EQ(editor->checkSchema(message), 2);
}

// Choosing locating marks searches the page on a worker; a type chosen
// during the search stays chosen, with its hint and the create tool's type.
TEST_F(EditorWaitsTest, ATypeChosenDuringTheLocatingMarkSearchStays)
{
    ASSERT_NO_FATAL_FAILURE(openOnCard());
    bool chosenDuring = false;
    QTimer::singleShot(0, editor, [&] {
        chosenDuring = true;
        editor->setCreateType(M::Keguanti);
    });
    editor->setCreateType(M::LocatePoint);
    ASSERT_TRUE(chosenDuring) << "the search ended before the event loop turned";
    EXPECT_EQ(editor->currentCreateType(), int(M::Keguanti));
    ASSERT_TRUE(editor->operateTool());
    EXPECT_EQ(editor->operateTool()->createType(), int(M::Keguanti));
    EXPECT_TRUE(editor->form()->labelTipMsg->text().contains(QStringLiteral("选择客观题填涂区域")))
        << editor->form()->labelTipMsg->text().toStdString();
}

// The editor closed during the search: nothing is written to it afterwards.
TEST_F(EditorWaitsTest, AnEditorClosedDuringTheLocatingMarkSearchIsLeftAlone)
{
    ASSERT_NO_FATAL_FAILURE(openOnCard());
    QPointer<SchemaEditWidget> watched(editor);
    QTimer::singleShot(0, [&] { window.reset(); });
    editor->setCreateType(M::LocatePoint);
    EXPECT_TRUE(watched.isNull());
    editor = nullptr;
}

} // namespace
} // namespace canvastest
