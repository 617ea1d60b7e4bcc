#include "batch/BatchRun.h"

#include "batch/BatchEngine.h"
#include "batch/BatchWorker.h"
#include "batch/FolderFeeder.h"
#include "batch/FolderTree.h"
#include "batch/ImageIntake.h"
#include "batch/ImportRecord.h"
#include "os/ImageFiles.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "os/WholeFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>

namespace pm {

namespace {

const char kRunFile[] = "run.json";
const char kSourcesFile[] = "sources.tsv";
// Far beyond the record of any batch (a line is a few hundred bytes).
constexpr qint64 kMostSourceBytes = 256LL * 1024 * 1024;

QString stateName(BatchRunRecord::State state)
{
    switch (state) {
    case BatchRunRecord::Running:
        return QStringLiteral("running");
    case BatchRunRecord::Ended:
        return QStringLiteral("ended");
    case BatchRunRecord::Quit:
        return QStringLiteral("quit");
    case BatchRunRecord::None:
        break;
    }
    return QString();
}

BatchRunRecord::State stateOf(const QString &name)
{
    if (name == QLatin1String("running"))
        return BatchRunRecord::Running;
    if (name == QLatin1String("ended"))
        return BatchRunRecord::Ended;
    if (name == QLatin1String("quit"))
        return BatchRunRecord::Quit;
    return BatchRunRecord::None;
}

// The images a run numbered above `above` took in: stored as surfaces (an
// image stored as several counts once) or kept for a re-run. -1 when the
// database cannot tell.
int imagesTakenIn(const QString &batchDir, int batchNo, int above, const QSharedPointer<ExamDao> &dao)
{
    if (!dao || batchNo < 1)
        return -1;
    QStringList paths;
    {
        PM_DB_HELPER(helper, dao);
        if (!dao->findLocalPathsByBatch(helper.database(), batchNo, paths))
            return -1;
    }
    const BatchEngine::Kept kept = BatchEngine::keptImagesOf(batchDir, batchNo, dao);
    if (kept.isUnknown())
        return -1;
    paths += kept.images;
    QSet<QString> taken;
    for (const QString &path : qAsConst(paths))
        if (FolderFeeder::copyNumber(path) > above)
            taken.insert(QFileInfo(path).fileName());
    return taken.size();
}

} // namespace

bool writeBatchRun(const QString &batchDir, const BatchRunRecord &record)
{
    if (batchDir.isEmpty() || !QFileInfo(batchDir).isDir())
        return false;
    QJsonObject o{{QStringLiteral("state"), stateName(record.state)}, {QStringLiteral("feeder"), record.feederType}};
    if (!record.sourceFolder.isEmpty())
        o.insert(QStringLiteral("folder"), record.sourceFolder);
    if (record.numberedAbove > 0)
        o.insert(QStringLiteral("numberedAbove"), record.numberedAbove);
    if (record.images >= 0)
        o.insert(QStringLiteral("images"), record.images);
    if (record.fedWhole >= 0)
        o.insert(QStringLiteral("fedWhole"), record.fedWhole == 1);
    // Whole or not at all: a record cut short (a full disk) would read as none.
    const QString path = QDir(batchDir).filePath(QLatin1String(kRunFile));
    QString why;
    if (!platform::writeWholeFile(path, QJsonDocument(o).toJson(QJsonDocument::Compact), &why)) {
        qWarning().noquote() << QStringLiteral("批次运行记录无法写入: %1 (%2)").arg(path, why);
        return false;
    }
    return true;
}

BatchRunRecord readBatchRun(const QString &batchDir)
{
    BatchRunRecord record;
    QByteArray bytes;
    if (batchDir.isEmpty()
        || !platform::readPlainFile(QDir(batchDir).filePath(QLatin1String(kRunFile)), 64 * 1024, &bytes))
        return record;
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    record.state = stateOf(o.value(QStringLiteral("state")).toString());
    record.feederType = o.value(QStringLiteral("feeder")).toInt();
    record.sourceFolder = o.value(QStringLiteral("folder")).toString();
    record.numberedAbove = std::max(0, o.value(QStringLiteral("numberedAbove")).toInt());
    record.images = std::max(-1, o.value(QStringLiteral("images")).toInt(-1));
    const QJsonValue whole = o.value(QStringLiteral("fedWhole"));
    record.fedWhole = whole.isBool() ? int(whole.toBool()) : -1;
    return record;
}

QString imageSourcesFile(const QString &batchDir) { return QDir(batchDir).filePath(QLatin1String(kSourcesFile)); }

bool recordImageSource(const QString &batchDir, const QString &copyName, const FeedSource &source, QString *why)
{
    if (batchDir.isEmpty() || copyName.isEmpty() || !source.isKnown()) {
        if (why)
            *why = QStringLiteral("nothing is known of its source");
        return false;
    }
    const QByteArray line = copyName.toUtf8().toPercentEncoding() + '\t' + source.sha256.toHex() + '\t'
                            + QByteArray::number(source.page) + '\t' + source.name.toUtf8().toPercentEncoding() + '\n';
    QFile file(imageSourcesFile(batchDir));
    // Only a plain file is written: a pipe in its place would hold the
    // batch until something reads it.
    if (QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isFile()) {
        if (why)
            *why = QStringLiteral("it is no file of the batch's record");
        return false;
    }
    // A line a lost write left unfinished ends before this one begins.
    QByteArray out = line;
    if (file.open(QIODevice::ReadOnly)) {
        if (file.size() > 0 && file.seek(file.size() - 1) && file.read(1) != "\n")
            out.prepend('\n');
        file.close();
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) || file.write(out) != out.size()) {
        const QString reason = file.errorString();
        qWarning().noquote() << QStringLiteral("the source of %1 cannot be recorded in %2 (%3)")
                                    .arg(copyName, file.fileName(), reason);
        if (why)
            *why = reason;
        return false;
    }
    return true;
}

QHash<QString, FeedSource> readImageSources(const QString &batchDir, QStringList *problems)
{
    QHash<QString, FeedSource> sources;
    if (batchDir.isEmpty())
        return sources;
    // A line for each image: anything beyond any batch's record (a device,
    // a pipe) is no record of ours, and is not read.
    QByteArray bytes;
    QString why;
    if (!platform::readPlainFile(imageSourcesFile(batchDir), kMostSourceBytes, &bytes, &why)) {
        if (problems)
            *problems << QStringLiteral("it cannot be read (%1)").arg(why);
        return sources;
    }
    const QList<QByteArray> lines = bytes.split('\n');
    const auto note = [problems](int line, const QString &what) {
        if (problems)
            *problems << QStringLiteral("line %1 %2").arg(line).arg(what);
    };
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        const QList<QByteArray> fields = lines.at(i).split('\t');
        if (fields.size() != 4) {
            note(i + 1, fields.size() == 1  ? QStringLiteral("is no line of the record")
                        : fields.size() < 4 ? QStringLiteral("is cut short")
                                            : QStringLiteral("has too many fields"));
            continue;
        }
        bool pageOk = false;
        const int page = fields.at(2).toInt(&pageOk);
        const QByteArray sha256 = QByteArray::fromHex(fields.at(1));
        const QString copy = QString::fromUtf8(QByteArray::fromPercentEncoding(fields.at(0)));
        if (copy.isEmpty()) {
            note(i + 1, QStringLiteral("names no copy"));
            continue;
        }
        if (sha256.size() != 32 || fields.at(1).size() != 64) {
            note(i + 1, QStringLiteral("(%1) has no SHA-256").arg(copy));
            continue;
        }
        if (!pageOk || page < -1) {
            note(i + 1, QStringLiteral("(%1) has no page number").arg(copy));
            continue;
        }
        // A name given again (by an earlier version, once the copy first
        // named so was gone) is the copy its last line took in.
        sources.insert(copy, FeedSource{QString::fromUtf8(QByteArray::fromPercentEncoding(fields.at(3))), page, sha256});
    }
    // The last piece is what follows the last line end: a line cut short.
    if (!lines.last().isEmpty())
        note(lines.size(), QStringLiteral("is cut short"));
    return sources;
}

void beginBatchRun(BatchEngine &batch)
{
    BatchRunRecord record;
    record.state = BatchRunRecord::Running;
    const QSharedPointer<IFeeder> feeder = batch.feeder();
    record.feederType = feeder ? feeder->type() : 0;
    if (auto *folder = qobject_cast<FolderFeeder *>(feeder.data()))
        record.sourceFolder = QDir(folder->sourceDir()).absolutePath();
    record.numberedAbove = BatchWorker::highestNumberedFile(batch.fullDir());
    writeBatchRun(batch.fullDir(), record);
}

bool endBatchRun(BatchEngine &batch)
{
    // A batch folder that is no folder now (moved away, a file in its place)
    // keeps no record that could be read: its end is written once it is back.
    if (!batch.fullDir().isEmpty() && !QFileInfo(batch.fullDir()).isDir())
        return false;
    BatchRunRecord record = readBatchRun(batch.fullDir());
    if (record.state == BatchRunRecord::Quit || record.state == BatchRunRecord::None)
        return true;
    record.state = BatchRunRecord::Ended;
    const auto *folder = qobject_cast<const FolderFeeder *>(batch.runFeeder().data());
    record.fedWhole = folder ? int(folder->wentThroughAll()) : -1;
    return writeBatchRun(batch.fullDir(), record);
}

void markBatchRunQuit(BatchEngine &batch)
{
    BatchRunRecord record = readBatchRun(batch.fullDir());
    if (record.state != BatchRunRecord::Running)
        return;
    record.state = BatchRunRecord::Quit;
    writeBatchRun(batch.fullDir(), record);
}

QSet<int> batchesKeepingImages(const QString &root, const QSharedPointer<ExamDao> &dao)
{
    QSet<int> keeping;
    if (!dao)
        return keeping;
    QList<QPair<int, QString>> batches;
    {
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        if (!q.exec(QStringLiteral("select batch_id, batch_workspace from batch where batch_status<>4")))
            return keeping;
        while (q.next())
            batches.append({q.value(0).toInt(), q.value(1).toString()});
    }
    for (const auto &batch : qAsConst(batches)) {
        const QString folder = batch.second.isEmpty() ? root : root + QDir::separator() + batch.second;
        // One whose list cannot be read may keep images too: it stays listed.
        const BatchEngine::Kept kept = BatchEngine::keptImagesOf(folder, batch.first, dao);
        if (!kept.images.isEmpty() || kept.isUnknown())
            keeping.insert(batch.first);
    }
    return keeping;
}

QSet<QString> copiesHeld(const QString &batchDir, int batchNo, const QSharedPointer<ExamDao> &dao, bool *known,
                         QString *unknownKept)
{
    *known = false;
    QSet<QString> held;
    if (!dao || batchNo < 1)
        return held;
    QStringList paths;
    {
        PM_DB_HELPER(helper, dao);
        if (!dao->findLocalPathsByBatch(helper.database(), batchNo, paths))
            return held;
    }
    // A kept list that cannot be read leaves the copies it keeps unknown.
    const BatchEngine::Kept kept = BatchEngine::keptImagesOf(batchDir, batchNo, dao);
    if (kept.isUnknown()) {
        if (unknownKept)
            *unknownKept = kept.unknown;
        return QSet<QString>();
    }
    paths += kept.images;
    for (const QString &path : qAsConst(paths))
        held.insert(QFileInfo(path).fileName());
    *known = true;
    return held;
}

ImportRecord judgedImport(const QString &batchDir, int batchNo, const QSharedPointer<ExamDao> &dao, QString *problem)
{
    ImportRecord record = ImportRecord::read(batchDir, problem);
    if (record.isNull())
        return record;
    bool known = false;
    QString keptUnknown;
    const QSet<QString> held = dao ? copiesHeld(batchDir, batchNo, dao, &known, &keptUnknown) : QSet<QString>();
    // What the batch keeps is part of what it holds: not known, nor is
    // what its import took.
    if (!keptUnknown.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("its list of kept images cannot be read (%1)").arg(keptUnknown);
        return ImportRecord::unknownAt(BatchEngine::keptListIn(batchDir), keptUnknown);
    }
    record.judge(known ? &held : nullptr, readImageSources(batchDir));
    return record;
}

UnknownHeld unknownHeldOf(int batchNo, const QString &batchDir, const ImportRecord &record)
{
    UnknownHeld unknown;
    unknown.batchNo = batchNo;
    unknown.file = record.unknownFile();
    unknown.why = record.unknownWhy();
    unknown.keptList = record.unknownFile() == BatchEngine::keptListIn(batchDir);
    const BatchRunRecord run = readBatchRun(batchDir);
    if (run.feederType == 1)
        unknown.folder = run.sourceFolder;
    return unknown;
}

namespace {

// The exam's batches not deleted, each with its folder under the workspace,
// by batch number (oldest first, or newest first); listed says whether the
// database could be read.
QList<QPair<int, QString>> batchesNotDeleted(const QSharedPointer<ExamDao> &dao, bool oldestFirst, bool *listed)
{
    QList<QPair<int, QString>> batches;
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    *listed = q.exec(QStringLiteral("select batch_id, batch_workspace from batch where batch_status<>4 "
                                    "order by batch_id %1")
                         .arg(oldestFirst ? QStringLiteral("asc") : QStringLiteral("desc")));
    while (*listed && q.next())
        batches.append({q.value(0).toInt(), q.value(1).toString()});
    return batches;
}

} // namespace

FolderImport lastImportOf(const QString &root, const QSharedPointer<ExamDao> &dao, const QString &folder)
{
    FolderImport last;
    if (!dao)
        return last;
    bool listed = false;
    const QList<QPair<int, QString>> batches = batchesNotDeleted(dao, false, &listed);
    if (!listed)
        return last;
    for (const auto &b : batches) {
        const QString dir = b.second.isEmpty() ? root : QDir(root).filePath(b.second);
        const ImportRecord record = ImportRecord::read(dir);
        // A record that cannot be read may be one of this folder, cut
        // short or not: what its batch holds is not known.
        if (record.isUnknown()) {
            last.unknown << unknownHeldOf(b.first, dir, record);
            continue;
        }
        if (record.isNull() || last.batchNo > 0)
            continue;
        // The folder by what it is; one that cannot be read now (archived,
        // a share not mounted) by the path its import was begun at.
        const ImportRecord::Sameness same = record.sameAs(folder);
        if (same == ImportRecord::Same || (same == ImportRecord::Unknown && record.madeAt(folder))) {
            const ImportRecord judged = judgedImport(dir, b.first, dao);
            if (judged.isUnknown()) {
                last.unknown << unknownHeldOf(b.first, dir, judged);
                continue;
            }
            last.batchNo = b.first;
            last.batchDir = dir;
            last.record = judged;
            continue;
        }
        if (same == ImportRecord::Other && record.madeAt(folder) && last.otherBatchNo == 0) {
            last.otherBatchNo = b.first;
            last.otherBatchDir = dir;
            last.other = judgedImport(dir, b.first, dao);
        }
    }
    return last;
}

FolderHeld heldOfFolder(const QString &root, const QSharedPointer<ExamDao> &dao, const QString &folder)
{
    FolderHeld held;
    if (!dao)
        return held;
    bool listed = false;
    const QList<QPair<int, QString>> batches = batchesNotDeleted(dao, true, &listed);
    if (!listed)
        return held;
    for (const auto &b : batches) {
        const QString dir = b.second.isEmpty() ? root : QDir(root).filePath(b.second);
        const ImportRecord plain = ImportRecord::read(dir);
        // A record that cannot be read may be one of this folder: what its
        // batch holds is not known.
        if (plain.isUnknown()) {
            held.unknown << unknownHeldOf(b.first, dir, plain);
            continue;
        }
        if (plain.isNull()) {
            // A batch without an import record (an earlier version's, a
            // scanner's) holds what it stored and the images it keeps: a
            // list of them that cannot be read leaves that unknown.
            const BatchEngine::Kept kept = BatchEngine::keptImagesOf(dir, b.first, nullptr);
            if (kept.isUnknown()) {
                held.unknown << unknownHeldOf(b.first, dir,
                                              ImportRecord::unknownAt(BatchEngine::keptListIn(dir), kept.unknown));
                continue;
            }
            held.unrecorded << b.first;
            continue;
        }
        const ImportRecord::Sameness same = plain.sameAs(folder);
        if (same != ImportRecord::Same && !(same == ImportRecord::Unknown && plain.madeAt(folder)))
            continue;
        const ImportRecord record = judgedImport(dir, b.first, dao);
        if (record.isUnknown()) {
            held.unknown << unknownHeldOf(b.first, dir, record);
            continue;
        }
        QStringList problems;
        const QHash<QString, FeedSource> sources = readImageSources(dir, &problems);
        if (!problems.isEmpty())
            held.sourceProblems.insert(imageSourcesFile(dir), problems);
        for (const ImportRecord::Entry &e : record.entries())
            for (auto it = e.outcomes.cbegin(); it != e.outcomes.cend(); ++it) {
                if (it.value().fate == ImportRecord::Passed) {
                    held.passed << PassedImage{record.relOf(e), it.key(), it.value().text, e.bytes};
                    continue;
                }
                if (it.value().fate != ImportRecord::Taken)
                    continue;
                TakenImage image;
                image.batchNo = b.first;
                image.rel = record.relOf(e);
                image.page = it.key();
                image.bytes = e.bytes;
                const auto source = sources.constFind(it.value().text);
                if (source != sources.cend() && source->page == it.key())
                    image.key = source->sha256;
                else if (it.key() < 0 && e.bytes.known())
                    image.key = e.bytes.sha256;
                held.taken << image;
            }
    }
    return held;
}

int imagesLeftOf(const ImportRecord &record, QStringList *unknownFolders)
{
    const platform::ImageLimits limits = platform::imageLimits();
    int images = 0;
    for (const ImportRecord::Step &step : record.order()) {
        if (record.stepDone(step))
            continue;
        if (step.folder >= 0) {
            const ImportRecord::Folder &folder = record.folders().at(step.folder);
            const QString path = QDir(record.folder()).filePath(QFile::decodeName(folder.rel));
            if (QFileInfo(path).isDir())
                images += FolderFeeder::imageCountUnder(path, QString(), unknownFolders);
            else if (unknownFolders)
                *unknownFolders << record.shownOfFolder(folder);
            continue;
        }
        const ImportRecord::Entry &e = record.entry(step.entry);
        platform::ImageHeader header;
        const QString path = QDir(record.folder()).filePath(QFile::decodeName(record.relOf(e)));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Not there now, or not readable: one image, as far as is known.
            ++images;
            continue;
        }
        file.close();
        if (!platform::imageFileRefusal(path, &header).isEmpty())
            continue;
        if (!takenPageByPage(header)) {
            ++images;
            continue;
        }
        for (int page = 0; page < header.pages.size(); ++page)
            if (!e.has(page) && platform::pageRefusal(header.pages.at(page), limits).isEmpty())
                ++images;
    }
    return images;
}

BatchRunHere batchRunHere(BatchEngine &batch)
{
    BatchRunHere here;
    here.ran = !batch.runFeeder().isNull();
    if (here.ran)
        here.stoppedBy = batch.runStoppedBy();
    return here;
}

BatchRunEnd batchRunEnd(BatchEngine &batch)
{
    if (batch.isRunning())
        return BatchRunEnd();
    return batchRunEnd(batch.fullDir(), batch.batchNo(), batch.examDao(), batchRunHere(batch));
}

BatchRunEnd batchRunEnd(const QString &batchDir, int batchNo, const QSharedPointer<ExamDao> &dao,
                        const BatchRunHere &here)
{
    BatchRunEnd end;
    const BatchRunRecord record = readBatchRun(batchDir);
    // The import's record, judged by what the batch holds: what the batch
    // took in but never stored is not taken. A run whose run record the
    // disk did not take is known by the import's record all the same.
    const bool folderRun = record.feederType == 1 || record.state == BatchRunRecord::None;
    const ImportRecord import = folderRun ? judgedImport(batchDir, batchNo, dao) : ImportRecord();
    end.feederType = record.feederType == 0 && (!import.isNull() || import.isUnknown()) ? 1 : record.feederType;
    if (import.isUnknown()) {
        // Neither what the import took nor what is left can be told: the
        // end is the run's as its record says, and the record is named.
        end.unknown = unknownHeldOf(batchNo, batchDir, import);
        if (here.ran && !here.stoppedBy.isEmpty()) {
            end.kind = BatchRunEnd::Stopped;
            end.why = here.stoppedBy;
        } else if (!here.ran && record.state == BatchRunRecord::Quit) {
            end.kind = BatchRunEnd::CutByQuit;
        } else if (!here.ran && record.state == BatchRunRecord::Running) {
            end.kind = BatchRunEnd::CutByKill;
        }
        return end;
    }
    const bool importLeft = !import.isNull() && !import.done();
    if (here.ran) {
        // This process ran it: its end is known, whatever the folder's
        // record could still be written.
        if (!here.stoppedBy.isEmpty()) {
            end.kind = BatchRunEnd::Stopped;
            end.why = here.stoppedBy;
        } else if (importLeft) {
            end.kind = BatchRunEnd::Stopped;
        } else {
            return end;
        }
    } else if (importLeft && !import.stoppedBy().isEmpty()) {
        // What stopped the import's last feed, as its record keeps it: the
        // cause, whatever the run record could still be written then (a
        // full disk leaves it "running").
        end.kind = BatchRunEnd::Stopped;
        end.why = import.stoppedBy();
    } else if (record.state == BatchRunRecord::Quit) {
        end.kind = BatchRunEnd::CutByQuit;
    } else if (record.state == BatchRunRecord::Running) {
        end.kind = BatchRunEnd::CutByKill; // never ended: the program died during the run
    } else if (importLeft) {
        end.kind = BatchRunEnd::Stopped;
        end.why = import.stoppedBy();
    } else {
        return end;
    }
    if (!import.isNull() && importLeft && import.sameAs(import.folder()) == ImportRecord::Other) {
        // Another folder at the import's path: what is left is what the
        // record lists, none of it to be read from the folder there now.
        end.replacedFolder = import.folder();
        end.notRead = import.notTakenCount();
        for (const ImportRecord::Step &step : import.order())
            if (step.folder >= 0 && !import.stepDone(step))
                end.foldersNotRead << import.shownOfFolder(import.folders().at(step.folder));
        return end;
    }
    if (!import.isNull()) {
        // What the import set out to take and has not taken.
        end.notRead = imagesLeftOf(import, &end.foldersNotRead);
        return end;
    }
    const int taken = imagesTakenIn(batchDir, batchNo, record.numberedAbove, dao);
    if (taken < 0)
        return end;
    if (record.feederType == 1 && record.images >= 0) {
        // A run given only a part of its folder: what it was given counts.
        end.notRead = std::max(0, record.images - taken);
    } else if (record.feederType == 1 && !record.sourceFolder.isEmpty() && QFileInfo(record.sourceFolder).isDir()) {
        const int images = FolderFeeder::imageCountUnder(record.sourceFolder, batchDir);
        end.notRead = std::max(0, images - taken);
    } else if (record.feederType != 1) {
        // The pages that arrived are numbered on from the earlier runs'.
        const int arrived = BatchWorker::highestNumberedFile(batchDir) - record.numberedAbove;
        end.notRead = std::max(0, arrived - taken);
    }
    return end;
}

} // namespace pm
