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
    // Images that arrived after the base information failed and were not
    // taken in (each is logged with its path).
    int droppedCount() const { return m_dropped; }
    int acceptedCount() const { return m_accepted; }
    QThreadPool *threadPool() const { return m_pool.data(); }

    // The copy name of image n with the source file's complete suffix.
    static QString copyName(int n, const QString &sourcePath);
    // The highest number among the "<number>.<suffix>" files of a folder.
    static int highestNumberedFile(const QString &dir);

signals:
    void stoped();
    void stopByLoadSchemaError();
    void stopByLoadStudentError();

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
    void feederStopped();
    // Copies the image into the batch folder unless it is already the copy;
    // returns the copy's name (the number may move past copies that exist).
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
};

} // namespace pm
