#pragma once

#include "PellmorExport.h"
#include "batch/IFeeder.h"

#include <QMutex>
#include <QSet>
#include <QStringList>

#include <atomic>

class QTimer;

namespace pm {

// Feeds the images of a folder tree into a batch: the tree is walked breadth
// first, the images of each folder in the order of their base names; each
// image is copied into the work folder as "<number>.<suffix>.norvel.png" and
// announced with imgReady, one per timer tick, holding back while too many
// copies wait for recognition. Source images are only ever read.
class PELLMOR_EXPORT FolderFeeder : public IFeeder
{
    Q_OBJECT
public:
    // Milliseconds between two copies.
    static constexpr int TickMs = 100;
    // Copies that may wait for recognition before the feeder holds back.
    static constexpr int MaxAhead = 5;

    FolderFeeder();
    ~FolderFeeder() override;

    void setRootDir(QString rootDir);
    // Not owned; must outlive the feed or be cleared with nullptr.
    void setParseService(PraseService *service);

    bool isRunning() override;

    // The copy name of the source file fileName for copy number n.
    static QString copyName(const QString &fileName, int n);

signals:
    void noimage();
    // A listed file that is not imported (unreadable, empty); the feed goes
    // on. Also written to the log.
    void fileRejected(QString path, QString reason);
    // A copy could not be written into the work folder (a full disk, a
    // folder that went away): the feed ends. Also written to the log.
    void workFolderFailed(QString path, QString reason);

public slots:
    void start() override;
    void stop() override;
    void setWorkDir(QString workDir) override;
    int type() override;

private slots:
    void doWork();

private:
    void doWorkUnguarded();
    void prepareNext();
    void endFeed();
    // Copies one source file; false when it was skipped (reported already).
    // Sets fatal when the work folder cannot take copies at all.
    bool copyOne(const QString &source, bool &fatal);
    int highestExistingNumber(const QString &workDir) const;

    QStringList pendingFolders_;
    QStringList pendingFiles_;
    QString rootDir_;
    std::atomic_int stopRequested_{0};
    std::atomic_bool running_{false};
    QTimer *timer_ = nullptr;
    QString workDir_;
    QMutex mutex_;
    int fedCount_ = 0;
    std::atomic<PraseService *> parseService_{nullptr};
    std::atomic_int copiedCount_{0};
    // Canonical folders listed in this feed: a link back to an ancestor is
    // not walked again.
    QSet<QString> listedFolders_;
    // Copies are numbered after this, so a later run never overwrites the
    // images of an earlier one in the same folder.
    int numberBase_ = 0;
};

} // namespace pm
