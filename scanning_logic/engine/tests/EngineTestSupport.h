#pragma once

#include "ExamRoutes.h"
#include "StandInServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSharedPointer>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

namespace pm {
class Engine;
class ExamDao;
class ExamEngine;
} // namespace pm

namespace enginetest {

struct Student
{
    QString norvelID;
    int idType = 0; // 1 examCode, 2 userCode, other norvelID
    QString userCode;
    QString examCode;
    QString name;
};

// One exam subject as the stand-in server serves it.
struct ServedSubject
{
    QString subjectId;
    QString schemaVersion;
    QString studentVersion;
    QList<Student> students;
    int studentIDType = 1;
    int examRoomArrangement = 0;
    int surfaces = 2; // oneSurfaceInfo entries of the own-card template
};

// A workspace folder with the stand-in server in the same process and the
// settings pointing at it. The server lives for the whole test program; its
// record and data are reset before every test.
class EngineFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A workspace engine on root (the folder of this test).
    QSharedPointer<pm::Engine> openEngine();
    // Records a scan exam in the engine's all.db and makes its folder.
    void addScanExam(const QSharedPointer<pm::Engine> &engine, const QString &examId, const QString &subjectId);

    // Puts the subject into the server's data (replacing it).
    void serve(const ServedSubject &subject);
    // Adds students to the server's "submited" list of a subject.
    void serveSubmitted(const QString &subjectId, const QList<QPair<QString, QString>> &norvelAndCreator,
                        double currentTime = 1700000000000.0);

    static QVariant scalar(const QSharedPointer<pm::ExamDao> &dao, const QString &sql);
    static void exec(const QSharedPointer<pm::ExamDao> &dao, const QString &sql);
    // Surfaces (surface_id, batch_no, paper_id, student_id, status).
    static void addSurfaces(const QSharedPointer<pm::ExamDao> &dao,
                            const QList<std::tuple<int, int, int, QString, int>> &rows);
    int asked(const QString &endpoint) const;

    static standin::StandInServer *server;
    static standin::ExamRoutes *exams;

    QTemporaryDir workspace;
    QString root;
    QList<QWeakPointer<pm::Engine>> opened; // released at tear-down
};

} // namespace enginetest
