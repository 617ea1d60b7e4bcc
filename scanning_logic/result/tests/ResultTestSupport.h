#pragma once

// An exam database in a temporary folder with students and batches, and
// short ways to put surfaces in and read them back.

#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "result/IdAllocator.h"
#include "template/SchemaBase.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <vector>

namespace rtest {

struct Row
{
    int id = 0;
    int batch = 1;
    int sheet = 1;
    int page = 1;
    int paper = 0; // 0: NULL
    int status = 0;
    QString student;
};

struct Stored
{
    int paper = 0; // 0 for NULL
    int status = 0;
    QString student;
};

class ExamDb
{
public:
    explicit ExamDb(const QStringList &students = {"S1", "S2", "S3", "S4"}, std::vector<int> batches = {1, 2});
    QString path() const { return m_dir.filePath("exam.db"); }
    QString dir() const { return m_dir.path(); }
    QSharedPointer<pm::ExamDao> dao;

    void insert(const std::vector<Row> &rows);
    std::map<int, Stored> surfaces();
    int count(const QString &sql);
    void exec(const QString &sql);
    // Number of UPDATE statements run on the connection while fn runs.
    template <class Fn>
    QStringList statementsDuring(Fn &&fn);

private:
    QTemporaryDir m_dir;
};

// A template with a page count and the JSON the error archive carries.
QSharedPointer<const pm::SchemaBase> schemaWithPages(int pageCount, int kind = 0);

class CountingIds : public pm::PaperIdGenerator
{
public:
    explicit CountingIds(int start = 1000) : last(start) {}
    int next() override { return ++last; }
    int last;
};

} // namespace rtest

#include "DbTestSupport.h"

template <class Fn>
QStringList rtest::ExamDb::statementsDuring(Fn &&fn)
{
    PM_DB_HELPER(h, dao);
    pmtest::StatementTrace trace(h.database());
    fn();
    return trace.statements();
}
