#pragma once

#include "PellmorExport.h"
#include "batch/IFeeder.h"
#include "batch/SurfaceData.h"
#include "engine/WorkspaceObj.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSharedPointer>
#include <QThreadPool>

#include <atomic>

namespace pm {

class BatchEngine;
class ParserFactory;
class SurfaceNoGenerator;
class SurfaceSequenceTracker;

// One run of a scan batch, on the batch's own thread: takes each image the
// feeder delivers, copies it into the batch folder under the next free
// "<number>.<suffix>" name, recognises it on a pool of as many threads as the
// processor has, hands the recognised surfaces to the batch's result handler
// at most every 300 ms and ends the run (stoped, once) after the feeder has
// stopped and the last surface has been handed over.
class PELLMOR_EXPORT BatchWorker : public QObject, public WorkspaceObj, public PraseService
{
    Q_OBJECT
public:
    // Least time between two hand-overs to the result handler.
    static constexpr int FlushSpacingMs = 300;
    // A hand-over is repeated after this while surfaces wait.
    static constexpr int FlushRepeatMs = 500;
    // Polling step while the exam's base information loads.
    static constexpr int BaseInfoPollMs = 100;

    BatchWorker(int batchNo, QSharedPointer<SurfaceNoGenerator> surfaceNos);
    ~BatchWorker() override;

    void setBatchEngine(BatchEngine *engine) { m_engine = engine; }
    void setFeeder(QSharedPointer<IFeeder> feeder);
    void setParserFactory(QSharedPointer<ParserFactory> factory);
    // How long images wait for the exam's base information before the run
    // gives up as if loading had failed (default two minutes).
    void setBaseInfoTimeoutMs(int ms) { m_baseInfoTimeoutMs = ms; }

    int processedCount() override { return m_processed; }
    // Images that arrived after the base information or the template failed:
    // not recognised, but kept in the batch folder for a re-run (each is
    // logged with its path).
    int droppedCount() const { return m_dropped; }
    // Images already in the batch folder are taken where they are (a re-run
    // of the batch's kept images) instead of being copied.
    void setTakeInPlace(bool inPlace) { m_inPlace = inPlace; }
    int acceptedCount() const { return m_accepted; }
    QThreadPool *threadPool() const { return m_pool.data(); }

    // The copy name of image n with the source file's complete suffix.
    static QString copyName(int n, const QString &sourcePath);
    // The batch folder's list of images kept for a re-run: one line per
    // image, "<sheet number><tab><file name>".
    static constexpr const char *kKeptList = "kept-images.txt";
    // Adds an image (a file of the batch folder) to that list, which is
    // replaced whole with the new line or, when it cannot be (a full disk),
    // stays as it was; false, with why, then.
    static bool addKeptImage(const QString &batchDir, int sheetNo, const QString &fileName, QString *why);
    // The bytes of that list: empty when there is none. False, with why,
    // when one is there and cannot be read (not a plain file, beyond any
    // such list's size, not readable to this user) or is empty: the list is
    // made with its first line and only gains lines, so one emptied says
    // nothing of what the batch keeps.
    static bool readKeptList(const QString &batchDir, QByteArray *bytes, QString *why);
    // The highest number among the "<number>.<suffix>" files of a folder.
    static int highestNumberedFile(const QString &dir);

signals:
    void stoped();
    // The template could not be had; why says what the loader reported.
    void stopByLoadSchemaError(QString why);
    void stopByLoadStudentError();
    // The result handler gave up storing (why says why): the run stops and
    // what was not stored is kept for a re-run.
    void stopByStoreError(QString why);
    // A page could not be written into the batch folder: the run stops.
    void writeFailed(QString path, QString reason);
    // The image of a page taken in could not be read at all (see
    // SurfaceData::unreadable); the page is stored as not recognised.
    void imageUnreadable(QString copyPath, QString reason);
    // Which file of the fed folder an image taken in came from could not
    // be written into the batch's record (record, the file as the user
    // knows it, why); the image is taken in all the same.
    void sourceNotRecorded(QString record, QString source, QString reason);

public slots:
    bool WaitBaseInfoLoad();
    void dowork();
    void dowork1(int sheetNo, QString img_path);
    void dowork2();
    void stop();
    void setBatchNo(int batchNo);

protected:
    void afterSetWorkspace() override;

private:
    void takeImage(int sheetNo, const QString &imgPath);
    void flushOrEnd();
    void failBaseInfo(const char *why);
    // The template is gone (its load failed): the run stops, as for the
    // base information; what comes later is kept, not recognised.
    void failTemplate();
    QString templateFailure() const;
    void failStore(const QString &why);
    // Marks the run stopped for a reason (once: false when it was already)
    // and asks the feeder to stop.
    bool stopOnce(bool &stopped, const QString &line);
    void failWrite(const QString &path, const QString &reason);
    // Leading recognised surfaces of the queue that will not be stored:
    // noted as kept for a re-run and taken off the queue.
    void keepParsedSurfaces(const char *why);
    // Places an image that cannot be recognised now in the batch folder and
    // notes it (with its sheet) in the folder's list of kept images.
    void keepImage(int sheetNo, const QString &imgPath, const char *why);
    void noteKept(int sheetNo, const QString &copyPath);
    // Records which image of the folder a copy is; false when the import's
    // record takes no line for it (the run then ends): the copy is not
    // taken in.
    bool recordSource(const QString &name, const QString &imgPath);
    void dropCopy(const QString &name, const QString &imgPath);
    void feederStopped();
    // Copies the image into the batch folder unless it is already the copy;
    // returns the copy's name (the number may move past copies that exist),
    // empty when it could not be written (the run then stops).
    QString placeCopy(const QString &imgPath);

    QSharedPointer<QThreadPool> m_pool;
    QSharedPointer<IFeeder> m_feeder;
    QSharedPointer<ParserFactory> m_parsers;
    SurfaceQueue m_queue;
    QSharedPointer<SurfaceNoGenerator> m_surfaceNos;
    QSharedPointer<SurfaceSequenceTracker> m_tracker;
    int m_batchNo;
    int m_sheetCount = 0;
    int m_imageCount = 0;
    int m_lastSheetNo = -1;
    std::atomic_int m_running{0};
    // The user's stop, kept for a run whose feeder has not started yet.
    std::atomic_bool m_stopAsked{false};
    BatchEngine *m_engine = nullptr;
    bool m_feederStopped = false;
    int m_baseInfoState = 0;
    int m_baseInfoTimeoutMs = 120000;
    QElapsedTimer m_flushTimer;
    QElapsedTimer m_runTimer;
    std::atomic_int m_processed{0};
    int m_accepted = 0;
    int m_dropped = 0;
    bool m_retryPending = false;
    bool m_templateFailed = false;
    bool m_storeFailed = false;
    bool m_writeFailed = false;
    bool m_inPlace = false;
};

} // namespace pm
