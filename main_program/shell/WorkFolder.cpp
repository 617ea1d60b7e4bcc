/*
 * Picks a default work folder by free disk space, forms an account's workspace path below a root,
 * and opens, closes and reports on the current workspace. chooseDefaultWorkFolder makes a
 * candidate folder on each suitable volume and removes the losers while they are empty.
 * accountWorkspacePath returns an empty path for an unusable login id, which openWorkspace turns
 * into false. No workspace state is kept here: the functions ask the shared pm::EnginePublic
 * instance each time.
 */
#include "WorkFolder.h"

#include "DQGlobalVariableMgr.h"
#include "MyMessageBox.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "os/StorageProbe.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {

// Removes a folder made in this run, only while it is still empty.
void removeIfEmpty(const QString &path)
{
    QDir dir(path);
    if (!dir.exists())
        return;
    if (!dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        qWarning().noquote() << QStringLiteral("工作文件夹候选不为空，保留: %1").arg(path);
        return;
    }
    // rmdir fails on a folder that is not empty, so a file added after the check above is not
    // lost.
    QDir parent(QFileInfo(path).absolutePath());
    parent.rmdir(QFileInfo(path).fileName());
}

// The first free name on a volume, created; empty when all names exist or the
// creation failed.
QString makeCandidate(const QString &volumePath)
{
    const QString base = QDir::toNativeSeparators(QDir(volumePath).absolutePath());
    const QString stem = (base.endsWith(QDir::separator()) ? base : base + QDir::separator())
                         + defaultWorkFolderName();
    // Tries olvanedata, olvanedata1, olvanedata2 and so on. A name already taken is skipped even
    // when that folder is empty, so that removeIfEmpty is later given a folder from this run and
    // not one that was there before.
    for (int i = 0; i < kWorkFolderNameTries; ++i) {
        const QString name = i == 0 ? stem : stem + QString::number(i);
        if (QFileInfo::exists(name))
            continue;
        if (!QDir().mkpath(name))
            return QString();
        return name;
    }
    return QString();
}

} // namespace

QString defaultWorkFolderName() { return QStringLiteral("olvanedata"); }

QString chooseDefaultWorkFolder(const platform::StorageProbe &probe)
{
    QString best;
    quint64 bestFree = 0;
    for (const platform::StorageVolume &volume : probe.volumes()) {
        // A fixed volume whose bus is unknown is still accepted.
        if (!volume.fixed || (volume.busKnown && volume.usb))
            continue;
        const QString candidate = makeCandidate(volume.path);
        if (candidate.isEmpty())
            continue;
        quint64 free = 0;
        // Only strictly more space wins. With 50, 200 and 100 GB free, the second folder replaces
        // the first, which is removed, and the third is removed at once. On a tie the earlier
        // volume stays, and a volume with 0 bytes free is not chosen.
        if (!probe.bytesAvailable(candidate, free) || free <= bestFree) {
            removeIfEmpty(candidate);
            continue;
        }
        bestFree = free;
        if (!best.isEmpty())
            removeIfEmpty(best);
        best = candidate;
    }
    return best.isEmpty() ? QString() : QDir::cleanPath(best);
}

// The name must be a single path component: with a separator or ".." in it, root plus name could
// lead outside root or into a deeper folder.
bool isPlainFolderName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QString signedInLoginId()
{
    QString id;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(id);
    return id;
}

QString accountWorkspacePath(const QString &root, const QString &loginId)
{
    if (!isPlainFolderName(loginId)) {
        qWarning().noquote() << QStringLiteral("登录账号不能作为文件夹名称，未打开工作区: \"%1\"").arg(loginId);
        return QString();
    }
    return root + QDir::separator() + loginId;
}

bool openWorkspace(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    // The facade makes the engine, relays its notices and tells every page
    // that the workspace changed; a folder it cannot use is logged there.
    return pm::EnginePublic::curInstance()->setWorkspace(folder);
}

QString workspaceInUseText()
{
    // The workspace the last choice could not open (the one in use stays).
    const QSharedPointer<pm::EnginePublic> facade = pm::EnginePublic::curInstance();
    if (!facade->isHeldElsewhere())
        return QString();
    return workspaceInUseText(facade->refusedWorkspace(), facade->heldElsewhereBy());
}

QString workspaceInUseText(const QString &workspace, const pm::WorkspaceHolder &holder)
{
    return QStringLiteral("工作区 %1 正被另一个程序使用：%2。同一个工作区一次只能由一个程序使用，请在该程序结束后再打开。")
        .arg(QDir::toNativeSeparators(workspace), holder.describeForUser());
}

bool workspaceOnFullDisk() { return pm::EnginePublic::curInstance()->isRefusedForFullDisk(); }

QString workspaceOnFullDiskText(const QString &workspace, const QString &advice)
{
    return QStringLiteral("磁盘空间已满，无法打开工作区：%1。").arg(QDir::toNativeSeparators(workspace)) + advice;
}

void showWorkspaceInUse(QWidget *window, const QString &text)
{
    auto *box = new MyMessageBox(window);
    box->setObjectName(QStringLiteral("workspaceInUseBox"));
    box->setWarning(text, QString(), {MyMessageBox::primaryButton(QStringLiteral("确定"), QMessageBox::Ok)});
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Nothing here keeps a pointer to the box, so it must delete itself, whether it is closed or
    // finishes.
    QObject::connect(box, &MaskDialog::finished, box, &QObject::deleteLater);
    box->execAsyn();
}

QSharedPointer<pm::Engine> currentWorkspaceEngine() { return pm::EnginePublic::curInstance()->engine(); }

void closeWorkspace()
{
    // Without an engine there is nothing to close. The local pointer keeps the engine alive while
    // release runs.
    if (const QSharedPointer<pm::Engine> engine = pm::EnginePublic::curInstance()->engine())
        engine->release();
}
