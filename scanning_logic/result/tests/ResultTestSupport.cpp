/*
 * Builds a real exam database in a temporary folder and gives the tests direct ways to fill and
 * read it. The constructor opens the file and commits students and batches before any surface goes
 * in. Each method then opens its own helper on the shared dao, and insert commits its rows in a
 * transaction. Reads use plain SQL, so they check what was stored and not what the tested code
 * reports.
 */
#include "ResultTestSupport.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace rtest {

ExamDb::ExamDb(const QStringList &students, std::vector<int> batches)
{
    dao = QSharedPointer<pm::ExamDao>::create();
    EXPECT_TRUE(dao->open(path()));
    PM_DB_HELPER(h, dao);
    EXPECT_TRUE(h.beginTransction());
    auto columns = pmtest::studentColumns(students);
    // The student list may be empty, for exams that only need batches.
    if (!students.isEmpty()) {
        EXPECT_TRUE(dao->insertStudent(h.database(), columns));
    }
    for (int b : batches)
        EXPECT_TRUE(dao->insertBatch(h.database(), b, 0, 0, 0, QStringLiteral("b%1").arg(b)));
    EXPECT_TRUE(h.commit());
}

void ExamDb::insert(const std::vector<Row> &rows)
{
    // One list per column, in the order insertStudentSurface expects; every row must add one value
    // to each list.
    QVector<QList<QVariant>> c(16);
    for (const Row &r : rows) {
        c[0] << r.id;
        c[1] << r.batch;
        c[2] << r.sheet;
        c[3] << r.id;
        c[4] << r.page;
        c[5] << QVariant(QVariant::Int);
        c[6] << QStringLiteral("/scan/%1.jpg").arg(r.id);
        c[7] << QStringLiteral("b/%1.jpg").arg(r.id);
        c[8] << r.student;
        // Paper 0 is stored as NULL, and surfaces() turns NULL back into 0.
        c[9] << (r.paper ? QVariant(r.paper) : QVariant(QVariant::Int));
        c[10] << r.status;
        c[11] << QString();
        c[12] << 0;
        c[13] << 0;
        c[14] << QStringLiteral("v1");
        c[15] << 1;
    }
    PM_DB_HELPER(h, dao);
    ASSERT_TRUE(h.beginTransction());
    ASSERT_TRUE(dao->insertStudentSurface(h.database(), c));
    ASSERT_TRUE(h.commit());
}

std::map<int, Stored> ExamDb::surfaces()
{
    std::map<int, Stored> out;
    PM_DB_HELPER(h, dao);
    QSqlQuery q(h.database());
    EXPECT_TRUE(q.exec("select surface_id, paper_id, surface_status, student_id from student_surface"));
    while (q.next())
        out[q.value(0).toInt()] = {q.value(1).isNull() ? 0 : q.value(1).toInt(), q.value(2).toInt(),
                                   q.value(3).toString()};
    return out;
}

int ExamDb::count(const QString &sql)
{
    PM_DB_HELPER(h, dao);
    QSqlQuery q(h.database());
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
    // A query without a row gives -1, which cannot be mistaken for a count of 0.
    return q.next() ? q.value(0).toInt() : -1;
}

void ExamDb::exec(const QString &sql)
{
    PM_DB_HELPER(h, dao);
    QSqlQuery q(h.database());
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
}

QSharedPointer<const pm::SchemaBase> schemaWithPages(int pageCount, int kind)
{
    QSharedPointer<pm::SchemaBase> s;
    if (kind == 0)
        s = QSharedPointer<pm::NorvelSchema>::create();
    else
        s = QSharedPointer<pm::ThirdCardSchema>::create();
    s->pageCount = pageCount;
    s->templateJson = QStringLiteral("{\"pages\":%1,\"name\":\"模板\"}").arg(pageCount);
    s->schema_version = QStringLiteral("v7");
    s->studentIDType = QStringLiteral("1");
    return s;
}

} // namespace rtest
