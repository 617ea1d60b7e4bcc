#pragma once

#include "PellmorExport.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

class QTimer;

namespace pm {

class ExamDao;
class ExamEngine;

// Keeps one exam subject's template, base values and students in the exam
// database in step with the platform server. Lives on a thread of its own:
// every 5 s it compares the server's template and student versions with the
// stored ones and reloads what changed, every 60 s it marks the students whose
// papers were already uploaded, and after each change it runs the stale-paper
// checks. Server calls block this thread only; no database scope is held
// across one.
class PELLMOR_EXPORT ExamEngineWorker : public QObject
{
    Q_OBJECT
public:
    // Load statuses.
    enum { NotRequested = 0, Loading = 1, Ready = 2, Failed = 4 };

    ExamEngineWorker();
    ~ExamEngineWorker() override;

    // Called once, before the worker moves to its thread.
    void init(const QString &examSubjectId, ExamEngine *engine, QSharedPointer<ExamDao> dao);

    // Asks for a full load run (statuses 1 until it ends with 2 or 4).
    void startManualLoad();

    int baseInfoStatus() const { return m_baseInfoStatus.load(); }
    int schemaInfoStatus() const { return m_schemaInfoStatus.load(); }
    void setCheckPaused(int paused) { m_checkPaused.store(paused); }
    int checkPaused() const { return m_checkPaused.load(); }

    // Periods of the two timers (tests shorten them before the worker starts).
    void setIntervals(int refreshMs, int scanInfoMs);

    // Why the exam's template was last removed on the platform's word (its
    // version answer named no template version, or its template answer did
    // not know the exam subject), with when; empty once a template is stored
    // again, and while none was removed so. Any thread.
    QString templateClearedBy() const;

signals:
    void requestStart();
    void requestLoadStudentScanInfoLater();
    void requestCheckExpriesPaperData();
    void requestManualLoad();
    void schemaStudentLoadSuccess();
    void schemaStudentLoadFail();
    void schemaStudentRefreshSuccess();
    void schemaStudentRefreshFail();
    void DetectedDiffVersionSchemaPaper();
    void DetectedDeletedSchemaPaper();
    void DetectedStudentDeletedPaper();
    void DetectedDiffStudentMatchTypePaper();
    // A template stored (or removed) by a load that then failed, or handed
    // over to a newer request that failed: no success signal tells it.
    void schemaChangedInFailedLoad();

private slots:
    void onStart();
    void onManualLoad();
    void loadBaseInfo();
    void loadStudentScanInfo();
    void checkExpriesPaperData();

private:
    void runLoad();
    void abandonRun();
    void loadStudentScanInfoUnguarded();
    void checkExpriesPaperDataUnguarded();
    bool checkVersion();
    bool loadSchemaInfo();
    bool clearSchemaInfo();
    // clearSchemaInfo on the platform's word: why is kept for templateClearedBy.
    void clearSchemaInfoAsAnswered(const QString &why);
    // Reads the roster and stores the students it lists. With keptAsIs, a
    // roster of the student version stored while students are stored is
    // not stored again, and *keptAsIs tells whether the stored students
    // were left as they were (nothing stored).
    bool loadStudentInfo(bool *keptAsIs = nullptr);
    bool clearStudentInfo(const QString &version);
    QString cachedBaseInfo(const QString &key, bool &cached, QString &value);
    QString storedSchemaVersion();
    QString storedStudentVersion();
    bool hasStudents();
    void emitFail();
    void finishFailed(bool requested, int expectedStep);

    QString m_examSubjectId;
    ExamEngine *m_examEngine = nullptr;
    QSharedPointer<ExamDao> m_dao;
    QTimer *m_scanInfoTimer;
    QTimer *m_refreshTimer;
    std::atomic<int> m_runGuard{0};
    std::atomic<int> m_baseInfoStatus{0};
    std::atomic<int> m_schemaInfoStatus{0};
    std::atomic<int> m_loadStep{0};
    std::atomic<int> m_checkPaused{0};
    bool m_schemaChanged = false;
    bool m_studentChanged = false;
    bool m_schemaDeleted = false;
    bool m_studentDeleted = false;
    bool m_loadedOnce = false;
    // A template was stored (or removed) and no signal told it yet.
    bool m_templateUnannounced = false;
    bool m_schemaVersionCached = false;
    bool m_studentVersionCached = false;
    QString m_cachedSchemaVersion;
    QString m_cachedStudentVersion;
    bool m_studentCountCached = false;
    int m_cachedStudentCount = 0;
    mutable QMutex m_clearedMutex; // guards m_templateClearedBy
    QString m_templateClearedBy;
};

} // namespace pm
