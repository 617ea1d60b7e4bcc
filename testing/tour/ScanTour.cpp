#include "ScanTour.h"

#include "ExceptionFlags.h"
#include "FolderChooser.h"
#include "ImportContinuation.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "ScanComplete.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "ScanResultPage.h"
#include "WaitingMaskWidget.h"
#include "WorkFolder.h"

#include "DQLaunchContext.h"
#include "TourWait.h"
#include "batch/BatchRun.h"
#include "engine/WorkspaceLock.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

namespace {

using tour::pump;
using tour::waitFor;

// A recognised surface of batch 1 in the exam's surface model, as the batch
// engine adds it; the batch's paper model lists it as a paper.
void addPaper(QStandardItemModel &m, int id, const QString &number, const QString &name, const QString &klass, int status)
{
    QList<QStandardItem *> row;
    for (const QVariant &v : QVariantList{9000 + id, id, 1, id, 1, QStringLiteral("30000%1").arg(id), number, 1,
                                          QString(), name, QStringLiteral("第一实验中学"), klass,
                                          QStringLiteral("第1考场"), status, QVariant(), QVariant()}) {
        auto *item = new QStandardItem;
        item->setData(v, Qt::DisplayRole);
        row << item;
    }
    m.appendRow(row);
}

} // namespace

void tourScanSection(Korvane &window, const QString &scratch,
                     const std::function<void(const QString &, QWidget *)> &shoot)
{
    const QString work = scratch + QStringLiteral("/work");
    const QString images = scratch + QStringLiteral("/images");
    QDir().mkpath(work);
    QDir().mkpath(images);
    DQLaunchContext::GetInstance()->SetWorkPath(work);
    window.navigate(QStringLiteral("/korvane/scanpage"));
    ScanPage *scan = window.scanPage();
    ScanImportPage *import = scan->importPage();
    auto *kaoshi = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    auto *xueke = import->findChild<QComboBox *>(QStringLiteral("cbxXueke"));
    waitFor([&] { return kaoshi->count() > 1; });
    waitFor([&] { return import->findChild<QComboBox *>(QStringLiteral("cbxScanner"))->count() > 0; }, 5000);
    kaoshi->setCurrentIndex(kaoshi->findText(QStringLiteral("2024学年第一学期月考")));
    xueke->setCurrentIndex(1);
    shoot(QStringLiteral("110-scan-import-scanner"), &window);

    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnWenjianjia")), Qt::LeftButton);
    setFolderChooser([images](QWidget *, const QString &, const QString &) { return images; });
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
    shoot(QStringLiteral("111-scan-import-folder"), &window);
    {   // A work folder whose workspace the headless road holds.
        pm::WorkspaceHolder road;
        road.pid = 4242;
        road.program = QStringLiteral("tallmark-road");
        road.host = QStringLiteral("jiaowu-pc");
        road.since = QDateTime(QDate(2024, 6, 1), QTime(8, 30));
        showWorkspaceInUse(&window, workspaceInUseText(QStringLiteral("/home/teacher/olvanedata/demo01"), road));
        pump(100);
        shoot(QStringLiteral("111-scan-import-workspace-in-use"), &window);
        for (MyMessageBox *box : window.findChildren<MyMessageBox *>())
            box->done(0);
        pump(50);
    }
    kaoshi->showPopup();
    pump(200);
    if (QWidget *popup = kaoshi->view()->parentWidget())
        shoot(QStringLiteral("112-scan-exam-popup"), popup);
    kaoshi->hidePopup();

    // Start the import: the result page with the new batch.
    QSharedPointer<pm::BatchEngine> batch;
    QObject::connect(import, &ScanImportPage::startAndShowScanResult,
                     [&batch](QSharedPointer<pm::BatchEngine> b) { batch = b; });
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru")), Qt::LeftButton);
    setFolderChooser({});
    if (!batch)
        return;
    const QSharedPointer<QStandardItemModel> papers =
        batch->examEngine() ? batch->examEngine()->exameSurfaceModel() : QSharedPointer<QStandardItemModel>();
    if (!papers)
        return;
    const struct
    {
        const char *name;
        const char *klass;
        int status;
    } rows[] = {{"王伟", "八年级1班", 0x1},        {"李芳", "八年级1班", 0x40001},  {"张娜", "八年级1班", 0x1001},
                {"", "", 0x2000},                   {"陈静", "八年级2班", 0x80001}, {"杨磊", "八年级2班", 0x10001},
                {"黄洋", "八年级2班", 0x8001},      {"", "", 0x20000},             {"赵艳", "八年级2班", 0x1}};
    int id = 1;
    for (const auto &r : rows) {
        const QString name = QString::fromUtf8(r.name);
        addPaper(*papers, id, name.isEmpty() ? QString() : QStringLiteral("2024%1").arg(100 + id, 6, 10, QLatin1Char('0')),
                 name, QString::fromUtf8(r.klass), r.status);
        ++id;
    }
    ScanResultPage *result = scan->resultPage();
    result->showBatch(batch);
    scan->exceptionButton()->setTipCount(6);
    pump(100);
    shoot(QStringLiteral("113-scan-result-running"), &window);
    // The summary as the end of the batch offers it.
    result->batch_stoped(batch);
    waitFor([&] { return window.findChild<ScanComplete *>() != nullptr; }, 3000);
    if (ScanComplete *summary = window.findChild<ScanComplete *>()) {
        shoot(QStringLiteral("114-scan-complete-exceptions"), &window);
        summary->reject();
    }
    pump(50);
    result->findChild<QComboBox *>(QStringLiteral("cbxZhuangtai"))->setCurrentIndex(7);
    pump(50);
    shoot(QStringLiteral("115-scan-result-filtered"), &window);
    result->findChild<QComboBox *>(QStringLiteral("cbxZhuangtai"))->setCurrentIndex(0);

    {   // The summary when all papers are normal or absent, and when none is normal.
        ScanComplete normal(&window);
        normal.setScanResult(QStringLiteral("2024学年第一学期月考"), QStringLiteral("英语"), 30, 0, 28, 2);
        normal.execAsyn();
        shoot(QStringLiteral("116-scan-complete-upload"), &window);
        normal.done(0);
        ScanComplete absent(&window);
        absent.setScanResult(QStringLiteral("2024学年第一学期月考"), QStringLiteral("英语"), 3, 0, 0, 3);
        absent.execAsyn();
        shoot(QStringLiteral("117-scan-complete-absent-only"), &window);
        absent.done(0);
        // An import a sheet that could not be read stopped.
        ScanComplete stopped(&window);
        stopped.setScanResult(QStringLiteral("2024学年第一学期月考"), QStringLiteral("英语"), 4, 0, 4, 0);
        stopped.setSkippedFiles({{QStringLiteral("/home/teacher/扫描/月考英语/IMG_10.JPG"),
                                  QStringLiteral("无法读取：No such file or directory")}});
        stopped.setStoppedBy(pm::BatchEngine::sourceUnreadableText(
            QStringLiteral("/home/teacher/扫描/月考英语/IMG_10.JPG"), QStringLiteral("无法读取：No such file or directory")));
        stopped.execAsyn();
        shoot(QStringLiteral("117-scan-complete-stopped"), &window);
        stopped.done(0);
        // An import the user stopped with most of its folder not read.
        ScanComplete stoppedByUser(&window);
        stoppedByUser.setScanResult(QStringLiteral("2024学年第一学期月考"), QStringLiteral("英语"), 12, 0, 11, 1);
        pm::BatchRunEnd end;
        end.kind = pm::BatchRunEnd::Stopped;
        end.feederType = 1;
        end.notRead = 504;
        stoppedByUser.setStoppedBy(ScanResultPage::stoppedRunText(end, true, true));
        stoppedByUser.execAsyn();
        shoot(QStringLiteral("117-scan-complete-stopped-by-user"), &window);
        stoppedByUser.done(0);
        // The same, with another folder at the import's path by the time
        // the summary is shown.
        ScanComplete stoppedReplaced(&window);
        stoppedReplaced.setScanResult(QStringLiteral("2024学年第一学期月考"), QStringLiteral("英语"), 12, 0, 11, 1);
        end.replacedFolder = QStringLiteral("/home/teacher/扫描/月考英语");
        stoppedReplaced.setStoppedBy(ScanResultPage::stoppedRunText(end, true, true));
        stoppedReplaced.execAsyn();
        shoot(QStringLiteral("117-scan-complete-stopped-folder-replaced"), &window);
        stoppedReplaced.done(0);
    }
    {   // Batch errors: the question of code 5 and the notice of another code.
        result->onBatchError(batch, 5, QString());
        pump(100);
        shoot(QStringLiteral("118-batch-error-duplicates"), &window);
        for (MyMessageBox *box : window.findChildren<MyMessageBox *>())
            box->done(0x4000);
        pump(50);
        result->onBatchError(batch, 3, QStringLiteral("文件夹中没有可识别的图像"));
        pump(100);
        shoot(QStringLiteral("119-batch-error-no-images"), &window);
        for (MyMessageBox *box : window.findChildren<MyMessageBox *>())
            box->done(0);
        pump(50);
        // Pages that joined submitted papers: their submission was taken back.
        result->onBatchError(batch, pm::BatchEngine::SubmissionWithdrawn,
                             pm::BatchEngine::withdrawnText({{1003, QStringLiteral("20240003")},
                                                             {1007, QStringLiteral("20240007")}}));
        pump(100);
        shoot(QStringLiteral("119-batch-error-submission-withdrawn"), &window);
        for (MyMessageBox *box : window.findChildren<MyMessageBox *>())
            box->done(0);
        pump(50);
        // A sheet of the folder that was gone when its turn came: the
        // import stopped there.
        result->onBatchError(batch, pm::BatchEngine::SourceUnreadable,
                             pm::BatchEngine::sourceUnreadableText(
                                 QStringLiteral("/home/teacher/扫描/月考英语/IMG_10.JPG"),
                                 QStringLiteral("无法读取：No such file or directory")));
        pump(100);
        shoot(QStringLiteral("119-batch-error-image-unreadable"), &window);
        for (MyMessageBox *box : window.findChildren<MyMessageBox *>())
            box->done(0);
        pump(50);
        // A question of the import, with its two answers, shot as shown.
        const auto shootQuestion = [&](const QString &name, const QString &text, const QString &yes, bool warning) {
            MyMessageBox ask(&window);
            const MyMessageBox::Buttons buttons = {MyMessageBox::secondaryButton(QStringLiteral("取消"), 0),
                                                   MyMessageBox::primaryButton(yes, 1)};
            if (warning)
                ask.setWarning(text, QString(), buttons);
            else
                ask.setQuestion(text, QString(), buttons);
            ask.execAsyn();
            pump(100);
            shoot(name, &window);
            ask.done(0);
            pump(50);
        };
        // The folder imported again: the import goes on in its batch, once
        // the user says so.
        shootQuestion(QStringLiteral("119-import-goes-on-question"),
                      continueImportQuestion(1, 7, QStringLiteral("/home/teacher/扫描/月考英语/IMG_10.JPG")),
                      QStringLiteral("接着导入"), false);
        // The same, a sub-folder of the import on a share not mounted now.
        shootQuestion(QStringLiteral("119-import-goes-on-question-folder-not-read"),
                      continueImportQuestion(1, 4, QStringLiteral("/home/teacher/扫描/月考英语/IMG_10.JPG"),
                                             QStringList{QStringLiteral("/home/teacher/扫描/月考英语/第二叠")}),
                      QStringLiteral("接着导入"), false);
        // The folder at the path of an import cut short is another one now:
        // that import cannot go on from it.
        shootQuestion(QStringLiteral("119-import-other-folder-question"),
                      otherFolderQuestion(1, QStringLiteral("/home/teacher/扫描/月考英语")),
                      QStringLiteral("作为新批次导入"), true);
        // What an earlier batch of the subject took is not known (its
        // import's record cannot be read): the folder is not imported.
        {
            pm::UnknownHeld unknown;
            unknown.batchNo = 1;
            unknown.folder = QStringLiteral("/home/teacher/扫描/月考英语");
            unknown.file = QStringLiteral("/home/teacher/阅卷工作区/1002_100201/1/import.jsonl");
            unknown.why = QStringLiteral("Permission denied");
            MyMessageBox refused(&window);
            refused.setWarning(unknownHeldRefusal({unknown}, QStringLiteral("/home/teacher/扫描/月考英语")), QString(),
                               {MyMessageBox::primaryButton(QStringLiteral("确定"), 0)});
            refused.execAsyn();
            pump(100);
            shoot(QStringLiteral("119-import-record-unknown"), &window);
            refused.done(0);
            pump(50);
        }
    }
    {   // The foot of a batch whose import a sheet it could not read stopped,
        // once the summary the stop of code 5 opened is closed.
        for (ScanComplete *summary : window.findChildren<ScanComplete *>())
            summary->reject();
        pump(50);
        pm::BatchRunEnd end;
        end.kind = pm::BatchRunEnd::Stopped;
        end.feederType = 1;
        end.notRead = 7;
        end.why = pm::BatchEngine::sourceUnreadableText(QStringLiteral("/home/teacher/扫描/月考英语/IMG_10.JPG"),
                                                       QStringLiteral("无法读取：No such file or directory"));
        result->runNote()->setText(ScanResultPage::runNoteText(end, 0));
        result->runNote()->show();
        pump(100);
        shoot(QStringLiteral("119-scan-result-import-stopped"), &window);
        // After a restart: a program killed, a sub-folder on a share not
        // mounted now.
        pm::BatchRunEnd killed;
        killed.kind = pm::BatchRunEnd::CutByKill;
        killed.feederType = 1;
        killed.notRead = 4;
        killed.foldersNotRead = QStringList{QStringLiteral("/home/teacher/扫描/月考英语/第二叠")};
        result->runNote()->setText(ScanResultPage::runNoteText(killed, 0));
        pump(100);
        shoot(QStringLiteral("119-scan-result-import-killed-folder-not-read"), &window);
        // The same import, with another folder at its path now.
        end.replacedFolder = QStringLiteral("/home/teacher/扫描/月考英语");
        result->runNote()->setText(ScanResultPage::runNoteText(end, 0));
        pump(100);
        shoot(QStringLiteral("119-scan-result-import-folder-replaced"), &window);
        result->runNote()->hide();
    }
    {   // The delete overlay.
        WaitingMaskWidget mask(&window);
        mask.startWait(QStringLiteral("删除中..."));
        shoot(QStringLiteral("120-delete-papers-wait"), &window);
        mask.endWait();
    }
    batch->stop();
    window.navigate(QStringLiteral("/korvane/scanpage/exhandlepage"));
    shoot(QStringLiteral("121-exception-page"), &window);
    window.navigate(QStringLiteral("/korvane/homepage"));
}
