#pragma once

#include "PellmorExport.h"

#include <QMap>
#include <mutex>
#include <QSharedPointer>
#include <QString>

namespace pm {

class Engine;
class ExamDao;

// The workspace's open exam databases, one ExamDao per scan exam, opened at
// the first request and kept open. Safe to use from several threads.
class PELLMOR_EXPORT ExamDbPoolManager
{
public:
    explicit ExamDbPoolManager(Engine *engine);
    ~ExamDbPoolManager();

    // The exam's DAO. Empty when the scan exam has no scanexam row (no folder
    // to put its database in) or when its database could not be opened; a
    // failed open is tried again at the next request.
    QSharedPointer<ExamDao> getExamDao(const QString &scanExamId);

    // Whether the scan exam's database exists (without opening or making it).
    bool hasExamDb(const QString &scanExamId);

    static QString examDbName() { return QStringLiteral("exam.db"); }

    // Cuts the pool off its workspace engine (when the engine is released):
    // it lets its databases go and opens none any more.
    void detach();

private:
    Engine *attachedEngine();

    std::mutex m_mutex;
    QMap<QString, QSharedPointer<ExamDao>> m_daos;
    Engine *m_engine;
};

} // namespace pm
