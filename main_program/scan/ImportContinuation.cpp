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

QString otherFolderQuestion(int batchNo, const QString &folder)
{
    return QStringLiteral("“%2”上次导入到第%1批次时没有完成，但这里现在已是另一个文件夹，不是那次导入的文件夹"
                          "（原文件夹已被移走或替换，或者链接已指向别处），第%1批次无法从这个文件夹接着导入。\n"
                          "请将原文件夹放回原处后再导入，即可在第%1批次中接着导入；如果它已无法找回，"
                          "可以将这个文件夹作为新批次导入，或者删除第%1批次后再重新导入。")
        .arg(batchNo)
        .arg(folder);
}

QString unknownHeldText(const pm::UnknownHeld &unknown)
{
    return QStringLiteral("第%1批次%2的%3“%4”无法读取（%5），无法知道该批次已经导入了哪些图像。")
        .arg(unknown.batchNo)
        .arg(unknown.folder.isEmpty() ? QString() : QStringLiteral("（导入自“%1”）").arg(unknown.folder),
             unknown.keptList ? QStringLiteral("待重新识别图像列表") : QStringLiteral("导入记录"), unknown.file,
             unknown.why);
}

QString unknownHeldRefusal(const QList<pm::UnknownHeld> &unknown, const QString &folder)
{
    QStringList told, batches;
    for (const pm::UnknownHeld &u : unknown) {
        told << unknownHeldText(u);
        batches << QStringLiteral("第%1批次").arg(u.batchNo);
    }
    batches.removeDuplicates();
    return told.join(QLatin1Char('\n'))
           + QStringLiteral("\n为免图像重复导入，“%1”这次没有导入。请将该文件恢复成原来可以读取的文件（从备份中放回，或让当前"
                            "用户有权读取）后再导入；如果它已无法恢复，可以删除%2后再重新导入该文件夹。")
                 .arg(folder, batches.join(QStringLiteral("、")));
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
        if (last.unknown.isEmpty() && !last.record.isNull() && !last.record.done())
            imagesLeft = pm::imagesLeftOf(last.record, &foldersLeft);
    });
    // What a batch whose record cannot be read holds is not known: a new
    // batch, or going on in one, could store its images again.
    if (!last.unknown.isEmpty()) {
        MyMessageBox::warning(window, unknownHeldRefusal(last.unknown, folder), QString(),
                              {MyMessageBox::primaryButton(QStringLiteral("确定"), 0)});
        out.cancelled = true;
        return out;
    }
    // An import begun at this path in a folder that is not the one there now
    // (moved away and another made in its place, a link that leads elsewhere
    // now), newer than any import of this folder, and cut short: it goes on
    // only in its own folder. This folder is imported as a new batch only
    // when the user says so. An import of this very folder cut short goes
    // on all the same (asked below): a new batch would store again what it
    // took.
    const bool ownLeft = !last.record.isNull() && !last.record.done();
    if (last.otherBatchNo > last.batchNo && !last.other.isNull() && !last.other.done() && !ownLeft) {
        const int answer = MyMessageBox::warning(
            window, otherFolderQuestion(last.otherBatchNo, folder), QString(),
            {MyMessageBox::secondaryButton(QStringLiteral("取消"), 0),
             MyMessageBox::primaryButton(QStringLiteral("作为新批次导入"), 1)});
        out.cancelled = answer != 1;
        return out;
    }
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
