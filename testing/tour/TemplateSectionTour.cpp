#include "TemplateSectionTour.h"

#include "FileDialogs.h"
#include "ImportProgressDlg.h"
#include "Korvane.h"
#include "MaskDialog.h"
#include "MyMessageBox.h"
#include "SchemaEditCompletePage.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"
#include "SchemaImportPage.h"
#include "SchemaPage.h"

#include "DQLaunchContext.h"
#include "DemoData.h"
#include "ExamRoutes.h"
#include "feeders/ManualFeeder.h"
#include "TourWait.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QStackedWidget>
#include <QTimer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

using tour::pump;
using tour::waitFor;

// Folder dialogs answered from a list (a native dialog cannot be answered here).
class AnsweringDialogs : public FileDialogs
{
public:
    // The parent, title and start folder are ignored; each call uses up the next answer. With no
    // answer left it returns a null string, which is also what Qt's own folder dialog gives when
    // cancelled.
    QString existingDirectory(QWidget *, const QString &, const QString &) override
    {
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    // Used from the front, so a path must be appended before the click that asks for a folder.
    QStringList answers;
};

// The intake dialog fed by hand: `images` arrive, then the feed ends when
// `finish` is set.
ImportProgressDlg *intake(Korvane &window, int images, bool finish)
{
    auto feeder = QSharedPointer<tallmark::test::ManualFeeder>::create();
    auto *dialog = new ImportProgressDlg(&window);
    // Closing the dialog also deletes it, so a caller must not touch the returned pointer after
    // `done()`.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->startFeeder(feeder);
    dialog->execAsyn();
    // Image numbers start at 1: `images` = 2 announces card-1.png and card-2.png, and 0 announces
    // nothing, which gives the "no card" picture.
    for (int i = 1; i <= images; ++i)
        emit feeder->imgReady(i, QStringLiteral("/tmp/card-%1.png").arg(i));
    // Without this the feed stays open, and the dialog can be pictured while still receiving.
    if (finish)
        feeder->finish();
    pump(100);
    return dialog;
}


// The visible message box over the window, if any.
MyMessageBox *visibleBox(QWidget &window)
{
    // The search goes through all descendants, and a box that was answered may still be among
    // them, so only a visible one counts.
    for (MyMessageBox *box : window.findChildren<MyMessageBox *>())
        if (box->isVisible())
            return box;
    return nullptr;
}

// Opens the demo other-layout subject's server template in the edit step.
bool openDemoTemplate(Korvane &window, SchemaEditorPage *editor)
{
    window.navigate(QStringLiteral("/korvane/schemapage/schemaeditorpage"),
                    {QStringLiteral("open"), QString::fromLatin1(standin::demo::kExamId),
                     QString::fromUtf8(standin::demo::kExamName),
                     QString::fromLatin1(standin::demo::kThirdCardSubjectId), QStringLiteral("数学")});
    SchemaEditWidget *canvas = editor->editPage()->editor();
    // Both a page and a finished scene are needed before a picture makes sense. The result is
    // false when that does not happen within 60 seconds, and callers then skip the pictures of
    // that case.
    return waitFor([&] { return canvas->surfaceCount() > 0 && canvas->isSceneReady(); }, 60000);
}

// The structure with a subjective question added after the last one.
QJsonObject withUnframedSubjectiveQuestion(QJsonObject structure)
{
    // Qt's JSON values are copies, so a change to a question list must be written back at each
    // level: questions into section, section into array, array into structure.
    QJsonArray structs = structure.value(QStringLiteral("structs")).toArray();
    for (int i = 0; i < structs.size(); ++i) {
        QJsonObject section = structs.at(i).toObject();
        QJsonArray questions = section.value(QStringLiteral("questions")).toArray();
        const QJsonObject last = questions.isEmpty() ? QJsonObject() : questions.last().toObject();
        // Only a section whose last question has `objectiveStem` 1 and `isOption` 0 will do. An
        // empty section yields an empty object, whose `objectiveStem` reads as 0, so it is passed
        // over too.
        if (last.value(QStringLiteral("objectiveStem")).toInt() != 1 || last.value(QStringLiteral("isOption")).toInt() != 0)
            continue;
        // Starting from a copy keeps the other fields in step with the section; just the ids and
        // the number change. A last question with `sn` 21 gives an added one with `sn` 22 and id
        // 99.
        QJsonObject added = last;
        added.insert(QStringLiteral("mcsn"), 99);
        added.insert(QStringLiteral("virtualMcsn"), 99);
        added.insert(QStringLiteral("sn"), last.value(QStringLiteral("sn")).toInt() + 1);
        questions.append(added);
        section.insert(QStringLiteral("questions"), questions);
        structs.replace(i, section);
        // One extra question is enough, so later sections stay as they are. If no section fits,
        // the structure comes back unchanged.
        break;
    }
    structure.insert(QStringLiteral("structs"), structs);
    return structure;
}

// Pictures 256 to 269: the edit step with the demo template.
void tourEditStep(Korvane &window, standin::ExamRoutes &exams, const QString &scratch,
                  const std::function<void(const QString &, QWidget *)> &shoot)
{
    // The demo template's page images in the stand-in store, which the
    // editor downloads from.
    standin::demo::makeDemoData(scratch);
    QString server;
    QString savedStorage;
    DQLaunchContext::GetInstance()->GetNorVelServer(server);
    // Kept so that the last line of this function can put the address back.
    DQLaunchContext::GetInstance()->GetObjectStorage(savedStorage);
    DQLaunchContext::GetInstance()->SetObjectStorage(server + QStringLiteral("/storage"));
    // A copy, from which each case below builds its own data and to which the routes return at the
    // end.
    const standin::ExamDataSet saved = exams.data();
    SchemaEditorPage *editor = window.schemaPage()->editorPage();
    SchemaEditPage *step = editor->editPage();

    // A structure with one more subjective question than the demo card has
    // areas for: the red mark and the tip.
    standin::ExamDataSet unframed = saved;
    unframed.paperStructs.insert(QString::fromLatin1(standin::demo::kThirdCardSubjectId),
                                 withUnframedSubjectiveQuestion(standin::demo::thirdCardPaperStruct()));
    exams.setData(unframed);
    if (openDemoTemplate(window, editor)) {
        shoot(QStringLiteral("256-template-edit-step"), &window);
        QTest::mouseClick(editor->navToggle(), Qt::LeftButton);
        pump(50);
        shoot(QStringLiteral("257-template-edit-step-bar-unfolded"), &window);
        // The second click folds the bar again before the submit pictures are taken.
        QTest::mouseClick(editor->navToggle(), Qt::LeftButton);
        QTest::mouseClick(step->findChild<QPushButton *>(QStringLiteral("btnSubmit")), Qt::LeftButton);
        pump(100);
        shoot(QStringLiteral("258-template-edit-step-marked"), &window);
        // The tip is a window of its own above "提交模板".
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("SimplePopupTip") && w->isVisible()) {
                shoot(QStringLiteral("259-template-submit-tip"), w);
                w->close();
            }
    }

    // Objective questions only: the template is complete; the confirmation.
    standin::ExamDataSet objectiveOnly = saved;
    objectiveOnly.paperStructs.insert(QString::fromLatin1(standin::demo::kThirdCardSubjectId),
                                      standin::demo::thirdCardPaperStruct(true));
    exams.setData(objectiveOnly);
    if (openDemoTemplate(window, editor)) {
        QTest::mouseClick(step->findChild<QPushButton *>(QStringLiteral("btnSubmit")), Qt::LeftButton);
        pump(100);
        shoot(QStringLiteral("260-template-submit-confirmation"), &window);
        // Answering No leaves the template unsubmitted, so the clear and leave questions can still
        // be asked in the same edit step.
        if (MyMessageBox *box = visibleBox(window))
            box->done(QMessageBox::No);
        pump(50);

        // A change ("清空本页框选" asks first), then "首页": the leave
        // question, answered "取消".
        QTimer::singleShot(200, &window, [&window, &shoot] {
            if (MyMessageBox *box = visibleBox(window)) {
                shoot(QStringLiteral("263-template-clear-question"), &window);
                box->done(QMessageBox::Yes);
            }
        });
        QTest::mouseClick(step->findChild<QToolButton *>(QStringLiteral("btnClear")), Qt::LeftButton);
        QTimer::singleShot(200, &window, [&window, &shoot] {
            if (MyMessageBox *box = visibleBox(window)) {
                shoot(QStringLiteral("261-template-leave-question"), &window);
                box->done(QMessageBox::Cancel);
            }
        });
        QTest::mouseClick(window.schemaPage()->homeTab(), Qt::LeftButton);
        pump(50);
    }

    // Submitted: the completion page.
    if (openDemoTemplate(window, editor)) {
        // Saves directly instead of clicking "提交模板", so no confirmation has to be answered. The
        // routes still hold the objective-only structure here.
        step->editor()->saveSchema();
        waitFor([&] { return editor->stack()->currentWidget() == editor->completePage(); }, 20000);
        pump(100);
        shoot(QStringLiteral("262-template-submitted"), &window);
    }

    // The page image cannot be downloaded: the page says which page and why,
    // with the ways on.
    exams.setData(saved);
    QStringList objects;
    const QJsonObject demo =
        QJsonDocument::fromJson(saved.templates.value(QString::fromLatin1(standin::demo::kThirdCardSubjectId)).toUtf8())
            .object();
    for (const QJsonValue &page : demo.value(QStringLiteral("surfaces")).toArray())
        for (const char *key : {"rotated_img_objname", "rotated0_img_objname"}) {
            const QString name = page.toObject().value(QLatin1String(key)).toString();
            // A name can occur under both keys or on several pages; it is listed once, and absent
            // names are skipped.
            if (!name.isEmpty() && !objects.contains(name))
                objects << name;
        }
    for (const QString &name : objects)
        exams.script(QStringLiteral("storage:") + name,
                     standin::ExamRoutes::Script(standin::ExamRoutes::Answer::NotFound, 0, -1));
    // `openDemoTemplate` is not used here because it waits for a ready scene; this case waits for
    // the problem notice instead.
    window.navigate(QStringLiteral("/korvane/schemapage/schemaeditorpage"),
                    {QStringLiteral("open"), QString::fromLatin1(standin::demo::kExamId),
                     QString::fromUtf8(standin::demo::kExamName),
                     QString::fromLatin1(standin::demo::kThirdCardSubjectId), QStringLiteral("数学")});
    if (QWidget *problem = step->editor()->findChild<QWidget *>(QStringLiteral("widgetImageProblem"));
        problem && waitFor([&] { return problem->isVisible(); }, 20000)) {
        pump(100);
        shoot(QStringLiteral("264-template-page-image-missing"), &window);
        // "提交模板" refused for the missing image: the tip, a window of its
        // own, drawn over the window where it shows.
        QTest::mouseClick(step->findChild<QPushButton *>(QStringLiteral("btnSubmit")), Qt::LeftButton);
        pump(100);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("SimplePopupTip") && w->isVisible()) {
                // Grabbing the window does not include other top-level windows, so the tip is
                // painted in at its offset. A tip at (900, 500) on screen over a window at (300,
                // 100) lands at (600, 400).
                QPixmap over = window.grab();
                QPainter painter(&over);
                painter.drawPixmap(w->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)), w->grab());
                // The painter must release the pixmap before the label takes it.
                painter.end();
                QLabel picture;
                picture.setPixmap(over);
                // The pixmap's size is in device pixels and the label's in logical ones: 2400
                // pixels at a ratio of 2 make a label 1200 wide.
                picture.resize(over.size() / over.devicePixelRatio());
                shoot(QStringLiteral("265-template-page-image-submit-refused"), &picture);
                w->close();
            }
    }
    for (const QString &name : objects)
        exams.script(QStringLiteral("storage:") + name,
                     standin::ExamRoutes::Script(standin::ExamRoutes::Answer::Normal, 0, -1));
    exams.setData(saved);
    DQLaunchContext::GetInstance()->SetObjectStorage(savedStorage);
}

} // namespace

void tourTemplateSection(Korvane &window, standin::ExamRoutes &exams, const QString &scratch,
                         const std::function<void(const QString &, QWidget *)> &shoot)
{
    // Boxes an earlier part of the tour left over the window go first.
    for (MaskDialog *left : window.findChildren<MaskDialog *>())
        if (left->isVisible())
            left->hide();
    // Installed before any folder button is clicked and taken out again at the end of this
    // function.
    auto dialogs = std::make_shared<AnsweringDialogs>();
    FileDialogs::setInstance(dialogs);
    const QString images = scratch + QStringLiteral("/template-images");
    QDir().mkpath(images);

    window.navigate(QStringLiteral("/korvane/schemapage"));
    SchemaPage *section = window.schemaPage();
    SchemaImportPage *import = section->editorPage()->importPage();
    auto *kaoshi = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    // The exam list has to be filled before the name is looked up: `findText` gives -1 for a
    // missing entry, and setting index -1 clears the choice.
    waitFor([&] { return kaoshi->count() > 1; });
    waitFor([&] { return import->findChild<QComboBox *>(QStringLiteral("cbxScanner"))->count() > 0; }, 5000);
    kaoshi->setCurrentIndex(kaoshi->findText(QStringLiteral("九年级期末联考")));
    shoot(QStringLiteral("250-template-import-scanner"), &window);

    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnWenjianjia")), Qt::LeftButton);
    dialogs->answers << images;
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
    shoot(QStringLiteral("251-template-import-folder"), &window);
    kaoshi->showPopup();
    pump(200);
    // The open list sits in a popup window of its own, which a picture of the main window would
    // not show.
    if (QWidget *popup = kaoshi->view()->parentWidget())
        shoot(QStringLiteral("252-template-exam-list"), popup);
    kaoshi->hidePopup();

    ImportProgressDlg *receiving = intake(window, 2, false);
    shoot(QStringLiteral("253-template-intake-receiving"), &window);
    // Each intake dialog is closed before the next one starts, so a picture shows just its own
    // state.
    receiving->done(0);
    ImportProgressDlg *complete = intake(window, 3, true);
    shoot(QStringLiteral("254-template-intake-complete"), &window);
    complete->done(0);
    ImportProgressDlg *none = intake(window, 0, true);
    shoot(QStringLiteral("255-template-intake-no-card"), &window);
    none->done(0);
    pump(50);

    tourEditStep(window, exams, scratch, shoot);

    FileDialogs::setInstance(nullptr);
    window.navigate(QStringLiteral("/korvane/homepage"));
}
