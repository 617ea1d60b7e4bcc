#pragma once

#include "PellmorExport.h"
#include "batch/Service.h"
#include "engine/EngineHold.h"
#include "engine/SelfHoldObj.h"
#include "engine/WorkspaceObj.h"

#include <QSharedPointer>

#include <atomic>

namespace pm {

class ExamDao;

// One scanning batch of an exam: its number, its folder and the batch
// state it keeps in the exam database.
class PELLMOR_EXPORT BatchEngine : public Service,
                                   public WorkspaceObj,
                                   public EngineHold,
                                   public SelfHoldObj<BatchEngine>
{
    Q_OBJECT
public:
    explicit BatchEngine(QObject *parent = nullptr);
    ~BatchEngine() override;

    void setBatchNo(int batchNo) { m_batchNo = batchNo; }
    int batchNo() const { return m_batchNo; }
    void setExamDbPool(QSharedPointer<ExamDao> dao) { m_dao = std::move(dao); }
    QSharedPointer<ExamDao> examDao() const { return m_dao; }

    bool isRunning() override { return m_running; }

    // Writes this batch's batch_status in one transaction.
    bool updateBatchStatus(int batch_status);
    // The largest surface_id of the exam, or 1 when there is none; new
    // surfaces are numbered upward from it. -1 when the database cannot be
    // read, so no surface is numbered on a guess.
    int nextSurfaceNo();

public slots:
    // Marks the batch started (batch_status 1).
    void start() override;
    // Marks the batch stopped (batch_status 2) and reports it.
    void stop() override;

private:
    QSharedPointer<ExamDao> m_dao;
    int m_batchNo = 0;
    std::atomic_bool m_running{false};
};

} // namespace pm
