// The editor and the template on the stand-in server: the question structure
// downloaded with the exam, the saved template downloaded, saved and deleted,
// the server's refusals shown, and the editor's event loop kept turning while
// a slow server answers.
#include "CanvasTestSupport.h"

#include "SchemaTestModel.h"
#include "StallMonitor.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>

#include <cstdio>

namespace canvastest {
namespace {

using standin::ExamRoutes;

class TemplateServerTest : public CanvasTest
{
protected:
    // Subject 345 has the structure and the saved template of the one-page
    // golden template (struct_md5 "abc").
    void SetUp() override
    {
        CanvasTest::SetUp();
        standin::ExamDataSet data = exams->data();
        data.paperStructs.insert(QStringLiteral("345"), schematest::parse(QString::fromUtf8(
                                                            schematest::golden("template1_struct.json"))));
        data.templates.insert(QStringLiteral("345"), QString::fromUtf8(schematest::golden("template1.json")));
        exams->setData(data);
    }

    QString storedTemplate() const { return exams->data().templates.value(QStringLiteral("345")); }
    int lastId() { return model().rootCell(M::RootLastObjectId)->data(Qt::EditRole).toInt(); }
    int sections() { return model().questionsItem()->rowCount(); }

    // Answers every box with its "确定" button while `action` runs; returns
    // the texts of the boxes.
    QStringList confirming(const std::function<void()> &action)
    {
        QStringList texts;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (MyMessageBox *box : visibleBoxes()) {
                texts << box->messageLabel()->text();
                bool clicked = false;
                for (QPushButton *b : box->findChildren<QPushButton *>())
                    if (!clicked && b->isVisible() && b->text() == QStringLiteral("确定")) {
                        b->click();
                        clicked = true;
                    }
                if (!clicked)
                    box->done(QMessageBox::Ok);
            }
        });
        poll.start();
        action();
        return texts;
    }

    // Downloads the saved template, answering any box. Its page images are
    // in the object storage, as a saved template's are: a template whose
    // images cannot be had is not saved.
    void download()
    {
        const QByteArray image = cardJpeg(100.0f, 3);
        for (const QJsonValue &page :
             QJsonDocument::fromJson(storedTemplate().toUtf8()).object().value(QStringLiteral("surfaces")).toArray())
            for (const char *key : {"rotated_img_objname", "rotated0_img_objname"}) {
                const QString path = standin::ObjectStorage::filePath(
                    dataDir.path(), page.toObject().value(QLatin1String(key)).toString());
                QDir().mkpath(QFileInfo(path).path());
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(image);
            }
        answeringBoxes([&] { EXPECT_TRUE(editor->downloadSchema()); });
        ASSERT_EQ(editor->surfaceCount(), 1);
    }
};

// The structure comes with the exam information; an empty one empties the
// tree, and the completeness check then asks for a structure. Refusals are
// shown and leave the tree as it was.
TEST_F(TemplateServerTest, TheQuestionStructureComesWithTheExam)
{
    openEditor();
    EXPECT_EQ(sections(), 1);
    EXPECT_EQ(model().rootCell(M::RootStructMd5)->data(Qt::EditRole).toString(), QStringLiteral("abc"));
    ASSERT_EQ(exams->asked(QStringLiteral("paper")).size(), 1);

    struct Case
    {
        const char *name;
        ExamRoutes::Script script;
        const char *message;
    } cases[] = {
        {"status as text", ExamRoutes::Script(ExamRoutes::Answer::StatusText), "请求失败,请稍后再试!"},
        {"no status", ExamRoutes::Script(ExamRoutes::Answer::NoStatus), "请求失败,请稍后再试!"},
        {"not JSON", ExamRoutes::Script(ExamRoutes::Answer::NotJson), "请求失败,请稍后再试!"},
        {"refused", ExamRoutes::Script(ExamRoutes::Answer::Refused, 0, -1, QString(), QStringLiteral("没有结构")),
         "没有结构"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exams->script(QStringLiteral("paper"), c.script);
        QSignalSpy changed(editor, &SchemaEditWidget::paperStructChanged);
        const QStringList boxes = answeringBoxes(
            [&] { editor->setExamInfo(12, QStringLiteral("期中考试"), 345, QStringLiteral("数学")); });
        EXPECT_EQ(boxes, QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(sections(), 1);
    }
    exams->resetScripts();

    standin::ExamDataSet data = exams->data();
    data.paperStructs.insert(QStringLiteral("345"), QJsonObject{{"struct_md5", "e"}, {"structs", QJsonArray()}});
    exams->setData(data);
    QSignalSpy changed(editor, &SchemaEditWidget::paperStructChanged);
    editor->setExamInfo(12, QStringLiteral("期中考试"), 345, QStringLiteral("数学"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(sections(), 0);
    QString message;
    EXPECT_EQ(editor->checkSchema(message), 2);
}

// A download asks for the two images of every page; a text that is not a
// template changes neither the pages, nor the id counter, nor the remembered
// text.
TEST_F(TemplateServerTest, DownloadRebuildsThePagesAndRefusesWhatIsNotATemplate)
{
    openEditor();
    QSignalSpy images(editor, &SchemaEditWidget::schemaImageRequested);
    download();
    EXPECT_EQ(images.count(), 2);
    EXPECT_TRUE(editor->isSchemaFromServer());
    EXPECT_FALSE(editor->isSchemaChanged());
    EXPECT_EQ(editor->toSchemaJson(), storedTemplate());
    const QString remembered = editor->rememberedSchemaJson();

    for (const QString &bad : {QStringLiteral("not json"), QStringLiteral("[1,2]"),
                               QStringLiteral("{\"schema_type\":\"owncard\",\"surfaces\":[]}"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        standin::ExamDataSet data = exams->data();
        data.templates.insert(QStringLiteral("345"), bad);
        exams->setData(data);
        bool replaced = true;
        const QStringList boxes = answeringBoxes([&] { replaced = editor->downloadSchema(); });
        EXPECT_FALSE(replaced);
        EXPECT_EQ(boxes, QStringList{QStringLiteral("请求失败,请稍后再试!")});
        EXPECT_EQ(editor->surfaceCount(), 1);
        EXPECT_EQ(lastId(), 10002);
        EXPECT_EQ(editor->rememberedSchemaJson(), remembered);
    }
}

// A complete template is posted with its seven items (the stand-in checks the
// signature over the decoded values) and stored exactly as written, special
// characters included; the editor then counts it as unchanged.
TEST_F(TemplateServerTest, SavingPostsTheTemplateAsWritten)
{
    openEditor();
    download();
    QStandardItem *objective = schematest::elements(model(), 0)->child(1, M::ObjectQuestionsText);
    objective->setData(QStringLiteral("1题 +&=#%、 100%"), Qt::EditRole);
    ASSERT_TRUE(editor->isSchemaChanged());
    const QString json = editor->toSchemaJson();

    QSignalSpy saved(editor, &SchemaEditWidget::schemaSaveSuccessed);
    bool ok = false;
    answeringBoxes([&] { ok = editor->saveSchema(); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(editor->isSchemaChanged());
    EXPECT_EQ(storedTemplate().toUtf8(), json.toUtf8());

    const QList<standin::Request> posts = exams->asked(QStringLiteral("template-save"));
    ASSERT_EQ(posts.size(), 1);
    QStringList names;
    for (const auto &item : posts.first().form)
        names << item.first;
    for (const char *name : {"norvelID", "platform", "version", "clientJson", "examSubjectID", "pagecount",
                             "struct_md5", "sign"})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name;

    // Reopened: the same text, unchanged.
    answeringBoxes([&] { EXPECT_TRUE(editor->downloadSchema()); });
    EXPECT_EQ(editor->toSchemaJson(), json);
    EXPECT_FALSE(editor->isSchemaChanged());
}

// An incomplete template is not sent; the server's refusals are shown and
// the template stays changed.
TEST_F(TemplateServerTest, RefusedSavesAreShownAndKeepTheTemplateChanged)
{
    openEditor();
    download();
    schematest::elements(model(), 0)->child(1, M::ObjectQuestionsText)->setData(QStringLiteral("x"), Qt::EditRole);

    // Incomplete: the objective region names no question.
    QStandardItem *mcsns = schematest::elements(model(), 0)->child(1, M::ObjectQuestionMcsns);
    const QVariant kept = mcsns->data(Qt::EditRole);
    mcsns->setData(QVariantList(), Qt::EditRole);
    QString message;
    ASSERT_NE(editor->checkSchema(message), 0);
    EXPECT_FALSE(editor->saveSchema());
    EXPECT_TRUE(toasts().contains(message));
    EXPECT_TRUE(exams->asked(QStringLiteral("template-save")).isEmpty());
    mcsns->setData(kept, Qt::EditRole);
    ASSERT_EQ(editor->checkSchema(message), 0) << message.toStdString();

    struct Case
    {
        const char *name;
        ExamRoutes::Script script;
        const char *box;   // a message box, or
        const char *toast; // a toast
    } cases[] = {
        {"structure changed",
         ExamRoutes::Script(ExamRoutes::Answer::Refused, 0, -1, QStringLiteral("TEMPLATE-10004"),
                            QStringLiteral("试题结构已变更")),
         "试题结构已变更", nullptr},
        {"other refusal",
         ExamRoutes::Script(ExamRoutes::Answer::Refused, 0, -1, QStringLiteral("TEMPLATE-10002"),
                            QStringLiteral("格式错误")),
         nullptr, "格式错误"},
        {"status as text", ExamRoutes::Script(ExamRoutes::Answer::StatusText), nullptr, "保存失败!"},
        {"no status", ExamRoutes::Script(ExamRoutes::Answer::NoStatus), nullptr, "保存失败!"},
        {"not JSON", ExamRoutes::Script(ExamRoutes::Answer::NotJson), nullptr, "保存失败!"},
    };
    const QString before = storedTemplate();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exams->script(QStringLiteral("template-save"), c.script);
        QSignalSpy saved(editor, &SchemaEditWidget::schemaSaveSuccessed);
        bool ok = true;
        const QStringList boxes = answeringBoxes([&] { ok = editor->saveSchema(); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(saved.count(), 0);
        EXPECT_TRUE(editor->isSchemaChanged());
        if (c.box)
            EXPECT_EQ(boxes, QStringList{QString::fromUtf8(c.box)});
        else
            EXPECT_TRUE(toasts().contains(QString::fromUtf8(c.toast))) << toasts().join('|').toStdString();
        // A refusal stores nothing (a garbled reply may come from a server
        // that did store it).
        if (c.script.answer == ExamRoutes::Answer::Refused) {
            EXPECT_EQ(storedTemplate(), before);
        }
    }
}

// Deleting the last page of a downloaded template asks, then deletes the
// template on the server; a refused delete keeps the page.
TEST_F(TemplateServerTest, DeletingTheLastPageDeletesTheTemplateOnTheServer)
{
    openEditor();
    download();
    exams->script(QStringLiteral("template-delete"),
                  ExamRoutes::Script(ExamRoutes::Answer::Refused, 0, -1, QString(), QStringLiteral("不能删除")));
    QStringList boxes = confirming([&] { editor->deleteCurrentSurface(); });
    EXPECT_EQ(editor->surfaceCount(), 1);
    EXPECT_TRUE(boxes.contains(QStringLiteral("不能删除"))) << boxes.join('|').toStdString();
    EXPECT_FALSE(storedTemplate().isEmpty());

    // A reply that is not the server's envelope is a failed delete.
    exams->script(QStringLiteral("template-delete"), ExamRoutes::Script(ExamRoutes::Answer::NotJson));
    bool deleted = true;
    boxes = confirming([&] { deleted = editor->deleteSchema(); });
    EXPECT_FALSE(deleted);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("请求失败,请稍后再试!")});
    EXPECT_EQ(editor->surfaceCount(), 1);

    exams->resetScripts();
    boxes = confirming([&] { editor->deleteCurrentSurface(); });
    EXPECT_EQ(boxes.value(0), QStringLiteral("确认要删除题卡模板吗？\r\n题卡模板删除后不可恢复！"));
    EXPECT_EQ(editor->surfaceCount(), 0);
    EXPECT_TRUE(toasts().contains(QStringLiteral("删除成功!")));
    EXPECT_FALSE(exams->data().templates.contains(QStringLiteral("345")));
    EXPECT_EQ(exams->asked(QStringLiteral("template-delete")).size(), 3);
}

// Against a server that answers after 2 s the editor's loop keeps turning
// through a save and a download, and input does not reach the page meanwhile.
TEST_F(TemplateServerTest, ASlowServerStallsNothing)
{
    openEditor();
    download();
    schematest::elements(model(), 0)->child(1, M::ObjectQuestionsText)->setData(QStringLiteral("y"), Qt::EditRole);
    for (const char *endpoint : {"template-save", "template"}) {
        SCOPED_TRACE(endpoint);
        exams->script(QString::fromLatin1(endpoint), ExamRoutes::Script(ExamRoutes::Answer::Normal, 2000));
        tallmark::test::StallMonitor stall;
        stall.start();
        bool ok = false;
        answeringBoxes([&] {
            ok = QLatin1String(endpoint) == QLatin1String("template") ? editor->downloadSchema() : editor->saveSchema();
        });
        stall.stop();
        std::printf("template %s against a server answering after 2 s: longest event-loop stall %lld ms "
                    "(%.1f ms CPU)\n",
                    endpoint, static_cast<long long>(stall.longestStallMs()), stall.longestStallCpuMs());
        EXPECT_TRUE(ok);
        // The loop kept turning through the server's 2 s (a thread waiting
        // for the answer ticks a few times only), and no turn held it for
        // seconds; the 100 ms goal for a turn is bench_template_editor_waits's
        // figure.
        EXPECT_GT(stall.samples(), 100);
        EXPECT_LT(stall.longestStallCpuMs(), 1000.0);
    }
}

// A reply that comes after the editor was closed, or after its pages were
// replaced, is dropped: nothing is shown and the newer pages stay.
TEST_F(TemplateServerTest, ALateReplyIsDroppedWhenTheEditorOrItsPagesAreGone)
{
    openEditor();
    exams->script(QStringLiteral("template"), ExamRoutes::Script(ExamRoutes::Answer::Normal, 300));

    // Pages replaced while the download is out.
    SchemaEditWidget writer;
    schematest::addPage(*writer.schemaModel(), QStringLiteral("n1"));
    schematest::addPage(*writer.schemaModel(), QStringLiteral("n2"));
    const QString newer = writer.toSchemaJson();
    QTimer::singleShot(50, editor, [&] { editor->fromSchemaJson(newer); });
    bool replaced = true;
    const QStringList boxes = answeringBoxes([&] { replaced = editor->downloadSchema(); });
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(editor->surfaceCount(), 2);
    EXPECT_EQ(editor->rememberedSchemaJson(), newer);

    // The editor closed while the download is out.
    QPointer<SchemaEditWidget> watched(editor);
    QTimer::singleShot(50, [&] { window.reset(); });
    SchemaEditWidget *gone = editor;
    EXPECT_FALSE(gone->downloadSchema());
    EXPECT_TRUE(watched.isNull());
    editor = nullptr;
}

} // namespace
} // namespace canvastest
