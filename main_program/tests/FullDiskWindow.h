#pragma once

// The window on a workspace whose databases all go through the layer that
// can make their disk full, for the tests of what a full disk tells the user.

#include "GuiFixture.h"

#include "Korvane.h"
#include "MyMessageBox.h"

#include "DemoData.h"
#include "WaitUntil.h"
#include "WriteFailures.h"
#include "db/DBHelper.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

namespace korvanetest {

// The boxes of that object name open over the window.
inline QList<MyMessageBox *> openBoxesNamed(QWidget *window, const QString &name)
{
    QList<MyMessageBox *> open;
    for (auto *box : window->findChildren<MyMessageBox *>(name))
        if (box->isVisible())
            open << box;
    return open;
}

// Runs one statement on a database of the workspace; a failure fails the case.
inline void execSql(const QSharedPointer<pm::BaseDao> &dao, const QString &sql)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    if (!q.exec(sql))
        ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

// Stores one submitted page (surface 1 of paper 1001, commit 10001) of the
// first student of the exam's roster.
inline void insertSubmittedPage(const QSharedPointer<pm::BaseDao> &examDao)
{
    execSql(examDao,
            QStringLiteral("insert into student_surface(surface_id, batch_no, batch_sheet_no, batch_surface_no, "
                           "surface_num, commit_id, local_path, remote_path, student_id, paper_id, surface_status, "
                           "surface_result, image_upload_status, paper_upload_status, create_time, schema_version, "
                           "student_match_type) select 1, 1, 1, 1, 1, 10001, 'p.png', 'p.png', examineeID, 1001, "
                           "%1, '', 0, 0, datetime('now','localtime'), '1', 1 from student limit 1")
                .arg(0x100001));
}

class FullDiskWindowFixture : public GuiFixture
{
protected:
    void SetUp() override
    {
        // Every database the window opens goes through the layer that can
        // make its disk full.
        ASSERT_TRUE(tallmark::test::SqliteDiskFull::install());
        GuiFixture::SetUp();
        ASSERT_TRUE(work.isValid());
        facade = pm::EnginePublic::curInstance();
        window = openWindowOn(work.path());
        ASSERT_TRUE(facade->isEnabled());
    }
    void TearDown() override
    {
        tallmark::test::SqliteDiskFull::free();
        window.reset();
        GuiFixture::TearDown();
    }

    // The demo exam's own-card subject (语文) with its students loaded.
    void openOwnCardExam(QSharedPointer<pm::ExamEngine> &exam)
    {
        exam = facade->examEngine(
            QJsonObject{{QStringLiteral("examID"), QString::fromLatin1(standin::demo::kExamId)},
                        {QStringLiteral("examSubjectID"), QString::fromLatin1(standin::demo::kOwnCardSubjectId)},
                        {QStringLiteral("examName"), QString::fromUtf8(standin::demo::kExamName)},
                        {QStringLiteral("subjectName"), QStringLiteral("语文")}});
        ASSERT_TRUE(exam);
        ASSERT_TRUE(tallmark::test::waitUntil([&] { return exam->baseInfoLastRefreshStatus() == 2; }, 20000));
    }

    QTemporaryDir work;
    QSharedPointer<pm::EnginePublic> facade;
    std::unique_ptr<Korvane> window;
};

} // namespace korvanetest
