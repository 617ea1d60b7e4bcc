#include "batch/FolderFeeder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace pm {

namespace {

const QString kCopyEnding = QStringLiteral(".norvel.png");

QStringList imageFilters()
{
    return {QStringLiteral("*.bmp"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
            QStringLiteral("*.png"), QStringLiteral("*.gif"), QStringLiteral("*.norvel.png")};
}

} // namespace

FolderFeeder::FolderFeeder()
    : timer_(new QTimer(this))
{
    timer_->setInterval(TickMs);
    connect(timer_, &QTimer::timeout, this, &FolderFeeder::doWork);
}

FolderFeeder::~FolderFeeder() = default;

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
        pendingFolders_.clear();
        pendingFiles_.clear();
        listedFolders_.clear();
        stopRequested_ = 0;
        fedCount_ = 0;
        running_ = true;
        pendingFolders_.append(rootDir_);
        copiedCount_ = 0;
        {
            QMutexLocker lock(&mutex_);
            numberBase_ = highestExistingNumber(workDir_);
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
    // One copy per tick; files that cannot be taken are reported and passed
    // over within the same tick.
    for (;;) {
        prepareNext();
        if (pendingFiles_.isEmpty()) {
            endFeed();
            return;
        }
        const QString source = pendingFiles_.takeFirst();
        bool fatal = false;
        if (copyOne(source, fatal))
            return;
        if (fatal) {
            endFeed();
            return;
        }
    }
}

bool FolderFeeder::copyOne(const QString &source, bool &fatal)
{
    fatal = false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        const QString reason = in.errorString();
        qWarning().noquote() << QStringLiteral("FolderFeeder: cannot read %1 (%2); it is not imported").arg(source, reason);
        emit fileRejected(source, reason);
        return false;
    }
    const QByteArray bytes = in.readAll();
    const bool readFailed = in.error() != QFileDevice::NoError;
    in.close();
    if (readFailed || bytes.isEmpty()) {
        const QString reason = readFailed ? QStringLiteral("unreadable") : QStringLiteral("empty");
        qWarning().noquote() << QStringLiteral("FolderFeeder: %1 is %2; it is not imported").arg(source, reason);
        emit fileRejected(source, reason);
        return false;
    }

    QString target;
    int number = 0;
    {
        QMutexLocker lock(&mutex_);
        number = numberBase_ + fedCount_ + 1;
        // Never overwrite: a name taken meanwhile moves the numbering on.
        for (;;) {
            target = workDir_ + QDir::separator() + copyName(source, number);
            if (!QFileInfo::exists(target))
                break;
            ++numberBase_;
            ++number;
        }
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QString reason = out.errorString();
        qWarning().noquote() << QStringLiteral("FolderFeeder: cannot write %1 (%2); the import ends").arg(target, reason);
        fatal = true;
        emit workFolderFailed(target, reason);
        return false;
    }
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        const QString reason = out.errorString();
        qWarning().noquote() << QStringLiteral("FolderFeeder: writing %1 failed (%2); the import ends")
                                    .arg(target, reason);
        out.close();
        out.remove();
        fatal = true;
        emit workFolderFailed(target, reason);
        return false;
    }
    out.close();
    ++fedCount_;
    ++copiedCount_;
    emit imgReady(fedCount_, target);
    return true;
}

void FolderFeeder::prepareNext()
{
    if (!pendingFiles_.isEmpty())
        return;
    QString workCanonical;
    {
        QMutexLocker lock(&mutex_);
        workCanonical = QFileInfo(workDir_).canonicalFilePath();
    }
    while (pendingFiles_.isEmpty() && !pendingFolders_.isEmpty()) {
        const QString folderPath = pendingFolders_.takeFirst();
        const QString canonical = QFileInfo(folderPath).canonicalFilePath();
        // A folder reached twice (through a link) or the work folder itself
        // (its copies would be imported again) is not listed.
        if (canonical.isEmpty() || listedFolders_.contains(canonical) || canonical == workCanonical)
            continue;
        listedFolders_.insert(canonical);

        const QDir folder(canonical);
        QFileInfoList files = folder.entryInfoList(imageFilters(), QDir::Files, QDir::NoSort);
        const QFileInfoList dirs = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
            return QString::compare(a.baseName(), b.baseName(), Qt::CaseSensitive) < 0;
        });
        for (const QFileInfo &f : files) {
            const QString path = f.canonicalFilePath();
            if (!path.isEmpty())
                pendingFiles_.append(path);
        }
        for (const QFileInfo &d : dirs) {
            const QString path = d.canonicalFilePath();
            if (!path.isEmpty() && !listedFolders_.contains(path))
                pendingFolders_.append(path);
        }
    }
}

void FolderFeeder::endFeed()
{
    if (fedCount_ <= 0)
        emit noimage();
    timer_->stop();
    running_ = false;
    pendingFolders_.clear();
    pendingFiles_.clear();
    listedFolders_.clear();
    stopRequested_ = 0;
    emit stoped();
}

} // namespace pm
