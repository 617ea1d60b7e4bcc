#include "batch/FolderFeeder.h"

#include "batch/BatchRun.h"
#include "batch/FolderTree.h"
#include "batch/ImageIntake.h"
#include "batch/ImportRecord.h"
#include "os/FileNameOrder.h"
#include "os/FolderNames.h"
#include "os/ImageFiles.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QRunnable>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <mutex>

namespace pm {

namespace {

const QString kCopyEnding = QStringLiteral(".norvel.png");

// Opens a source file and reads its header: the reason it is not taken in
// (a sentence for the user), or empty. opened says whether it could be
// opened at all.
QString examine(const QString &source, QFile &in, platform::ImageHeader *header, bool *opened = nullptr)
{
    QString why;
    const bool open = openRegularFile(source, in, &why);
    if (opened)
        *opened = open;
    if (!open)
        return why;
    const platform::ImageLimits limits = platform::imageLimits();
    const qint64 size = in.size();
    if (size > 0 && size <= limits.maxFileBytes)
        *header = platform::readImageHeader(in);
    return platform::fileRefusal(*header, size, limits);
}

// Removes from a batch folder whose import keeps its record the copies of
// images the batch holds nothing of: neither stored nor kept (held) nor
// deleted on purpose since (the record's gone copies), and pages a feed
// was writing when it ended.
void removeCopiesNotHeld(const QString &workDir, const QSet<QString> &held, const ImportRecord &record)
{
    static const QRegularExpression copy(QStringLiteral("^\\d+\\..*\\.norvel\\.png$"));
    static const QRegularExpression page(QStringLiteral("^\\.page-[0-9a-f]{32}\\.png$"));
    const QStringList names = QDir(workDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const bool orphan = page.match(name).hasMatch()
                            || (copy.match(name).hasMatch() && !held.contains(name) && !record.isGone(name));
        if (orphan && !QFile::remove(QDir(workDir).filePath(name)))
            qWarning().noquote() << QStringLiteral("FolderFeeder: %1 that no run took in cannot be removed")
                                        .arg(QDir(workDir).filePath(name));
    }
}

} // namespace

// One page of a TIFF being written as an image of its own, on the feeder's
// page thread; the feeder takes the result at a later tick.
struct FolderFeeder::PageJob
{
    QString source;
    int page = 0; // of a TIFF; -1: the whole file, decoded on intake (decodedOnIntake)
    qint64 pixels = 0;
    QString temp; // written here, in the work folder, then renamed
    // What the page is known by (tiffPageKey), or the whole file by the
    // SHA-256 of its bytes, once written.
    QByteArray pageKey;
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    QString error;
    bool writeFailed = false; // read, but the work folder did not take it
    // The page's data is read through its codec first, and a page whose
    // codec meets damaged data is not written (damaged, with error).
    bool checkData = false;
    bool damaged = false;

    void run()
    {
        QString why;
        bool cannotWrite = false;
        QByteArray key;
        const QString damage = checkData && page >= 0 ? tiffPageDamage(source, page) : QString();
        const bool ok = !damage.isEmpty() ? false
                        : page < 0        ? writeDecodedImage(source, pixels, temp, &why, &cannotWrite, &key)
                                          : writeTiffPage(source, page, pixels, temp, &why, &cannotWrite, &key);
        std::lock_guard<std::mutex> lock(mutex);
        pageKey = key;
        done = true;
        damaged = !damage.isEmpty();
        if (damaged)
            error = damage;
        else if (!ok) {
            error = why;
            writeFailed = cannotWrite;
        }
        if (abandoned)
            QFile::remove(temp);
    }
    bool isDone()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
    // The feeder no longer wants the page: its file goes once written.
    void abandon()
    {
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = true;
        if (done)
            QFile::remove(temp);
    }
};

// A look at the tree once the feed has met every entry of its record, on
// the feeder's page thread: the tree listed again, what the record does not
// list read whole (to know whether it is whole yet, and to pin its entry to
// its bytes), and each TIFF the import took whole that grew since, read for
// the pages appended to it.
struct FolderFeeder::LookJob
{
    QString root;
    QString work;
    ImportRecord record; // a copy, as the feed's was when the look began
    FolderTree tree;
    ImportRecord::CameIn cameIn;
    // A sheet that came in is still being written (not whole yet).
    bool notWhole = false;
    QVector<QPair<int, int>> grown; // entry -> its pages now
    std::mutex mutex;
    bool done = false;
    // How long the tree had been as it was for the feed when the look began.
    qint64 quietMs = 0;

    void run()
    {
        FolderTree listed = FolderTree::list(root, work, false);
        const ImportRecord::CameIn came = record.cameInFrom(listed);
        const qint64 most = platform::imageLimits().maxFileBytes;
        bool stillWritten = false;
        for (int i : came.files) {
            FolderTree::File &file = listed.files[i];
            if (!file.passed.isEmpty() || file.dangling || file.path.isEmpty() || file.size > most)
                continue;
            file.bytes = FileBytes::of(file.path);
            stillWritten = stillWritten || (file.bytes.readable() && !file.bytes.whole);
        }
        // A TIFF the import took whole, grown since: the scanning software
        // appended pages to it, its own pages as they were.
        QHash<QByteArray, int> fileAt;
        for (int i = 0; i < listed.files.size(); ++i)
            fileAt.insert(listed.relOf(listed.files.at(i)), i);
        QVector<QPair<int, int>> pagesNow;
        for (const ImportRecord::Entry &e : record.entries()) {
            if (e.pages <= 0 || !e.bytes.known() || e.bytes.pageKeys.isEmpty()
                || !record.stepDone(ImportRecord::Step{e.id, -1}))
                continue;
            const int t = fileAt.value(record.relOf(e), -1);
            if (t < 0)
                continue;
            FolderTree::File &file = listed.files[t];
            if (!file.passed.isEmpty() || file.dangling || file.size == e.bytes.size || file.size > most)
                continue;
            const FileBytes now = FileBytes::of(file.path);
            if (e.bytes.heldBy(now) && now.pageKeys.size() > e.pages) {
                pagesNow.append({e.id, now.pageKeys.size()});
                file.bytes = now;
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        tree = std::move(listed);
        cameIn = came;
        notWhole = stillWritten;
        grown = pagesNow;
        done = true;
    }
    bool isDone()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
};

// The feed under way: the tree as this feed listed it, the import's record
// and where the feed is in it.
struct FolderFeeder::Feed
{
    FolderTree tree;
    ImportRecord record;
    QString recordDir; // the work folder, where the record is
    QVector<ImportRecord::Step> steps;
    int cursor = 0;
    QHash<int, int> fileOf; // record entry -> file of the tree (-1: not there)
    QHash<QByteArray, int> treeFileAt;
    QHash<QByteArray, int> treeFolderAt;
    // The root could not be listed and no import goes on: nothing to record.
    bool noRecord = false;
    // The record could not be written as the feed began (told at the first tick).
    QString recordFailure;
    // The work folder's record is there and cannot be read: what the batch
    // took is not known, and nothing is taken into it (told at the first
    // tick); why it cannot be read.
    QString recordUnknown;
    // Passes named in this feed: (entry, page), and folders given up.
    QSet<QPair<int, int>> told;
    QSet<int> toldFolders;
    // The look at the tree under way, once every entry is met; the looks
    // that found something came in; ticks to wait before the next look,
    // and those waited for recognition to catch up.
    std::shared_ptr<LookJob> look;
    int looks = 0;
    int waitTicks = 0;
    int catchUpTicks = 0;
    // Since the feed began, last took a copy or a look found something come in.
    QElapsedTimer sinceChange;

    // The tree as a look listed it: the record's entries are tied to its
    // files anew.
    void retree(FolderTree now)
    {
        tree = std::move(now);
        treeFileAt.clear();
        treeFolderAt.clear();
        for (int i = 0; i < tree.files.size(); ++i)
            treeFileAt.insert(tree.relOf(tree.files.at(i)), i);
        for (int i = 0; i < tree.folders.size(); ++i)
            treeFolderAt.insert(tree.folders.at(i).rel, i);
        fileOf.clear();
        tie(0);
    }

    QString shownOf(int entry) const
    {
        const int t = fileOf.value(entry, -1);
        return t >= 0 ? tree.files.at(t).shownPath : record.shownOf(record.entry(entry));
    }
    // Ties the record's entries (from first on) to the files of the tree:
    // the file under the entry's name when it is the file listed, by all
    // its bytes; -1 when none is there, kReplaced when another file is
    // there now. A file whose bytes are not known now (unreadable, not
    // whole yet) is tied, and judged when its turn comes.
    void tie(int first)
    {
        for (int id = first; id < record.entries().size(); ++id) {
            const ImportRecord::Entry &e = record.entry(id);
            int t = treeFileAt.value(record.relOf(e), -1);
            if (t >= 0) {
                const FolderTree::File &f = tree.files.at(t);
                if (f.passed.isEmpty() && !f.dangling && e.pinned() && f.bytes.readable()
                    && (f.bytes.known() || !e.oldHead.isEmpty()) && !record.holds(e, f.bytes))
                    t = kReplaced;
            }
            fileOf.insert(id, t);
        }
    }
    static constexpr int kReplaced = -2;
    // Whether the folder is still the one the import listed, for an entry
    // pinned to nothing (listed before it was whole, or could be read): the
    // files listed and not taken yet that it holds hold their listed bytes,
    // and it holds one of the files listed as listed at least (when the
    // record knows any by its bytes). Otherwise why the file under the
    // entry's name now is not known to be the sheet listed; empty when it
    // is.
    QString unlikeListed(int entry) const
    {
        int known = 0;
        int alike = 0;
        for (const ImportRecord::Entry &o : record.entries()) {
            if (o.id == entry || !o.pinned())
                continue;
            ++known;
            const int t = fileOf.value(o.id, -1);
            if (t == kReplaced && !record.stepDone(ImportRecord::Step{o.id, -1}))
                return QStringLiteral("无法确认是本次导入列出的那张：列出时它还不完整或无法读取，而列出的%1已被替换，"
                                      "文件夹已不是列出时的样子（可能放入了重新扫描的图像）")
                    .arg(shownOf(o.id));
            if (t >= 0 && record.holds(o, tree.files.at(t).bytes))
                ++alike;
        }
        if (known > 0 && alike == 0)
            return QStringLiteral("无法确认是本次导入列出的那张：列出时它还不完整或无法读取，而文件夹中已没有一个列出时的文件"
                                  "（可能放入了重新扫描的图像）");
        return QString();
    }
};

FolderFeeder::FolderFeeder()
    : timer_(new QTimer(this))
{
    timer_->setInterval(TickMs);
    connect(timer_, &QTimer::timeout, this, &FolderFeeder::doWork);
    pageThread_.setMaxThreadCount(1);
}

FolderFeeder::~FolderFeeder()
{
    if (pageJob_)
        pageJob_->abandon();
    pageThread_.waitForDone();
}

QStringList FolderFeeder::imagesInFeedOrder(const QString &rootDir, QList<QPair<QString, QString>> *passedOver)
{
    return imagesUnder(rootDir, QString(), passedOver);
}

QStringList FolderFeeder::imageNameFilters()
{
    return {QStringLiteral("*.bmp"),  QStringLiteral("*.dib"),  QStringLiteral("*.jpg"),
            QStringLiteral("*.jpeg"), QStringLiteral("*.jpe"),  QStringLiteral("*.jfif"),
            QStringLiteral("*.png"),  QStringLiteral("*.tif"),  QStringLiteral("*.tiff"),
            QStringLiteral("*.norvel.png")};
}

QString FolderFeeder::folderMissingText() { return FolderTree::folderMissingText(); }

QString FolderFeeder::folderUnreadableText() { return FolderTree::folderUnreadableText(); }

void FolderFeeder::setRootDir(QString rootDir)
{
    rootDir_ = rootDir;
}

void FolderFeeder::setParseService(PraseService *service)
{
    parseService_ = service;
}

void FolderFeeder::setCopiesHeld(const QSet<QString> &copies)
{
    QMutexLocker lock(&mutex_);
    copiesHeld_ = copies;
    copiesHeldKnown_ = true;
}

void FolderFeeder::setHadBefore(const QHash<QByteArray, QSet<int>> &had) { hadBefore_ = had; }

void FolderFeeder::setGivenUpBefore(const QHash<QByteArray, QString> &givenUp) { givenUpBefore_ = givenUp; }

bool FolderFeeder::isRunning()
{
    return running_;
}

int FolderFeeder::type()
{
    return 1;
}

void FolderFeeder::setWorkDir(QString workDir)
{
    QMutexLocker lock(&mutex_);
    workDir_ = workDir;
}

QString FolderFeeder::copyName(const QString &fileName, int n)
{
    const QFileInfo info(fileName);
    const QString complete = info.completeSuffix();
    QString suffix;
    if (complete.endsWith(kCopyEnding)) {
        suffix = complete.left(complete.size() - kCopyEnding.size());
        const int dot = suffix.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            suffix = suffix.mid(dot + 1);
    } else {
        suffix = info.suffix();
    }
    return QStringLiteral("%1.%2").arg(n, 6, 10, QLatin1Char('0')).arg(suffix) + kCopyEnding;
}

int FolderFeeder::copyNumber(const QString &name)
{
    static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\."));
    const QRegularExpressionMatch m = numbered.match(name.mid(name.lastIndexOf(QLatin1Char('/')) + 1));
    bool ok = false;
    const int n = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
    return ok ? n : 0;
}

int FolderFeeder::highestExistingNumber(const QString &workDir) const
{
    if (workDir.isEmpty())
        return 0;
    int highest = 0;
    const QStringList names = QDir(workDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        highest = std::max(highest, copyNumber(name));
    return highest;
}

void FolderFeeder::start()
{
    try {
        loadImageLimits();
        pagesEntry_ = -1;
        pagesSource_.clear();
        pagesLeft_.clear();
        stopRequested_ = 0;
        fedCount_ = 0;
        running_ = true;
        copiedCount_ = 0;
        workFolderFailed_ = false;
        sourceFailureTold_ = false;
        wentThroughAll_ = false;
        continued_ = false;
        QString work;
        QSet<QString> held;
        bool heldKnown = false;
        {
            QMutexLocker lock(&mutex_);
            work = workDir_;
            held = copiesHeld_;
            heldKnown = copiesHeldKnown_;
            copiesHeld_.clear();
            copiesHeldKnown_ = false;
            numberBase_ = highestExistingNumber(workDir_);
            sources_.clear();
            feedSources_.clear();
        }
        // The whole tree is listed now, on the thread that starts the feed
        // (the batch's), and the import's record written or read.
        auto feed = std::make_unique<Feed>();
        feed->sinceChange.start();
        feed->recordDir = work;
        feed->tree = FolderTree::list(rootDir_, work);
        for (int i = 0; i < feed->tree.files.size(); ++i)
            feed->treeFileAt.insert(feed->tree.relOf(feed->tree.files.at(i)), i);
        for (int i = 0; i < feed->tree.folders.size(); ++i)
            feed->treeFolderAt.insert(feed->tree.folders.at(i).rel, i);
        // The work folder's record, judged by what the batch holds: a copy
        // it took in and never stored is not taken (the batch's reader of
        // the record, the window's question and foot, judge it the same).
        ImportRecord earlier = ImportRecord::read(work);
        const QHash<QString, FeedSource> recordedSources = readImageSources(work);
        // A copy name the batch's records give an image is never given to
        // another, even once its copy is gone (never stored, removed
        // below): a line naming it would count the other image as that
        // one. Copies are numbered after every name the records hold.
        {
            int named = 0;
            for (const QString &copy : earlier.namedCopies())
                named = std::max(named, copyNumber(copy));
            for (auto it = recordedSources.cbegin(); it != recordedSources.cend(); ++it)
                named = std::max(named, copyNumber(it.key()));
            QMutexLocker lock(&mutex_);
            numberBase_ = std::max(numberBase_, named);
        }
        if (!earlier.isNull())
            earlier.judge(heldKnown ? &held : nullptr, recordedSources);
        if (earlier.isUnknown() && !beginAnew_)
            feed->recordUnknown = earlier.unknownWhy();
        // Copies an earlier feed placed that the batch never took in (the
        // program killed, a full disk) hold room and nothing else: their
        // images are taken again.
        if (!earlier.isNull() && heldKnown)
            removeCopiesNotHeld(work, held, earlier);
        const ImportRecord::Sameness same = earlier.isNull() ? ImportRecord::Other : earlier.sameAs(rootDir_);
        const bool ofThisFolder =
            same == ImportRecord::Same || (same == ImportRecord::Unknown && earlier.madeAt(rootDir_));
        if (!feed->recordUnknown.isEmpty()) {
            // The record stays as it is, and the batch takes nothing.
        } else if (!beginAnew_ && ofThisFolder && !earlier.done()) {
            // An import of this folder cut short: it goes on where it stopped.
            continued_ = true;
            feed->record = earlier;
            ImportRecord &record = feed->record;
            record.noteFeed(work);
            feed->tie(0);
            // A sheet renamed in its folder since is known by its bytes,
            // under a name the import did not list.
            QSet<int> claimed;
            for (int t : qAsConst(feed->fileOf))
                if (t >= 0)
                    claimed.insert(t);
            for (int id = 0; id < record.entries().size(); ++id) {
                const ImportRecord::Entry e = record.entry(id);
                if (e.complete() || feed->fileOf.value(id, -1) >= 0 || !e.bytes.known())
                    continue;
                const QByteArray folderRel = record.folders().at(e.folder).rel;
                for (int t = 0; t < feed->tree.files.size(); ++t) {
                    const FolderTree::File &f = feed->tree.files.at(t);
                    if (claimed.contains(t) || !f.passed.isEmpty() || f.dangling
                        || feed->tree.folders.at(f.folder).rel != folderRel
                        || record.entryAt(feed->tree.relOf(f)) >= 0 || !record.holds(e, f.bytes))
                        continue;
                    if (record.noteMoved(work, id, f.rawName)) {
                        feed->fileOf.insert(id, t);
                        claimed.insert(t);
                    }
                    break;
                }
            }
            // What an earlier import stored meanwhile is had before.
            for (int id = 0; id < record.entries().size(); ++id) {
                const ImportRecord::Entry e = record.entry(id);
                if (e.complete())
                    continue;
                const auto had = hadBefore_.constFind(record.relOf(e));
                if (had != hadBefore_.cend())
                    for (int page : had.value())
                        if (!e.has(page))
                            record.noteHad(work, id, page);
            }
        } else if (!feed->tree.rootListed()) {
            feed->noRecord = true;
        } else {
            // A feed of the folder into a batch whose import of it went
            // through: what that import took of these very files is had
            // before, so that nothing is taken twice into one batch.
            QHash<QByteArray, QSet<int>> had = hadBefore_;
            if (!beginAnew_ && ofThisFolder) {
                for (const FolderTree::File &file : qAsConst(feed->tree.files)) {
                    const int id = earlier.entryAt(feed->tree.relOf(file));
                    if (id < 0 || !file.passed.isEmpty() || file.dangling || !file.bytes.readable())
                        continue;
                    const ImportRecord::Entry &e = earlier.entry(id);
                    if (!earlier.holds(e, file.bytes))
                        continue;
                    for (auto it = e.outcomes.cbegin(); it != e.outcomes.cend(); ++it)
                        if (it.value().fate == ImportRecord::Taken || it.value().fate == ImportRecord::HadBefore)
                            had[feed->tree.relOf(file)].insert(it.key());
                }
            }
            QString why;
            if (!ImportRecord::begin(work, feed->tree, had, &feed->record, &why, givenUpBefore_))
                feed->recordFailure = why.isEmpty() ? QStringLiteral("无法写入") : why;
            else
                feed->tie(0);
        }
        feed->steps = feed->record.order();
        feed_ = std::move(feed);
        // The timer belongs to the feeder's thread; start it there.
        QTimer *timer = timer_;
        QMetaObject::invokeMethod(timer_, [timer] { QTimer::singleShot(1, timer, [timer] { timer->start(); }); },
                                  Qt::QueuedConnection);
    } catch (const std::exception &e) {
        qCritical() << "FolderFeeder: start failed:" << e.what();
        running_ = false;
    } catch (...) {
        qCritical() << "FolderFeeder: start failed";
        running_ = false;
    }
}

void FolderFeeder::stop()
{
    stopRequested_ = 1;
}

void FolderFeeder::doWork()
{
    try {
        doWorkUnguarded();
    } catch (const std::exception &e) {
        qCritical() << "FolderFeeder: the import ends after an error:" << e.what();
        endFeed();
    } catch (...) {
        qCritical() << "FolderFeeder: the import ends after an unknown error";
        endFeed();
    }
}

void FolderFeeder::doWorkUnguarded()
{
    if (stopRequested_ || !feed_) {
        endFeed();
        return;
    }
    if (PraseService *service = parseService_) {
        if (service->processedCount() < copiedCount_ - (MaxAhead - 1))
            return;
    }
    if (feed_->noRecord) {
        // The root itself cannot be read: a feed without images.
        reject(feed_->tree.folders.first().shownPath, feed_->tree.folders.first().why);
        endFeed();
        return;
    }
    if (!feed_->recordFailure.isEmpty()) {
        failWorkFolder(ImportRecord::fileIn(feed_->recordDir), feed_->recordFailure);
        endFeed();
        return;
    }
    if (!feed_->recordUnknown.isEmpty()) {
        // Taken for none, the record would let the batch store again what
        // it holds.
        const QString path = ImportRecord::fileIn(feed_->recordDir);
        const QString why = QStringLiteral("本批次的导入记录无法读取：%1").arg(feed_->recordUnknown);
        qWarning().noquote() << QStringLiteral("FolderFeeder: the import's record %1 cannot be read (%2); nothing is "
                                               "imported into its batch")
                                    .arg(path, feed_->recordUnknown);
        sourceFailureTold_ = true;
        emit fileRejected(path, why);
        emit sourceFailed(path, why);
        endFeed();
        return;
    }
    // A page being written is waited for; its file is the tick's copy.
    if (pageJob_) {
        if (!pageJob_->isDone())
            return;
        switch (finishPage()) {
        case Take::Fatal:
            endFeed();
            return;
        case Take::Skipped:
            break;
        default:
            return;
        }
    }
    // One copy per tick; files that cannot be taken are reported and passed
    // over within the same tick.
    for (;;) {
        if (startNextPage())
            return;
        bool fatal = false;
        if (!nextStep(&fatal)) {
            if (fatal) {
                endFeed();
                return;
            }
            // Every entry met: what came in meanwhile is the import's too.
            const Look look = lookAgain();
            if (look == Look::Wait)
                return;
            if (look == Look::Again)
                continue;
            wentThroughAll_ = look == Look::Nothing;
            endFeed();
            return;
        }
        switch (takeEntry(feed_->steps.at(feed_->cursor).entry)) {
        case Take::Fed:
        case Take::Pages:
            return;
        case Take::Fatal:
            endFeed();
            return;
        case Take::Skipped:
            break;
        }
    }
}

void FolderFeeder::tellPassed()
{
    // Every entry or page passed over is named once a feed, also those an
    // earlier feed of the import passed over, and also when the feed stops
    // before it: the user learns of every file not imported.
    Feed &f = *feed_;
    for (const ImportRecord::Folder &folder : f.record.folders())
        if (!folder.givenUp.isEmpty() && !f.toldFolders.contains(folder.id)) {
            f.toldFolders.insert(folder.id);
            reject(f.record.shownOfFolder(folder), folder.givenUp);
        }
    for (const ImportRecord::Entry &e : f.record.entries())
        for (auto it = e.outcomes.cbegin(); it != e.outcomes.cend(); ++it) {
            if ((it.value().fate != ImportRecord::Passed && it.value().fate != ImportRecord::GivenUp)
                || f.told.contains({e.id, it.key()}))
                continue;
            f.told.insert({e.id, it.key()});
            reject(f.shownOf(e.id), it.key() < 0 ? it.value().text
                                                 : QStringLiteral("第 %1 页：%2").arg(it.key() + 1).arg(it.value().text));
        }
}

bool FolderFeeder::nextStep(bool *fatal)
{
    Feed &f = *feed_;
    tellPassed();
    while (f.cursor < f.steps.size()) {
        const ImportRecord::Step step = f.steps.at(f.cursor);
        if (step.folder >= 0) {
            if (f.record.stepDone(step)) {
                ++f.cursor;
                continue;
            }
            // A folder that could not be listed before: its turn has come.
            const ImportRecord::Folder folder = f.record.folders().at(step.folder);
            const int t = f.treeFolderAt.value(folder.rel, -1);
            if (t >= 0 && f.tree.folders.at(t).why.isEmpty()) {
                const int first = f.record.entries().size();
                QString why;
                if (!f.record.noteListed(f.recordDir, step.folder, f.tree, t, &why)) {
                    *fatal = true;
                    failWorkFolder(ImportRecord::fileIn(f.recordDir), why);
                    return false;
                }
                f.tie(first);
                f.steps = f.record.order();
                tellPassed();
                continue;
            }
            const QString why = t >= 0                 ? f.tree.folders.at(t).why
                                : !f.tree.rootListed() ? f.tree.folders.first().why
                                                       : folderMissingText();
            if (giveUp_) {
                // Given up: the import goes on without it, naming it.
                QString failed;
                if (!f.record.noteFolderGivenUp(f.recordDir, step.folder, givenUpText(why), &failed)) {
                    *fatal = true;
                    failWorkFolder(ImportRecord::fileIn(f.recordDir), failed);
                    return false;
                }
                tellPassed();
                ++f.cursor;
                continue;
            }
            *fatal = true;
            failSource(t >= 0 ? f.tree.folders.at(t).shownPath : f.record.shownOfFolder(folder), why);
            return false;
        }
        if (f.record.stepDone(step)) {
            ++f.cursor;
            continue;
        }
        return true;
    }
    return false;
}

FolderFeeder::Look FolderFeeder::lookAgain()
{
    Feed &f = *feed_;
    if (f.look) {
        if (!f.look->isDone())
            return Look::Wait;
        const std::shared_ptr<LookJob> job = std::move(f.look);
        f.look.reset();
        return applyLook(*job);
    }
    if (f.waitTicks > 0) {
        --f.waitTicks;
        return Look::Wait;
    }
    // The look comes as late as it can: once recognition has caught up
    // (for a while at most), when the batch is about to end.
    if (PraseService *service = parseService_) {
        if (service->processedCount() < copiedCount_ && f.catchUpTicks < CatchUpTicks) {
            ++f.catchUpTicks;
            return Look::Wait;
        }
    }
    auto job = std::make_shared<LookJob>();
    job->root = rootDir_;
    {
        QMutexLocker lock(&mutex_);
        job->work = workDir_;
    }
    job->record = f.record;
    job->quietMs = f.sinceChange.elapsed();
    f.look = job;
    pageThread_.start([job] { job->run(); });
    return Look::Wait;
}

FolderFeeder::Look FolderFeeder::applyLook(LookJob &job)
{
    Feed &f = *feed_;
    if (job.cameIn.isEmpty() && job.grown.isEmpty()) {
        // A scanner writes its stack a sheet at a time: a look between two
        // of its sheets finds nothing. The feed ends once the tree has
        // stayed as it is for a while.
        if (job.quietMs < QuietMs) {
            f.waitTicks = SettleTicks;
            return Look::Wait;
        }
        return Look::Nothing;
    }
    f.sinceChange.restart();
    ++f.looks;
    // A sheet still being written is waited for a moment, and looked at
    // again.
    if (job.notWhole && f.looks < LooksAgain) {
        f.waitTicks = SettleTicks;
        return Look::Wait;
    }
    const int first = f.record.entries().size();
    QString why;
    if (!f.record.noteCameIn(f.recordDir, job.tree, nullptr, &why)) {
        failWorkFolder(ImportRecord::fileIn(f.recordDir), why.isEmpty() ? QStringLiteral("无法写入") : why);
        return Look::Fatal;
    }
    for (const auto &grown : qAsConst(job.grown))
        if (!f.record.notePages(f.recordDir, grown.first, grown.second, &why)) {
            failWorkFolder(ImportRecord::fileIn(f.recordDir), why.isEmpty() ? QStringLiteral("无法写入") : why);
            return Look::Fatal;
        }
    f.retree(std::move(job.tree));
    f.steps = f.record.order();
    f.cursor = 0;
    f.catchUpTicks = 0;
    const QStringList left = f.record.notTaken();
    qInfo().noquote() << QStringLiteral("FolderFeeder: %1 file(s) came into %2 while it was imported, "
                                        "and %3 TIFF(s) grew; not taken yet: %4")
                             .arg(f.record.entries().size() - first)
                             .arg(platform::shownPath(rootDir_))
                             .arg(job.grown.size())
                             .arg(left.mid(0, 5).join(QStringLiteral(", ")));
    if (f.looks <= LooksAgain)
        return Look::Again;
    // Images keep coming: those of this look are the import's, named, and
    // left for the import fed again.
    tellPassed();
    for (const QString &name : left)
        reject(name, keptComingText());
    if (!left.isEmpty())
        f.record.noteStop(f.recordDir, QStringLiteral("%1（%2）").arg(left.first(), keptComingText()));
    return Look::Left;
}

QString FolderFeeder::keptComingText()
{
    return QStringLiteral("导入期间仍不断有新的图像放入文件夹，本次没有导入；再次导入该文件夹即可在本批次中接着导入");
}

void FolderFeeder::reject(const QString &path, const QString &reason)
{
    qWarning().noquote() << QStringLiteral("FolderFeeder: %1 is not imported: %2").arg(path, reason);
    emit fileRejected(path, reason);
}

bool FolderFeeder::recorded(bool ok, const QString &why)
{
    if (!ok)
        failWorkFolder(ImportRecord::fileIn(feed_->recordDir), why);
    return ok;
}

QString FolderFeeder::nextTarget(const QString &fileName)
{
    QMutexLocker lock(&mutex_);
    int number = numberBase_ + fedCount_ + 1;
    // Never overwrite: a name taken meanwhile moves the numbering on.
    for (;;) {
        const QString target = workDir_ + QDir::separator() + copyName(fileName, number);
        if (!QFileInfo::exists(target))
            return target;
        ++numberBase_;
        ++number;
    }
}

FolderFeeder::Take FolderFeeder::takeEntry(int id)
{
    Feed &f = *feed_;
    const ImportRecord::Entry e = f.record.entry(id); // a copy: the record changes below
    const QString shown = f.shownOf(id);
    const int t = f.fileOf.value(id, -1);
    if (t == Feed::kReplaced)
        return cannotTake(id, shown, replacedText());
    if (t < 0) {
        // Listed when the import began, not there now.
        if (!f.tree.rootListed())
            return cannotTake(id, f.tree.folders.first().shownPath, f.tree.folders.first().why);
        QFile gone;
        QString why;
        openRegularFile(QDir(rootDir_).filePath(QString::fromUtf8(f.record.relOf(e))), gone, &why);
        return cannotTake(id, shown, why.isEmpty() ? QStringLiteral("无法读取：文件已不存在") : why);
    }
    const FolderTree::File &file = f.tree.files.at(t);
    if (file.dangling)
        return cannotTake(id, shown, file.danglingWhy.isEmpty() ? FolderTree::danglingLinkText() : file.danglingWhy);
    // No image file under its name now (a pipe, a folder): it cannot be
    // taken as listed.
    if (!file.passed.isEmpty())
        return cannotTake(id, shown, file.passed);
    QFile in;
    platform::ImageHeader header;
    bool opened = false;
    QString why = examine(file.path, in, &header, &opened);
    if (!opened) {
        // Listed, and gone or unreadable now: the feed ends here, so that
        // the images after it are never taken before it.
        return cannotTake(id, shown, why);
    }
    if (takeOnlyWhole_ || e.cameIn) {
        // Only a whole image is taken: a sheet being written (empty, its
        // start not written yet, cut short) or damaged, or whose bytes are
        // no image at all under an image's name, stops the import here.
        // A sheet that came in while the import ran is taken only whole.
        QString notWhole;
        if (in.size() == 0)
            notWhole = QStringLiteral("文件不完整（空文件，可能仍在写入）");
        else if (in.size() <= platform::imageLimits().maxFileBytes && !header.ok())
            notWhole = startsUnwritten(in) ? QStringLiteral("文件不完整或已损坏（文件开头全是零，可能仍在写入）")
                       : header.format != platform::ImageHeader::Unknown
                           ? QStringLiteral("文件不完整或已损坏（%1）").arg(header.error)
                           : QStringLiteral("文件已损坏或不是图像（%1）")
                                 .arg(header.error.isEmpty() ? QStringLiteral("不支持的图像格式") : header.error);
        else if (header.ok())
            notWhole = truncation(in, header);
        // Its decoder reads it whole: data damaged in its middle (cut out,
        // bits flipped) is no whole sheet either. A TIFF's pages are read
        // so as each is taken (startNextPage). Only where the feed takes
        // only whole sheets: the window's feed runs on its GUI thread,
        // which waits on no decoder (its recognition names a damaged sheet).
        bool damaged = false;
        if (takeOnlyWhole_ && notWhole.isEmpty() && header.ok() && why.isEmpty()) {
            const platform::DecodeBudget::Ticket ticket = platform::DecodeBudget::acquire(header.largestPagePixels());
            notWhole = dataDamage(in, header);
            damaged = !notWhole.isEmpty();
        }
        if (!notWhole.isEmpty()) {
            if (damaged && !noteDamaged(id, FileBytes::of(in)))
                return Take::Fatal;
            return cannotTake(id, shown, notWhole, giveUp_ ? FileBytes::of(in) : FileBytes());
        }
    }
    // A sheet listed before it was whole (or could be read) is pinned to
    // nothing: the file under its name now is taken for it only while the
    // folder is still the one listed. In a folder filled again with another
    // scan (the stack in another order), the file under its name may be
    // another student's sheet.
    if (!e.pinned()) {
        const QString unlike = f.unlikeListed(id);
        if (!unlike.isEmpty())
            return cannotTake(id, shown, unlike);
    }
    // The file opened holds the bytes the import listed, all of them, not
    // those of another scan put in its place since. A file copied as it is
    // is compared by the bytes copied (below); the others here.
    const bool copied = why.isEmpty() && !takenPageByPage(header) && !decodedOnIntake(header);
    if (!copied || !e.oldHead.isEmpty()) {
        const FileBytes now = FileBytes::of(in);
        // Bytes that cannot be read, or that are no whole image now (a TIFF
        // being written anew as pages are appended to it), say nothing of
        // which file it is: it is not taken now, and not called another.
        if (e.pinned() && !now.readable())
            return cannotTake(id, shown, QStringLiteral("读取失败：%1").arg(in.errorString()));
        if (e.pinned() && !now.known() && e.bytes.known())
            return cannotTake(id, shown, notWholeNowText());
        if (e.pinned() && !f.record.holds(e, now))
            return cannotTake(id, shown, replacedText());
        QString failed;
        if (why.isEmpty() && !e.pinned() && now.known()
            && !recorded(f.record.notePinned(f.recordDir, id, now, &failed), failed))
            return Take::Fatal;
    }
    if (!why.isEmpty()) {
        f.told.insert({id, -1});
        reject(shown, why);
        QString failed;
        return recorded(f.record.notePassed(f.recordDir, id, -1, why, &failed), failed) ? Take::Skipped : Take::Fatal;
    }
    // The viewers decode with Qt, which reads no TIFF: every TIFF, of one
    // page or several, goes in as PNG pages; a page taken or passed over
    // by an earlier feed of the import is not taken again.
    if (takenPageByPage(header)) {
        in.close();
        if (e.pages != header.pages.size()) {
            QString failed;
            if (!recorded(f.record.notePages(f.recordDir, id, header.pages.size(), &failed), failed))
                return Take::Fatal;
        }
        pagesEntry_ = id;
        pagesSource_ = file.path;
        pagesLeft_.clear();
        for (int p = 0; p < header.pages.size(); ++p)
            if (!f.record.hasOrFed(id, p))
                pagesLeft_.append({p, header.pages.at(p)});
        return startNextPage() ? Take::Pages : Take::Skipped;
    }
    // A file the recognition's decoder misreads is decoded here, off this
    // thread as a TIFF's pages are, and goes in as a PNG of its own.
    if (decodedOnIntake(header)) {
        in.close();
        pagesEntry_ = id;
        pagesSource_ = file.path;
        pagesLeft_ = {{-1, header.pages.value(0)}};
        return startNextPage() ? Take::Pages : Take::Skipped;
    }

    const QString cut = truncation(in, header);
    const QString target = nextTarget(file.path);
    // The bytes are hashed as they are read for the copy: what the folder
    // held, whatever becomes of the copy.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool readFailed = false;
    if (!in.seek(0) || !copyOpenFile(in, target, &why, &hash, &readFailed))
        return readFailed ? failSource(shown, why) : failWorkFolder(target, why);
    const QByteArray sha256 = hash.result();
    if (e.bytes.known() && !e.bytes.heldBy(FileBytes{sha256, true, {}, in.size(), {}})) {
        // Another scan under its name: not taken into the import's batch.
        QFile::remove(target);
        return cannotTake(id, shown, replacedText());
    }
    if (!e.pinned() && header.ok() && cut.isEmpty()) {
        // Taken whole: from now on the entry is this file, by its bytes.
        QString failed;
        if (!recorded(f.record.notePinned(f.recordDir, id, FileBytes{sha256, true, {}, in.size(), {}}, &failed),
                      failed)) {
            QFile::remove(target);
            return Take::Fatal;
        }
    }
    if (!cut.isEmpty()) {
        qWarning().noquote() << QStringLiteral("FolderFeeder: %1 is imported as %2 although it is cut short: %3")
                                    .arg(shown, target, cut);
        emit fileIncomplete(shown, cut);
    }
    f.record.markFed(id, -1);
    return feed(target, shown, FeedSource{feedName(f.record.relOf(e)), -1, sha256, id});
}

FolderFeeder::Take FolderFeeder::failWorkFolder(const QString &target, const QString &why)
{
    qWarning().noquote() << QStringLiteral("FolderFeeder: cannot write %1 (%2); the import ends").arg(target, why);
    workFolderFailed_ = true;
    emit workFolderFailed(target, why);
    return Take::Fatal;
}

FolderFeeder::Take FolderFeeder::failSource(const QString &path, const QString &why)
{
    qWarning().noquote()
        << QStringLiteral("FolderFeeder: cannot read %1 (%2); the import ends here, the images after it are not taken")
               .arg(path, why);
    sourceFailureTold_ = true;
    if (feed_ && !feed_->recordFailure.isEmpty())
        return Take::Fatal;
    if (feed_)
        feed_->record.noteStop(feed_->recordDir, QStringLiteral("%1（%2）").arg(path, why));
    emit fileRejected(path, why);
    emit sourceFailed(path, why);
    return Take::Fatal;
}

FolderFeeder::Take FolderFeeder::cannotTake(int entry, const QString &path, const QString &why,
                                            const FileBytes &notWhole)
{
    if (!giveUp_)
        return failSource(path, why);
    // The user gave up what cannot be had as it was listed: it is passed
    // over, named with why, and the import goes on.
    const QString reason = givenUpText(why);
    feed_->told.insert({entry, -1});
    reject(feed_->shownOf(entry), reason);
    QString failed;
    return recorded(feed_->record.noteGivenUp(feed_->recordDir, entry, reason, &failed, notWhole), failed)
               ? Take::Skipped
               : Take::Fatal;
}

QString FolderFeeder::replacedText()
{
    return QStringLiteral("文件已被替换：已不是本次导入开始时列出的那个文件");
}

QString FolderFeeder::notWholeNowText()
{
    return QStringLiteral("文件不完整（图像数据在文件结束前中断，可能仍在写入）");
}

bool FolderFeeder::noteDamaged(int entry, const FileBytes &now)
{
    // The bytes it was listed with are these damaged ones: it was never
    // whole, and its file is taken once it is (repaired, scanned again).
    Feed &f = *feed_;
    const ImportRecord::Entry &e = f.record.entry(entry);
    if (!e.pinned() || !now.readable() || !f.record.holds(e, now))
        return true;
    QString failed;
    return recorded(f.record.noteDamaged(f.recordDir, entry, &failed), failed);
}

QString FolderFeeder::givenUpText(const QString &why) { return QStringLiteral("已放弃导入（%1）").arg(why); }

FolderFeeder::Take FolderFeeder::feed(const QString &copy, const QString &source, const FeedSource &from)
{
    {
        QMutexLocker lock(&mutex_);
        sources_.insert(copy, source);
        feedSources_.insert(copy, from);
    }
    ++fedCount_;
    ++copiedCount_;
    if (feed_)
        feed_->sinceChange.restart();
    emit imgReady(fedCount_, copy);
    return Take::Fed;
}

bool FolderFeeder::startNextPage()
{
    const platform::ImageLimits limits = platform::imageLimits();
    while (!pagesLeft_.isEmpty()) {
        const QPair<int, QSize> next = pagesLeft_.takeFirst();
        const int page = next.first; // -1: the whole file
        const QString why = platform::pageRefusal(next.second, limits);
        if (!why.isEmpty()) {
            feed_->told.insert({pagesEntry_, page});
            reject(feed_->shownOf(pagesEntry_), page < 0 ? why : QStringLiteral("第 %1 页：%2").arg(page + 1).arg(why));
            QString failed;
            if (!feed_->record.notePassed(feed_->recordDir, pagesEntry_, page, why, &failed)) {
                // The next tick ends the feed: the record takes no line.
                pagesLeft_.clear();
                pagesSource_.clear();
                feed_->recordFailure = failed.isEmpty() ? QStringLiteral("无法写入") : failed;
                return false;
            }
            continue;
        }
        QString work;
        {
            QMutexLocker lock(&mutex_);
            work = workDir_;
        }
        auto job = std::make_shared<PageJob>();
        job->source = pagesSource_;
        job->page = page;
        job->pixels = qint64(next.second.width()) * next.second.height();
        job->checkData = takeOnlyWhole_;
        // A hidden name, which no copy numbering looks at.
        job->temp = work + QDir::separator() + QStringLiteral(".page-%1.png")
                                                    .arg(QUuid::createUuid().toString(QUuid::Id128));
        pageJob_ = job;
        pageThread_.start([job] { job->run(); });
        return true;
    }
    pagesSource_.clear();
    return false;
}

FolderFeeder::Take FolderFeeder::finishPage()
{
    const std::shared_ptr<PageJob> job = std::move(pageJob_);
    pageJob_.reset();
    const int id = pagesEntry_;
    const QString shown = feed_->shownOf(id);
    if (job->writeFailed)
        return failWorkFolder(job->temp, job->error);
    if (!job->error.isEmpty()) {
        // A page that cannot be read is passed over; a file that went away
        // meanwhile ends the feed, as any listed file that cannot be opened.
        QFile source;
        QString gone;
        if (!openRegularFile(job->source, source, &gone))
            return cannotTake(id, shown, gone);
        // A file not whole now (a TIFF being written anew as pages are
        // appended to it) is not read now, nor passed over for good.
        const FileBytes now = job->page >= 0 ? FileBytes::of(source) : FileBytes();
        if (now.readable() && !now.known())
            return cannotTake(id, shown, notWholeNowText());
        // Its data damaged: as a damaged sheet, it stops the import that
        // takes only whole sheets (the pages before it are taken).
        if (job->damaged) {
            if (!noteDamaged(id, now))
                return Take::Fatal;
            return cannotTake(id, shown, QStringLiteral("第 %1 页：%2").arg(job->page + 1).arg(job->error));
        }
        feed_->told.insert({id, job->page});
        reject(shown, job->page < 0 ? job->error : QStringLiteral("第 %1 页：%2").arg(job->page + 1).arg(job->error));
        QString failed;
        return recorded(feed_->record.notePassed(feed_->recordDir, id, job->page, job->error, &failed), failed)
                   ? Take::Skipped
                   : Take::Fatal;
    }
    // The page is a PNG of its own: "<number>.png.norvel.png".
    const QString target = nextTarget(QStringLiteral("page.png"));
    QFile page(job->temp);
    if (!page.rename(target)) {
        const QString why = page.errorString();
        QFile::remove(job->temp);
        return failWorkFolder(target, why);
    }
    feed_->record.markFed(id, job->page);
    return feed(target, job->page < 0 ? shown : QStringLiteral("%1（第 %2 页）").arg(shown).arg(job->page + 1),
                FeedSource{feedName(feed_->record.relOf(feed_->record.entry(id))), job->page, job->pageKey, id});
}

QString FolderFeeder::sourceOf(const QString &copy) const
{
    QMutexLocker lock(&mutex_);
    return sources_.value(copy);
}

FeedSource FolderFeeder::feedSourceOf(const QString &copy) const
{
    QMutexLocker lock(&mutex_);
    return feedSources_.value(copy);
}

QString FolderFeeder::feedName(const QByteArray &rel) { return ImportRecord::nameOf(rel); }

int FolderFeeder::imageCountUnder(const QString &root, const QString &workDir, QStringList *unknownFolders)
{
    const platform::ImageLimits limits = platform::imageLimits();
    const FolderTree tree = FolderTree::list(root, workDir, false);
    if (unknownFolders)
        for (const FolderTree::Folder &folder : tree.folders)
            if (!folder.why.isEmpty())
                *unknownFolders << folder.shownPath;
    int count = 0;
    for (const FolderTree::File &file : tree.files) {
        if (!file.passed.isEmpty())
            continue;
        QFile in;
        platform::ImageHeader header;
        bool opened = false;
        const QString refusal = file.dangling ? QString() : examine(file.path, in, &header, &opened);
        if (!opened) {
            ++count; // not readable now: one image, as far as is known
            continue;
        }
        if (!refusal.isEmpty())
            continue;
        if (!takenPageByPage(header)) {
            ++count;
            continue;
        }
        for (const QSize &page : qAsConst(header.pages))
            if (platform::pageRefusal(page, limits).isEmpty())
                ++count;
    }
    return count;
}

QStringList FolderFeeder::imagesUnder(const QString &root, const QString &workDir,
                                      QList<QPair<QString, QString>> *passedOver)
{
    const FolderTree tree = FolderTree::list(root, workDir, false);
    QStringList out;
    if (passedOver && !tree.rootListed())
        passedOver->append({tree.folders.first().shownPath, tree.folders.first().why});
    // Folder by folder, as a feed meets them: a folder that cannot be
    // listed is named where its turn comes.
    int file = 0;
    for (int i = 0; i < tree.folders.size(); ++i) {
        const FolderTree::Folder &folder = tree.folders.at(i);
        if (i > 0 && !folder.why.isEmpty() && passedOver)
            passedOver->append({folder.shownPath, folder.why});
        for (; file < tree.files.size() && tree.files.at(file).folder == i; ++file) {
            const FolderTree::File &f = tree.files.at(file);
            if (!f.passed.isEmpty() || f.dangling) {
                if (passedOver)
                    passedOver->append({f.shownPath, f.dangling ? FolderTree::danglingLinkText() : f.passed});
                continue;
            }
            out << f.path;
        }
    }
    return out;
}

void FolderFeeder::endFeed()
{
    if (pageJob_) {
        pageJob_->abandon();
        pageJob_.reset();
    }
    pagesEntry_ = -1;
    pagesSource_.clear();
    pagesLeft_.clear();
    // A folder whose images the work folder took none of, or whose first
    // image could not be read, is not one without images: the failure was
    // told (workFolderFailed, sourceFailed). Nor is one whose images an
    // earlier feed of the import took, an earlier import stored, or the
    // user gave up.
    bool hadImages = false;
    if (feed_)
        for (const ImportRecord::Entry &e : feed_->record.entries())
            for (const ImportRecord::Outcome &o : e.outcomes)
                hadImages = hadImages || o.fate == ImportRecord::Taken || o.fate == ImportRecord::HadBefore
                            || o.fate == ImportRecord::GivenUp;
    if (fedCount_ <= 0 && !workFolderFailed_ && !sourceFailureTold_ && !hadImages)
        emit noimage();
    timer_->stop();
    running_ = false;
    feed_.reset();
    stopRequested_ = 0;
    emit stoped();
}

} // namespace pm
