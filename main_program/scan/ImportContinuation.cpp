#include "ImportContinuation.h"

#include "AsynWorker.h"
#include "MyMessageBox.h"
#include "ToastTip.h"

#include "batch/BatchEngine.h"
#include "batch/BatchRun.h"
#include "engine/ExamEngine.h"

QString continueImportQuestion(int batchNo, int imagesLeft, const QString &first, const QStringList &foldersLeft)
{
    QString left = imagesLeft > 0 ? QStringLiteral("还有%1张图像").arg(imagesLeft) : QString();
    // A folder that cannot be listed now: its images are not known.
    if (!foldersLeft.isEmpty())
        left += (left.isEmpty() ? QStringLiteral("还有") : QStringLiteral("以及")) +
                QStringLiteral("无法读取的文件夹“%1”中的图像（数目未知）").arg(foldersLeft.join(QStringLiteral("”、“")));
    left = left.isEmpty() ? QStringLiteral("还有图像没有导入") : left + QStringLiteral("没有导入");
    return QStringLiteral("该文件夹上次导入到第%1批次时没有完成，%2（从“%3”起）。\n"
                          "将在第%1批次中从这里接着导入，已经导入的图像不会重复导入。")
        .arg(batchNo)
        .arg(left, first);
}

ImportContinuation continueCutShortImport(QWidget *window, const QSharedPointer<pm::ExamEngine> &exam,
                                          const QString &folder)
{
    ImportContinuation out;
    if (!exam || folder.isEmpty())
        return out;
    // The batches' records and the exam database are read on a worker.
    const QString root = exam->rootDir();
    const QSharedPointer<pm::ExamDao> dao = exam->examDao();
    pm::FolderImport last;
    int imagesLeft = -1;
    QStringList foldersLeft;
    AsynWorker::runAndWait([&] {
        last = pm::lastImportOf(root, dao, folder);
        if (!last.record.isNull() && !last.record.done())
            imagesLeft = pm::imagesLeftOf(last.record, &foldersLeft);
    });
    if (last.record.isNull() || last.record.done())
        return out;
    const QSharedPointer<pm::BatchEngine> batch = exam->batch_engine(last.batchNo);
    if (!batch)
        return out;
    if (batch->isRunning()) {
        showToast(window, QStringLiteral("当前扫描正在运行"), 3000);
        out.cancelled = true;
        return out;
    }
    const int answer = MyMessageBox::question(
        window, continueImportQuestion(last.batchNo, imagesLeft, last.record.notTaken().value(0), foldersLeft), QString(),
        {MyMessageBox::secondaryButton(QStringLiteral("取消"), 0),
         MyMessageBox::primaryButton(QStringLiteral("接着导入"), 1)});
    if (answer != 1) {
        out.cancelled = true;
        return out;
    }
    out.batch = batch;
    return out;
}
