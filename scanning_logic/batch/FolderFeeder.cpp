#include "batch/FolderFeeder.h"

#include "batch/ImageIntake.h"
#include "os/FileNameOrder.h"
#include "os/FolderNames.h"
#include "os/ImageFiles.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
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

// Image formats the decoders do not read: such files are reported, not
// passed over in silence.
bool isUnreadImageFormat(const QString &fileName)
{
    static const QStringList kOther = {
        QStringLiteral("*.gif"),  QStringLiteral("*.webp"), QStringLiteral("*.jp2"),  QStringLiteral("*.j2k"),
        QStringLiteral("*.jpf"),  QStringLiteral("*.jpx"),  QStringLiteral("*.heic"), QStringLiteral("*.heif"),
        QStringLiteral("*.avif"), QStringLiteral("*.jxl"),  QStringLiteral("*.pdf"),  QStringLiteral("*.pbm"),
        QStringLiteral("*.pgm"),  QStringLiteral("*.ppm"),  QStringLiteral("*.pnm"),  QStringLiteral("*.tga"),
        QStringLiteral("*.ico"),  QStringLiteral("*.svg"),  QStringLiteral("*.psd"),  QStringLiteral("*.exr"),
        QStringLiteral("*.hdr"),  QStringLiteral("*.ras"),  QStringLiteral("*.xcf"),  QStringLiteral("*.raw"),
    };
    return QDir::match(kOther, fileName);
}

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

    void run()
    {
        QString why;
        bool cannotWrite = false;
        QByteArray key;
        const bool ok = page < 0 ? writeDecodedImage(source, pixels, temp, &why, &cannotWrite, &key)
                                 : writeTiffPage(source, page, pixels, temp, &why, &cannotWrite, &key);
        std::lock_guard<std::mutex> lock(mutex);
        pageKey = key;
        done = true;
        if (!ok) {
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

QString FolderFeeder::folderMissingText()
{
    return QStringLiteral("文件夹不存在");
}

QString FolderFeeder::folderUnreadableText()
{
    return QStringLiteral("无法读取文件夹");
}

void FolderFeeder::setRootDir(QString rootDir)
{
    rootDir_ = rootDir;
}

void FolderFeeder::setParseService(PraseService *service)
{
    parseService_ = service;
}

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

int FolderFeeder::highestExistingNumber(const QString &workDir) const
{
    if (workDir.isEmpty())
        return 0;
    static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\."));
    int highest = 0;
    const QStringList names = QDir(workDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = numbered.match(name);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const int n = m.captured(1).toInt(&ok);
        if (ok)
            highest = std::max(highest, n);
    }
    return highest;
}

void FolderFeeder::start()
{
    try {
        loadImageLimits();
        pendingFolders_.clear();
        pendingFiles_.clear();
        listedFolders_.clear();
        listedFiles_.clear();
        pagesSource_.clear();
        pagesLeft_.clear();
        stopRequested_ = 0;
        fedCount_ = 0;
        running_ = true;
        pendingFolders_.append(rootDir_);
        copiedCount_ = 0;
        workFolderFailed_ = false;
        sourceFailed_ = false;
        sourceFailureTold_ = false;
        rootListed_ = false;
        wentThroughAll_ = false;
        {
            QMutexLocker lock(&mutex_);
            numberBase_ = highestExistingNumber(workDir_);
            sources_.clear();
            feedSources_.clear();
        }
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
    if (stopRequested_) {
        endFeed();
        return;
    }
    if (PraseService *service = parseService_) {
        if (service->processedCount() < copiedCount_ - (MaxAhead - 1))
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
        prepareNext();
        if (pendingFiles_.isEmpty()) {
            // A folder of the tree that could not be read ended the
            // listing: the tree was not gone through.
            wentThroughAll_ = !sourceFailed_;
            endFeed();
            return;
        }
        switch (takeOne(pendingFiles_.takeFirst())) {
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

void FolderFeeder::reject(const QString &path, const QString &reason)
{
    const QString shown = platform::shownPath(path);
    if (quiet_) {
        if (passedOver_)
            passedOver_->append({shown, reason});
        return;
    }
    qWarning().noquote() << QStringLiteral("FolderFeeder: %1 is not imported: %2").arg(shown, reason);
    emit fileRejected(shown, reason);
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

FolderFeeder::Take FolderFeeder::takeOne(const QString &source)
{
    QFile in;
    platform::ImageHeader header;
    bool opened = false;
    QString why = examine(source, in, &header, &opened);
    if (!opened) {
        // Listed, and gone or unreadable now: the feed ends here, so that
        // the images after it are never taken before it.
        return failSource(source, why);
    }
    if (!why.isEmpty()) {
        reject(source, why);
        return Take::Skipped;
    }
    // The viewers decode with Qt, which reads no TIFF: every TIFF, of one
    // page or several, goes in as PNG pages.
    if (takenPageByPage(header)) {
        in.close();
        pagesSource_ = source;
        pagesLeft_ = header.pages;
        nextPage_ = 0;
        return startNextPage() ? Take::Pages : Take::Skipped;
    }
    // A file the recognition's decoder misreads is decoded here, off this
    // thread as a TIFF's pages are, and goes in as a PNG of its own.
    if (decodedOnIntake(header)) {
        in.close();
        pagesSource_ = source;
        pagesLeft_ = header.pages.mid(0, 1);
        nextPage_ = -1;
        return startNextPage() ? Take::Pages : Take::Skipped;
    }

    const QString shown = platform::shownPath(source);
    const QString cut = truncation(in, header);
    const QString target = nextTarget(source);
    // The bytes are hashed as they are read for the copy: what the folder
    // held, whatever becomes of the copy.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool readFailed = false;
    if (!in.seek(0) || !copyOpenFile(in, target, &why, &hash, &readFailed))
        return readFailed ? failSource(source, why) : failWorkFolder(target, why);
    if (!cut.isEmpty() && !quiet_) {
        qWarning().noquote() << QStringLiteral("FolderFeeder: %1 is imported as %2 although it is cut short: %3")
                                    .arg(shown, target, cut);
        emit fileIncomplete(shown, cut);
    }
    return feed(target, shown, sourceFor(source, -1, hash.result()));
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
    const QString shown = platform::shownPath(path);
    qWarning().noquote()
        << QStringLiteral("FolderFeeder: cannot read %1 (%2); the import ends here, the images after it are not taken")
               .arg(shown, why);
    sourceFailed_ = true;
    sourceFailureTold_ = true;
    emit fileRejected(shown, why);
    emit sourceFailed(shown, why);
    return Take::Fatal;
}

FolderFeeder::Take FolderFeeder::feed(const QString &copy, const QString &source, const FeedSource &from)
{
    {
        QMutexLocker lock(&mutex_);
        sources_.insert(copy, source);
        feedSources_.insert(copy, from);
    }
    ++fedCount_;
    ++copiedCount_;
    emit imgReady(fedCount_, copy);
    return Take::Fed;
}

bool FolderFeeder::startNextPage()
{
    const platform::ImageLimits limits = platform::imageLimits();
    while (!pagesLeft_.isEmpty()) {
        const QSize size = pagesLeft_.takeFirst();
        // -1 stays: the whole file.
        const int page = nextPage_ < 0 ? -1 : nextPage_++;
        const QString why = platform::pageRefusal(size, limits);
        if (!why.isEmpty()) {
            reject(pagesSource_, page < 0 ? why : QStringLiteral("第 %1 页：%2").arg(page + 1).arg(why));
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
        job->pixels = qint64(size.width()) * size.height();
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
    if (job->writeFailed)
        return failWorkFolder(job->temp, job->error);
    if (!job->error.isEmpty()) {
        // A page that cannot be read is passed over; a file that went away
        // meanwhile ends the feed, as any listed file that cannot be opened.
        QFile source;
        QString gone;
        if (!openRegularFile(job->source, source, &gone))
            return failSource(job->source, gone);
        reject(job->source,
               job->page < 0 ? job->error : QStringLiteral("第 %1 页：%2").arg(job->page + 1).arg(job->error));
        return Take::Skipped;
    }
    // The page is a PNG of its own: "<number>.png.norvel.png".
    const QString target = nextTarget(QStringLiteral("page.png"));
    QFile page(job->temp);
    if (!page.rename(target)) {
        const QString why = page.errorString();
        QFile::remove(job->temp);
        return failWorkFolder(target, why);
    }
    const QString shown = platform::shownPath(job->source);
    return feed(target, job->page < 0 ? shown : QStringLiteral("%1（第 %2 页）").arg(shown).arg(job->page + 1),
                sourceFor(job->source, job->page, job->pageKey));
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

QString FolderFeeder::feedName(const QString &root, const QString &path)
{
    // The paths a feed takes files by have every link resolved.
    const QString canonical = platform::canonicalPath(root);
    return QDir(platform::shownPath(canonical.isEmpty() ? root : canonical)).relativeFilePath(platform::shownPath(path));
}

void FolderFeeder::setSourceAliases(const QHash<QString, FeedSource> &byFileName)
{
    QMutexLocker lock(&mutex_);
    aliases_ = byFileName;
}

FeedSource FolderFeeder::sourceFor(const QString &path, int page, const QByteArray &sha256) const
{
    FeedSource from{feedName(rootDir_, path), page, sha256};
    QMutexLocker lock(&mutex_);
    return aliases_.value(from.name, from);
}

int FolderFeeder::imageCountUnder(const QString &root, const QString &workDir)
{
    const platform::ImageLimits limits = platform::imageLimits();
    int count = 0;
    for (const QString &source : imagesUnder(root, workDir)) {
        QFile in;
        platform::ImageHeader header;
        if (!examine(source, in, &header).isEmpty())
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
    FolderFeeder walker;
    walker.quiet_ = true;
    walker.passedOver_ = passedOver;
    walker.workDir_ = workDir;
    walker.pendingFolders_.append(root);
    QStringList out;
    for (;;) {
        walker.prepareNext();
        if (walker.pendingFiles_.isEmpty())
            return out;
        out += walker.pendingFiles_;
        walker.pendingFiles_.clear();
    }
}

void FolderFeeder::prepareNext()
{
    if (!pendingFiles_.isEmpty())
        return;
    while (pendingFiles_.isEmpty() && !pendingFolders_.isEmpty()) {
        const QString folderPath = pendingFolders_.takeFirst();
        const QByteArray real = platform::realPath(folderPath);
        if (real.isEmpty())
            folderUnreadable(folderPath, folderMissingText());
        else
            listFolder(folderPath, real);
        rootListed_ = true;
    }
}

void FolderFeeder::folderUnreadable(const QString &path, const QString &why)
{
    // A listing for a count names it and goes on.
    if (quiet_) {
        reject(path, why);
        return;
    }
    // A feed lists no further: the images of what follows would else be
    // taken before those of this folder, once it can be read again. The
    // root itself that cannot be read leaves a feed with no image at all.
    if (!rootListed_) {
        sourceFailed_ = true; // not gone through; noimage tells it
        reject(path, why);
    } else {
        failSource(path, why);
    }
    pendingFolders_.clear();
}

void FolderFeeder::listFolder(const QString &folderPath, const QByteArray &real)
{
    // Folders and files are known by their real paths as bytes: a QString
    // cannot hold every name (a GBK name, a stray byte), and such entries
    // are reached through links of ours (see os/FolderNames.h).
    QByteArray workReal;
    {
        QMutexLocker lock(&mutex_);
        workReal = platform::realPath(workDir_);
    }
    // The work folder itself: its copies would be imported again.
    if (!workReal.isEmpty() && real == workReal)
        return;
    listedFolders_.insert(real);
    // Every entry but hidden ones, names in every encoding: special files
    // and dangling links are reported, not passed over.
    QList<platform::FolderEntry> entries;
    if (!platform::listFolder(folderPath, &entries)) {
        folderUnreadable(folderPath, folderUnreadableText());
        return;
    }
    // Files and sub-folders in the order a file manager shows their names,
    // which is the order a scanner wrote them whether or not it pads its
    // numbers: the sides of a sheet that carry nothing of their student are
    // paired by it. Names alike as shown go by their bytes.
    std::sort(entries.begin(), entries.end(), [](const platform::FolderEntry &a, const platform::FolderEntry &b) {
        const int c = platform::compareFileNames(a.shownName, b.shownName);
        return c != 0 ? c < 0 : a.rawName < b.rawName;
    });
    const QStringList filters = imageNameFilters();
    for (const platform::FolderEntry &entry : qAsConst(entries)) {
        const QString &path = entry.shownPath;
        if (entry.path.isEmpty()) {
            reject(path, entry.error);
            continue;
        }
        const QFileInfo info(entry.path);
        if (info.isSymLink() && !info.exists()) {
            reject(path, QStringLiteral("链接指向的文件不存在"));
            continue;
        }
        const QByteArray target = platform::realPath(entry.path);
        // Taken by its real path when a QString holds that, else through
        // the path it was listed by.
        const QString usable = target.isEmpty() ? QString()
                               : platform::nameFitsQString(target) ? QFile::decodeName(target)
                                                                   : entry.path;
        if (info.isDir()) {
            if (target.isEmpty())
                reject(path, folderUnreadableText());
            else if (target == workReal)
                continue;
            else if (target == real || real.startsWith(target + '/'))
                reject(path, QStringLiteral("文件夹链接指向它的上级文件夹，不再进入"));
            else if (listedFolders_.contains(target))
                reject(path, QStringLiteral("与已导入的文件夹相同（链接），不再导入"));
            else {
                listedFolders_.insert(target);
                pendingFolders_.append(usable);
            }
            continue;
        }
        const QString &name = entry.shownName;
        const bool image = QDir::match(filters, name);
        if (!image && !isUnreadImageFormat(name)) {
            // Not an image by its name (notes, a folder's own records): told
            // all the same, as every file that is not imported is.
            reject(path, info.isFile() ? QStringLiteral("不是图像文件")
                                       : QStringLiteral("不是普通文件（管道、套接字或设备），不读取"));
            continue;
        }
        if (!info.isFile())
            reject(path, QStringLiteral("不是普通文件（管道、套接字或设备），不读取"));
        else if (!image)
            reject(path, QStringLiteral("不支持的图像格式（.%1）").arg(QFileInfo(name).suffix().toLower()));
        else if (target.isEmpty() || listedFiles_.contains(target))
            reject(path, target.isEmpty() ? QStringLiteral("无法读取") : QStringLiteral("与已导入的文件相同（链接），不再导入"));
        else {
            listedFiles_.insert(target);
            pendingFiles_.append(usable);
        }
    }
}

void FolderFeeder::endFeed()
{
    if (pageJob_) {
        pageJob_->abandon();
        pageJob_.reset();
    }
    pagesSource_.clear();
    pagesLeft_.clear();
    // A folder whose images the work folder took none of, or whose first
    // image could not be read, is not one without images: the failure was
    // told (workFolderFailed, sourceFailed).
    if (fedCount_ <= 0 && !workFolderFailed_ && !sourceFailureTold_)
        emit noimage();
    timer_->stop();
    running_ = false;
    pendingFolders_.clear();
    pendingFiles_.clear();
    listedFolders_.clear();
    listedFiles_.clear();
    stopRequested_ = 0;
    emit stoped();
}

} // namespace pm
