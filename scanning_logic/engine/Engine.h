#pragma once

#include "PellmorExport.h"
#include "engine/SelfHoldObj.h"
#include "engine/WorkspaceObj.h"

#include <QMap>
#include <mutex>
#include <QObject>
#include <QSharedPointer>

namespace pm {

class EngineDao;
class ExamDbPoolManager;
class ExamEngine;
class UploadManager;

// The workspace engine: owns the workspace database (all.db at the
// workspace root), the pool of exam databases and one exam engine per scan
// exam.
class PELLMOR_EXPORT Engine : public QObject, public WorkspaceObj, public SelfHoldObj<Engine>
{
    Q_OBJECT
public:
    explicit Engine(QObject *parent = nullptr);
    ~Engine() override;

    QSharedPointer<EngineDao> engineDao() const;
    QSharedPointer<ExamDbPoolManager> examDbPoolManager() const;
    // The workspace's upload manager, made when the workspace is set.
    QSharedPointer<UploadManager> uploadManager() const;
    // Stops the uploads and releases the upload manager.
    void closeUploads();

    // The scan exam's folder relative to the workspace root; empty when no
    // scanexam row has that id (or the workspace database is unreadable).
    QString examWorkspace(const QString &scanExamId);

    // The exam engine of a scan exam, made at the first request; empty when
    // the scan exam has no scanexam row.
    QSharedPointer<ExamEngine> examEngine(const QString &scanExamId);

    static QString workspaceDbName() { return QStringLiteral("all.db"); }

protected:
    void afterSetWorkspace() override;

private:
    QSharedPointer<EngineDao> m_dao;
    QSharedPointer<ExamDbPoolManager> m_pool;
    QSharedPointer<UploadManager> m_uploadManager;
    std::mutex m_examMutex;
    QMap<QString, QSharedPointer<ExamEngine>> m_examEngines;
};

} // namespace pm
