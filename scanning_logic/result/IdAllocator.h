#pragma once

// Surface and paper ids of one exam database. Every batch of an exam takes its
// ids from the one allocator of the exam database, under one lock, so two
// batches scanned at once never hand out the same id.

#include "PellmorExport.h"

#include <QMutex>
#include <QSharedPointer>

#include <functional>

namespace pm {

class ExamDao;

class PELLMOR_EXPORT ExamIdAllocator
{
public:
    // The allocator of the exam database behind dao (shared by every holder
    // of that data-access object); an empty dao gets a private allocator.
    static QSharedPointer<ExamIdAllocator> forDao(const QSharedPointer<ExamDao> &dao);

    // Next surface id. On first use the counter starts from seed() (the
    // largest stored surface id, at least 1); a seed of 0 or less leaves the
    // allocator unstarted and is returned as a failure (-1).
    int nextSurfaceId(const std::function<int()> &seed);
    // Next paper id. On first use the counter starts at max(1000, seed()).
    int nextPaperId(const std::function<int()> &seed);

private:
    QMutex m_mutex;
    int m_surface = -1;
    int m_paper = -1;
};

// Source of new paper ids of an exam.
class PELLMOR_EXPORT PaperIdGenerator
{
public:
    virtual ~PaperIdGenerator() = default;
    virtual int next() = 0;
};

// The exam's paper ids: max(1000, largest stored paper_id) + 1, then one up
// per call; never given back.
class PELLMOR_EXPORT DefaultPaperIdGenerator : public PaperIdGenerator
{
public:
    explicit DefaultPaperIdGenerator(QSharedPointer<ExamDao> dao);
    int next() override;

private:
    QSharedPointer<ExamDao> m_dao;
    QSharedPointer<ExamIdAllocator> m_allocator;
};

} // namespace pm
