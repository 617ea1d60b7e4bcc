#pragma once

#include "ObjectStorage.h"
#include "ResultEndpoint.h"
#include "StandInServer.h"
#include "StudentRoutes.h"

#include <QSharedPointer>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

namespace pm {
class Engine;
class EngineDao;
class ExamDao;
class UploadManager;
} // namespace pm

namespace uploadtest {

struct Student
{
    QString examineeID;
    int idType = 0;
    QString norvelID;
    QString userCode;
    QString examCode;
};

struct Surface
{
    Surface(int id, int paper, QString student, int batch = 1, int commit = 1, int status = 0x100001,
            QString result = QString())
        : id(id), paper(paper), student(std::move(student)), batch(batch), commit(commit), status(status),
          result(std::move(result))
    {
    }
    int id;
    int paper;
    QString student;
    int batch;
    int commit;
    int status;     // default: committed, student found
    QString result; // surface_result; empty: a small own-card result
};

// One workspace with the stand-in server, the Ferrandel stand-in and the
// settings pointing at them. The server lives for the whole test program
// (stopping civetweb is slow); its record is cleared before every test.
class UploadFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Opens the workspace: the workspace engine and its upload manager start.
    void openWorkspace();
    void closeWorkspace();

    // A scan exam with its exam database; kind 0 own cards, 1 other layouts.
    QSharedPointer<pm::ExamDao> addExam(const QString &examId, const QString &courseId, int kind = 0);
    void addStudents(const QSharedPointer<pm::ExamDao> &dao, const QList<Student> &students);
    // Surfaces with their page images on disk (remote_path relative to the root).
    void addSurfaces(const QSharedPointer<pm::ExamDao> &dao, const QString &examId, const QString &courseId,
                     const QList<Surface> &surfaces);
    // Two papers of two surfaces, students S<paper>, one commit.
    void addCommit(const QSharedPointer<pm::ExamDao> &dao, const QString &examId, const QString &courseId,
                   int batch, int commit, int firstPaper, int papers = 2);

    QVariant examScalar(const QSharedPointer<pm::ExamDao> &dao, const QString &sql);
    void examExec(const QSharedPointer<pm::ExamDao> &dao, const QString &sql);
    QVariant workspaceScalar(const QString &sql);
    void workspaceExec(const QString &sql);
    int taskStatus(const QString &taskId);
    // The object stored under a name (empty when none).
    QByteArray storedObject(const QString &objectName) const;

    QSharedPointer<pm::UploadManager> manager() const;

    static standin::StandInServer *server;
    static standin::ResultEndpoint *results;
    static standin::StudentRoutes *students; // empty at each test's start
    static QTemporaryDir *serverData;

    QTemporaryDir workspace;
    QTemporaryDir programDir;
    QString root;
    QSharedPointer<pm::Engine> engine;
    // Kept after the workspace is closed, for checks from outside.
    QSharedPointer<pm::EngineDao> workspaceDao;
};

} // namespace uploadtest
