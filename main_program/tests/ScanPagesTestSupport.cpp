/*
 * Builds the environment the scan page tests run in: the process-wide facade opened on the
 * fixture's root folder, a visible window and an export route on the shared server. Suite setup
 * makes the route once, and each test's setup then resets its answer and opens the workspace. The
 * two database helpers write through the DAO the caller passes.
 */
#include "ScanPagesTestSupport.h"

#include "engine/Engine.h"
#include "engine/EnginePublic.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QSqlError>
#include <QSqlQuery>

standin::ExportRoutes *ScanPagesFixture::exportRoutes = nullptr;

void ScanPagesFixture::SetUpTestSuite()
{
    UploadFixture::SetUpTestSuite();
    // The pointer is static, so a later suite in the same process reuses the route instead of
    // adding a second one.
    if (!exportRoutes)
        exportRoutes = new standin::ExportRoutes(*server);
}

void ScanPagesFixture::SetUp()
{
    UploadFixture::SetUp();
    // The route outlives a test, so an answer scripted by the previous one must be reset here.
    exportRoutes->setAnswer(standin::ExportRoutes::Answer::File);
    // The pages reach the workspace through the process-wide facade: the
    // fixture's engine is the facade's.
    ASSERT_TRUE(pm::EnginePublic::curInstance()->setWorkspace(root));
    engine = pm::EnginePublic::curInstance()->engine();
    ASSERT_TRUE(engine && engine->uploadManager());
    workspaceDao = engine->engineDao();
    window.resize(1100, 780);
    window.show();
}

void ScanPagesFixture::TearDown()
{
    UploadFixture::TearDown();
    // A folder that cannot be made: the facade is left without a workspace.
    pm::EnginePublic::curInstance()->setWorkspace(QStringLiteral("/dev/null/no-workspace"));
}

void ScanPagesFixture::addRoster(const QSharedPointer<pm::ExamDao> &dao,
                                 const QList<standin::demo::RosterStudent> &students)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    for (const auto &s : students) {
        ASSERT_TRUE(q.prepare(QStringLiteral(
            "insert into student(examineeID,unitID,unitName,classID,className,examineeName,uploadStatus,uploadNorvelID,"
            "studentIDType,norvelID,userCode,examCode,examRoomArrangement,examSiteNo,examSiteNum) "
            "values(?,?,?,?,?,?,?,?,3,?,?,?,0,?,?)")));
        // Values bind by position to the 13 placeholders; the id type 3 and arrangement 0 are
        // literals in the SQL. Student number 2012 gives user code U2012 and exam code E2012, and
        // a non-empty uploader sets the upload status to 1.
        for (const QVariant &v : {QVariant(s.norvelID), QVariant(s.unitID), QVariant(s.unitName), QVariant(s.classID),
                                  QVariant(s.className), QVariant(s.name), QVariant(s.uploadedBy.isEmpty() ? 0 : 1),
                                  QVariant(s.uploadedBy), QVariant(s.norvelID), QVariant(QStringLiteral("U") + s.norvelID),
                                  QVariant(QStringLiteral("E") + s.norvelID), QVariant(s.examSiteNo),
                                  QVariant(s.examSiteNum)})
            q.addBindValue(v);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
}

// Stores both numbers as decimal text under their keys; student rows written by addRoster keep
// their own literals.
void ScanPagesFixture::setBaseInfo(const QSharedPointer<pm::ExamDao> &dao, int studentIdType, int arrangement)
{
    PM_DB_HELPER(helper, dao);
    dao->insertBaseInfo(helper.database(), QStringLiteral("studentIDType"), QString::number(studentIdType));
    dao->insertBaseInfo(helper.database(), QStringLiteral("examRoomArrangement"), QString::number(arrangement));
}
