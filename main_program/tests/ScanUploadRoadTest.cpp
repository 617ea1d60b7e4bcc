// The upload road of the scan section: submitting a batch on the result page
// opens the upload dialog on that exam, and the submitted papers' task runs
// from "未开始" through "上传中" to "已完成" while the stand-in stores the
// page images and the results.

#include "ScanPagesTestSupport.h"

#include "ScanPage.h"
#include "ScanResultPage.h"
#include "UploadModel.h"
#include "UploadProgressDlg.h"

#include "GuiFixture.h"
#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace {

using tallmark::test::waitUntil;

class ScanUploadRoad : public ScanPagesFixture
{
};

TEST_F(ScanUploadRoad, SubmitOpensTheUploadDialogAndTheTaskRunsToItsEnd)
{
    // Three recognised, not yet submitted papers of two pages in batch 1.
    const QSharedPointer<pm::ExamDao> dao = addExam(QStringLiteral("E1"), QStringLiteral("S1"));
    {
        PM_DB_HELPER(helper, dao);
        ASSERT_TRUE(dao->insertBatch(helper.database(), 1, 3, 0, 0, QStringLiteral("E1/S1/b1")));
    }
    addCommit(dao, QStringLiteral("E1"), QStringLiteral("S1"), 1, 0, 1, 3);
    examExec(dao, QStringLiteral("update student_surface set commit_id=null, surface_num=surface_id % 10, "
                                 "surface_status=%1 + (surface_id % 10 = 1) * %2")
                      .arg(0x1)
                      .arg(0x200));
    const QSharedPointer<pm::ExamEngine> exam = pm::EnginePublic::curInstance()->examEngine(QStringLiteral("E1_S1"));
    ASSERT_TRUE(exam);
    const QSharedPointer<pm::BatchEngine> batch = exam->batch_engine(1);
    ASSERT_TRUE(batch);

    ScanPage section(&window);
    section.resize(window.size());
    section.show();
    ScanResultPage *result = section.resultPage();
    result->showBatch(batch);
    auto *submit = result->findChild<QPushButton *>(QStringLiteral("btnTijiao"));
    ASSERT_TRUE(waitUntil([&] { return submit->isEnabled(); })) << "three normal papers to submit";

    // The uploader takes its time with every object, so the running state
    // shows even to a GUI thread that gets little of a loaded machine.
    qputenv("FERRANDEL_FAKE_MODE", "hang:1500");
    const QString task = QStringLiteral("E1_S1_");
    QStringList states;
    QString selected;
    bool finished = false;
    bool kicked = false;
    korvanetest::whenShown<UploadProgressDlg>(&window, [&](UploadProgressDlg *dlg) {
        selected = dlg->subjectBox()->currentText();
        UploadModel *m = dlg->uploadModel();
        auto stateNow = [&] {
            for (int r = 0; r < m->rowCount(); ++r)
                if (m->index(r, 0).data(Qt::EditRole).toString().startsWith(task))
                    return UploadStatusItemDelegate::stateText(m->index(r, 9).data().toInt());
            return QString();
        };
        finished = waitUntil(
            [&] {
                const QString now = stateNow();
                if (!now.isEmpty() && (states.isEmpty() || states.last() != now))
                    states << now;
                // The task is listed, not started: the worker takes it now
                // rather than at its next round.
                if (now == QStringLiteral("未开始") && !kicked) {
                    kicked = true;
                    QMetaObject::invokeMethod(manager()->worker(), "startNextTask", Qt::QueuedConnection);
                }
                return now == QStringLiteral("已完成");
            },
            60000);
        dlg->reject();
    });
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished || (!states.isEmpty() && !section.uploadDialogOpen()); }, 90000))
        << states.join(QLatin1Char(',')).toStdString();
    qunsetenv("FERRANDEL_FAKE_MODE");
    EXPECT_TRUE(finished) << states.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(selected, QStringLiteral("数学")) << "the dialog opens on the submitted exam";
    ASSERT_GE(states.size(), 2);
    EXPECT_EQ(states.mid(states.size() - 2), QStringList({QStringLiteral("上传中"), QStringLiteral("已完成")}));
    EXPECT_TRUE(states.first() == QStringLiteral("未开始") || states.first() == QStringLiteral("上传中"))
        << states.join(QLatin1Char(',')).toStdString();
    // What the stand-in recorded: each paper's result once, and its page images.
    for (const char *key : {"N1", "N2", "N3"})
        EXPECT_EQ(results->acceptedCount(QLatin1String(key)), 1) << key;
    for (int p = 1; p <= 3; ++p)
        for (int page = 1; page <= 2; ++page) {
            const int surface = p * 10 + page;
            EXPECT_EQ(storedObject(QStringLiteral("exam/E1/S1/b1/%1.png").arg(surface, 6, 10, QLatin1Char('0'))),
                      QByteArray("page ") + QByteArray::number(surface))
                << "page image of surface " << surface;
        }
}

} // namespace
