#pragma once

// An exam for batch tests: an exam database with students and a batch row,
// the template given by the test, real parsers, paper ids and item models,
// and a base-information state the test sets.

#include "ResultTestSupport.h"

#include "batch/BatchEngine.h"
#include "batch/BatchExam.h"
#include "result/Parsers.h"
#include "template/SchemaLoader.h"
#include "feeders/ManualFeeder.h"

#include <QAbstractItemModel>
#include <QSharedPointer>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

namespace btest {

class FixedLoader : public pm::SchemaLoader
{
public:
    QSharedPointer<const pm::SchemaBase> current;
    QSharedPointer<const pm::SchemaBase> schema() override { return current; }
};

class TestExam : public pm::BatchExam
{
public:
    TestExam(QSharedPointer<pm::ExamDao> dao, QSharedPointer<const pm::SchemaBase> schema);

    QString scanExamId1() override { return scanExamId; }
    QSharedPointer<pm::SchemaLoader> getSchemaLoader() override { return loader; }
    QSharedPointer<pm::ParserFactory> getParserFactory() override { return parsers; }
    QSharedPointer<pm::PaperIdGenerator> GetPaperIdGenerator() override { return paperIds; }
    QSharedPointer<QStandardItemModel> examBatchModel() override;
    QSharedPointer<QStandardItemModel> exameSurfaceModel() override;
    QSharedPointer<QAbstractItemModel> examPaperModel() override { return paperModel; }
    void LoadBaseInfoAsyn() override { ++loadRequests; }
    int baseInfoLastRefreshStatus() override { return baseInfo; }
    int SchemaInfoLastRefreshStatus() override { return schemaInfo; }
    int nextCommitId() override
    {
        ++commitIdsTaken;
        return ++lastCommitId;
    }

    QString scanExamId = QStringLiteral("exam_1");
    QSharedPointer<pm::ExamDao> dao;
    // The thread the exam was made on: its models live there, as an exam
    // engine's live on the engine's thread, whichever thread asks for them
    // first (a batch run's thread ends, and a refresh queued to a model of
    // an ended thread would never run).
    QThread *home = nullptr;
    QSharedPointer<FixedLoader> loader;
    QSharedPointer<pm::ParserFactory> parsers;
    QSharedPointer<pm::PaperIdGenerator> paperIds;
    QSharedPointer<QStandardItemModel> batchModel;
    QSharedPointer<QStandardItemModel> surfaceModel;
    QSharedPointer<QAbstractItemModel> paperModel;
    std::atomic_int baseInfo{Loaded};
    std::atomic_int schemaInfo{Loaded};
    std::atomic_int loadRequests{0};
    int lastCommitId = 10000;
    int commitIdsTaken = 0;
};

// A batch engine of batch 1 in root/b1 over the exam.
QSharedPointer<pm::BatchEngine> makeBatch(const QSharedPointer<TestExam> &exam, const QString &root, int batchNo = 1);

// A PNG that only declares its size (its signature, its IHDR chunk and a
// little filler): a bomb when the size is large, a dot when it is 1 x 1.
QByteArray declaredPng(quint32 width, quint32 height);

// A small PNG (of the least size a page may have) whose bytes differ per
// seed, so every copy can be traced back to its source.
QByteArray seededPng(int seed);

} // namespace btest

#include "QLNFMarkCardStruct.h"
#include "owncard/FilledCard.h"

namespace btest {

// Own answer cards of one two-sided card: the template and scans of
// students' sheets written as image files.
class OwnCardKit
{
public:
    explicit OwnCardKit(std::uint64_t seed = 41);

    QSharedPointer<const pm::SchemaBase> schema() const { return m_schema; }
    int sides() const { return int(card.surfaces.size()); }
    // Writes the scan of one side of the student's sheet; direction 1..4 is
    // the turn of the scan; marks false draws a sheet without locate marks;
    // a non-zero noiseSeed adds light noise of that seed, so that no two
    // scans are equal bytes.
    void writeSide(const QString &path, const std::string &examNumber, int side, int direction = 1,
                   bool marks = true, std::uint64_t noiseSeed = 0) const;

    QLNFMarkCardStruct card;
    tallmark::test::owncard::CardTruth base;

private:
    QSharedPointer<const pm::SchemaBase> m_schema;
};

using tallmark::test::ManualFeeder;

} // namespace btest

#include "cards/TemplatePages.h"

namespace btest {

// A two-page card of another layout whose first page carries a Code 128
// exam-number box, and scans of students' pages.
class OtherLayoutKit
{
public:
    OtherLayoutKit();

    QSharedPointer<const pm::SchemaBase> schema() const { return m_schema; }
    // Writes the scan of one page (0 or 1) of the student's sheet turned by
    // the direction code (1, 2, 4 or 8).
    void writePage(const QString &path, const std::string &examNumber, int page, int direction) const;

    std::vector<tallmark::test::TemplatePage> pages;
    cv::Rect barcode;

private:
    QSharedPointer<const pm::SchemaBase> m_schema;
};

} // namespace btest
