#include "EngineTestSupport.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"

#include <QDir>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QSqlError>
#include <QSqlQuery>

namespace enginetest {

standin::StandInServer *EngineFixture::server = nullptr;
standin::ExamRoutes *EngineFixture::exams = nullptr;

// googletest calls this once for each suite using the fixture, so the null check makes the later
// suites reuse the first one's server.
void EngineFixture::SetUpTestSuite()
{
    if (server)
        return;
    // Requests to the local server must not go through a proxy configured on the machine.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Static, since the server given this path is kept until the process ends; a local folder
    // would be removed on return.
    static QTemporaryDir data;
    server = new standin::StandInServer(
        standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), data.path()});
    exams = new standin::ExamRoutes(*server);
    ASSERT_TRUE(server->start(0));
}

void EngineFixture::SetUp()
{
    ASSERT_TRUE(workspace.isValid());
    root = QDir(workspace.path()).absolutePath();
    exams->setData(standin::ExamDataSet());
    exams->resetScripts();
    server->clearRequests();
    // The old context is dropped before the address is set, so settings changed by an earlier test
    // don't carry over. This precedes openEngine(), so an engine starts with the server's address
    // in place.
    DQLaunchContext::DeleteInstance();
    DQLaunchContext::GetInstance()->SetNorVelServer(server->baseUrl());
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("teacher01"));
}

// The upload manager holds its workspace engine: an engine is released, as
// the program does when it closes its workspace, so its threads end with the
// test instead of running into the process exit.
void EngineFixture::TearDown()
{
    for (const QWeakPointer<pm::Engine> &weak : qAsConst(opened))
        if (const QSharedPointer<pm::Engine> engine = weak.toStrongRef())
            engine->release();
    opened.clear();
}

QSharedPointer<pm::Engine> EngineFixture::openEngine()
{
    QSharedPointer<pm::Engine> engine(new pm::Engine);
    engine->setSelf(engine);
    EXPECT_TRUE(engine->setWorkspace(root, QString()));
    // Only a weak pointer is kept: the test decides how long the engine lives, and TearDown skips
    // one already gone.
    opened << engine;
    return engine;
}

// The exam is recorded under examId_subjectId, so "E1" and "S1" give "E1_S1", the key to pass to
// examEngine().
void EngineFixture::addScanExam(const QSharedPointer<pm::Engine> &engine, const QString &examId,
                                const QString &subjectId)
{
    const QString folder = pm::WorkspaceObj::joinPath(examId, subjectId);
    engine->makeDir(folder);
    engine->insertNewExamToDbAndModel(examId + QLatin1Char('_') + subjectId, examId, subjectId,
                                      QStringLiteral("考试") + examId, QStringLiteral("科目") + subjectId, folder);
}

void EngineFixture::serve(const ServedSubject &subject)
{
    // Changes are made on a copy and handed back whole at the end, so the other subjects' entries
    // stay as they were.
    standin::ExamDataSet data = exams->data();
    QJsonObject card;
    QJsonArray surfaces;
    for (int i = 0; i < subject.surfaces; ++i)
        surfaces.append(QJsonObject{{"surfaceNum", i + 1}});
    // The card goes out as JSON text inside a string value, not as a nested object. With surfaces
    // = 2 its entries have surfaceNum 1 and 2.
    card.insert(QStringLiteral("oneSurfaceInfo"), surfaces);
    data.subjectInfo.insert(subject.subjectId,
                            QJsonObject{{"studentIDType", subject.studentIDType},
                                        {"examRoomArrangement", subject.examRoomArrangement},
                                        {"schema_version", subject.schemaVersion},
                                        {"classSubjectCode", "C1"},
                                        {"markCardInfo", QString::fromUtf8(QJsonDocument(card).toJson(
                                                             QJsonDocument::Compact))},
                                        {"provinceInfo", QJsonArray()}});
    QJsonArray students;
    for (const Student &s : subject.students)
        students.append(QJsonObject{{"name", s.name.isEmpty() ? s.norvelID : s.name},
                                    {"nameStr", "py"},
                                    {"studentIDType", s.idType},
                                    {"norvelID", s.norvelID},
                                    {"userCode", s.userCode},
                                    {"examCode", s.examCode},
                                    {"examSiteNo", "01"},
                                    {"examSiteNum", 3}});
    // All students share one class, at the end of a single chain of unit, district, city and
    // province.
    const QJsonObject cls{{"classID", "K1"}, {"className", "一班"}, {"studentInfo", students}};
    const QJsonObject unit{{"unitID", "U1"}, {"unitName", "一中"}, {"unitNameStr", "yz"}, {"classInfo", QJsonArray{cls}}};
    const QJsonObject district{{"districtCode", "D1"}, {"districtName", "区"}, {"unitInfo", QJsonArray{unit}}};
    const QJsonObject city{{"cityCode", "C1"}, {"cityName", "市"}, {"districtInfo", QJsonArray{district}}};
    const QJsonObject province{{"provinceCode", "P1"}, {"provinceName", "省"}, {"cityInfo", QJsonArray{city}}};
    data.studentInfo.insert(subject.subjectId,
                            QJsonObject{{"provinceInfo", QJsonArray{province}},
                                        {"examRoomArrangement", subject.examRoomArrangement},
                                        {"studentVersion", subject.studentVersion}});
    data.versions.insert(subject.subjectId, QJsonObject{{"schema_version", subject.schemaVersion},
                                                        {"studentVersion", subject.studentVersion}});
    // An existing submitted list is kept, so serveSubmitted() may be called before or after
    // serve().
    if (!data.submitted.contains(subject.subjectId))
        data.submitted.insert(subject.subjectId,
                              QJsonObject{{"currentTime", 1700000000000.0}, {"studentList", QJsonArray()}});
    exams->setData(data);
}

// Replaces the subject's whole list: a second call must name the earlier students again if they
// are to remain.
void EngineFixture::serveSubmitted(const QString &subjectId, const QList<QPair<QString, QString>> &norvelAndCreator,
                                   double currentTime)
{
    standin::ExamDataSet data = exams->data();
    QJsonArray list;
    for (const auto &s : norvelAndCreator)
        list.append(QJsonObject{{"norvelID", s.first}, {"creator", s.second}});
    data.submitted.insert(subjectId, QJsonObject{{"currentTime", currentTime}, {"studentList", list}});
    exams->setData(data);
}

// A failed statement and a result without rows both fail the test without ending it. The invalid
// QVariant returned then reads as 0 through toInt(), so a check against 0 can still pass beside
// the reported failure.
QVariant EngineFixture::scalar(const QSharedPointer<pm::ExamDao> &dao, const QString &sql)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    if (!q.exec(sql) || !q.next()) {
        ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return QVariant();
    }
    return q.value(0);
}

void EngineFixture::exec(const QSharedPointer<pm::ExamDao> &dao, const QString &sql)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    if (!q.exec(sql))
        ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

void EngineFixture::addSurfaces(const QSharedPointer<pm::ExamDao> &dao,
                                const QList<std::tuple<int, int, int, QString, int>> &rows)
{
    // The insert takes one list per column, so rows are turned on their side. Rows {1, 1, 1001,
    // "S01", 1} and {2, 2, 1002, "S02", 0x2001} give columns[0] = 1, 2, columns[8] = S01, S02 and
    // columns[9] = 1001, 1002. The student comes before the paper here, unlike in the tuple.
    QVector<QList<QVariant>> columns(16);
    int sheet = 0;
    for (const auto &r : rows) {
        const QList<QVariant> row{std::get<0>(r), std::get<1>(r), ++sheet, sheet, 1, 0, QStringLiteral("p.png"),
                                  QStringLiteral("p.png"), std::get<3>(r), std::get<2>(r), std::get<4>(r),
                                  QString(), 0, 0, QStringLiteral("v1"), 1};
        // The 16 must match both the values in row and the size of columns; at() and the index are
        // out of range otherwise.
        for (int i = 0; i < 16; ++i)
            columns[i] << row.at(i);
    }
    PM_DB_HELPER(helper, dao);
    EXPECT_TRUE(dao->insertStudentSurface(helper.database(), columns));
}

int EngineFixture::asked(const QString &endpoint) const { return exams->asked(endpoint).size(); }

} // namespace enginetest
