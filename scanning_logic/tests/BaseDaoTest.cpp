// Opening, creating, versioning and setting aside the local databases.
#include "DbTestSupport.h"

#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pmtest;

namespace {

// The fresh-file test compares these texts with the SQL that SQLite stored, so even the double
// spaces count. The order matters as well: buildOldFile picks statements by index, and the
// fresh-file test pairs them with its list of table names.
const QStringList kExamDdl = {
    "CREATE TABLE baseinfo ( b_key VARCHAR PRIMARY KEY, b_value TEXT )",
    "CREATE TABLE batch (batch_id INTEGER  PRIMARY KEY,create_time  DATETIME,last_time    DATETIME,total_count  "
    "INTEGER,commit_count INTEGER,exception_count INTEGER,batch_workspace VARCHAR,batch_status INTEGER)",
    "CREATE TABLE student ( examineeID VARCHAR PRIMARY KEY, provinceCode VARCHAR, provinceName VARCHAR, cityCode "
    "VARCHAR, cityName VARCHAR, districtCode VARCHAR, districtName VARCHAR, unitID VARCHAR, unitName VARCHAR, "
    "unitNamePinyin VARCHAR, classID VARCHAR, className VARCHAR, examineeName VARCHAR, examineeNamePinyin VARCHAR, "
    "examSeatNo VARCHAR, uploadStatus INTEGER,uploadNorvelID VARCHAR,studentIDType INTEGER,norvelID VARCHAR, "
    "userCode VARCHAR, examCode VARCHAR, examRoomArrangement INTEGER, examSiteNo VARCHAR, examSiteNum INTEGER)",
    "CREATE TABLE student_surface ( surface_id INTEGER PRIMARY KEY, batch_no INTEGER, batch_sheet_no INTEGER, "
    "batch_surface_no INTEGER, surface_num INTEGER, commit_id INTEGER, local_path VARCHAR, remote_path VARCHAR, "
    "student_id VARCHAR, paper_id INTEGER, surface_status INTEGER, surface_result TEXT, image_upload_status "
    "INTEGER, paper_upload_status INTEGER ,create_time DATETIME, schema_version VARCHAR , student_match_type "
    "INTEGER )",
    "CREATE TABLE student_surface_result ( surface_id INTEGER, type VARCHAR, identifier VARCHAR, value1 VARCHAR, "
    "value2 VARCHAR, value3 TEXT, result_status INTEGER )",
};

// Rebuilds the view's text from the bit table. Each term gives a comma and a name when its bit is
// set and an empty string otherwise, and || joins them in bit order. Bits 8 to 11 have no name and
// leave no trace in name_status.
QString expectedView()
{
    const QList<QPair<int, QString>> bits = {
        {0, "MARKED"}, {1, "DONT_MARK"}, {2, "AUTO_MARK"}, {3, "NEED_CONFIRM"}, {4, "CONFIRMED"},
        {5, "PRASE_FAIL"}, {6, "ABSENT"}, {7, "COURSE_ERROR"}, {12, "PAPER_ID_CONFLICT"},
        {13, "PAPER_ID_NOT_EXIST"}, {14, "PAPER_IGNORE_ID_CONFLICT"}, {15, "PAPER_SURFACE_MISS"},
        {16, "PAPER_NEED_CONFIRM"}, {17, "PAPER_PRASE_FAIL"}, {18, "PAPER_ABSENT"}, {19, "PAPER_COURSE_ERROR"},
        {20, "PAPER_COMMIT"}, {21, "PAPER_COMMITED"}, {22, "PAPER_HIDE_UNCOUNT"}};
    QStringList terms;
    for (const auto &b : bits)
        terms << QString("CASE WHEN (surface_status & (1 << %1) ) THEN ',%2' ELSE '' END").arg(b.first).arg(b.second);
    return "CREATE VIEW student_surface_v AS SELECT *, " + terms.join(" || ") + " name_status FROM student_surface";
}

// The layouts of older program versions, built with raw SQL.
const char *kStudent100 =
    "CREATE TABLE student ( examineeID VARCHAR PRIMARY KEY, provinceCode VARCHAR, provinceName VARCHAR, cityCode "
    "VARCHAR, cityName VARCHAR, districtCode VARCHAR, districtName VARCHAR, unitID VARCHAR, unitName VARCHAR, "
    "unitNamePinyin VARCHAR, classID VARCHAR, className VARCHAR, examineeName VARCHAR, examineeNamePinyin VARCHAR, "
    "examSeatNo VARCHAR, uploadStatus INTEGER)";
// This layout has 15 columns; the current one adds schema_version and student_match_type, which
// makes 17. The student layout above has 16 columns against 24 today.
const char *kSurface101 =
    "CREATE TABLE student_surface ( surface_id INTEGER PRIMARY KEY, batch_no INTEGER, batch_sheet_no INTEGER, "
    "batch_surface_no INTEGER, surface_num INTEGER, commit_id INTEGER, local_path VARCHAR, remote_path VARCHAR, "
    "student_id VARCHAR, paper_id INTEGER, surface_status INTEGER, surface_result TEXT, image_upload_status "
    "INTEGER, paper_upload_status INTEGER ,create_time DATETIME)";

// V100 has the old student and the old surface table, V101 only the old surface table, and Full
// has both in their current form.
enum class Layout { V100, V101, Full };

// Writes a file with known rows in one of the layouts. Version 0 creates the version table but
// leaves it empty, while versionTable = false leaves the table out altogether; these are two
// different cases for open().
void buildOldFile(const QString &path, Layout layout, int version, bool versionTable = true)
{
    {
        // The inner block ends the life of this handle before closeRaw(), because a Qt connection
        // should be removed only when no QSqlDatabase refers to it any more.
        QSqlDatabase db = rawConnection(path, "old");
        execOrFail(db, kExamDdl[0]);
        execOrFail(db, kExamDdl[1]);
        execOrFail(db, layout == Layout::V100 ? QString(kStudent100) : kExamDdl[2]);
        execOrFail(db, layout == Layout::Full ? kExamDdl[3] : QString(kSurface101));
        execOrFail(db, kExamDdl[4]);
        if (versionTable) {
            execOrFail(db, "CREATE TABLE database_version_info_table(database_version INTEGER)");
            if (version != 0)
                execOrFail(db, QString("INSERT INTO database_version_info_table VALUES(%1)").arg(version));
        }
        // The tests count exactly these rows afterwards: one batch, one student, two surfaces and
        // one result.
        execOrFail(db, "insert into batch(batch_id,batch_status) values(7,2)");
        execOrFail(db, "insert into student(examineeID,examineeName) values('S1','甲')");
        execOrFail(db, "insert into student_surface(surface_id,batch_no,surface_status) values(11,7,1)");
        execOrFail(db, "insert into student_surface(surface_id,batch_no,surface_status) values(12,7,4)");
        execOrFail(db, "insert into student_surface_result(surface_id,type) values(11,'obj')");
    }
    closeRaw("old");
}

int rowCount(const QSqlDatabase &db, const QString &table)
{
    return scalar(db, "select count(0) from " + table).toInt();
}

// The pattern is tied to the name exam.db, so it finds nothing for a database of another name.
QStringList bakFiles(const QString &dir)
{
    return QDir(dir).entryList({"exam.db.*.bak"}, QDir::Files);
}

// Creates one table and then reports failure, so a test can see whether open() takes back work
// that had already succeeded.
class FailingCreateDao final : public pm::BaseDao
{
public:
    bool createTables(QSqlDatabase db) override
    {
        db.exec("CREATE TABLE a (x INTEGER)");
        return false;
    }
    int minimumVersion() override { return 1; }
    int targetVersion() override { return 1; }
};

} // namespace

TEST(BaseDao, FreshExamDbHoldsExactlyItsSchema)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("exam.db");
    auto dao = QSharedPointer<pm::ExamDao>::create();
    bool created = false;
    ASSERT_TRUE(dao->open(path, &created));
    EXPECT_TRUE(created);

    QStringList expected;
    const QStringList names = {"baseinfo", "batch", "student", "student_surface", "student_surface_result"};
    for (int i = 0; i < names.size(); ++i)
        expected << "table|" + names[i] + "|" + kExamDdl[i];
    // open() adds this table itself, so it is not part of kExamDdl.
    expected << "table|database_version_info_table|CREATE TABLE database_version_info_table(database_version "
                "INTEGER)";
    // SQLite makes such an index for a primary key that is not INTEGER, and it has no SQL text,
    // hence nothing after the last bar. batch and student_surface use INTEGER PRIMARY KEY, which
    // is the row id itself, and get none.
    expected << "index|sqlite_autoindex_baseinfo_1|" << "index|sqlite_autoindex_student_1|";
    expected << "view|student_surface_v|" + expectedView();
    expected.sort();

    PM_DB_HELPER(helper, dao);
    QSqlDatabase db = helper.database();
    EXPECT_EQ(schemaOf(db), expected);
    EXPECT_EQ(dao->databaseCurrentVersion(db), 103);
    // The version is a single row; a second stamp would leave it unclear which one counts.
    EXPECT_EQ(rowCount(db, "database_version_info_table"), 1);
    // Crash-safe journal.
    EXPECT_EQ(scalar(db, "PRAGMA journal_mode").toString(), "wal");
    // 1 is NORMAL. Unlike the WAL mode this setting is not stored in the file but belongs to the
    // connection, so it has to be asked through the DAO's own connection.
    EXPECT_EQ(scalar(db, "PRAGMA synchronous").toInt(), 1);
}

TEST(BaseDao, FreshWorkspaceDbHoldsExactlyItsSchema)
{
    QTemporaryDir dir;
    auto dao = QSharedPointer<pm::EngineDao>::create();
    bool created = false;
    ASSERT_TRUE(dao->open(dir.filePath("all.db"), &created));
    EXPECT_TRUE(created);
    // Written down in sorted order, since nothing sorts it here as the exam test does; a new entry
    // has to go in its place. upload_task has no primary key and so no automatic index.
    const QStringList expected = {
        "index|sqlite_autoindex_scanexam_1|",
        "table|database_version_info_table|CREATE TABLE database_version_info_table(database_version INTEGER)",
        "table|scanexam|CREATE TABLE scanexam ( scanexam_id VARCHAR PRIMARY KEY, exam_id VARCHAR, exam_name "
        "VARCHAR, course_id VARCHAR, course_name VARCHAR, course_code VARCHAR, exam_workspace VARCHAR, "
        "scanexam_status INTEGER, commit_count INTEGER, exception_count INTEGER,total_count INTEGER, last_time "
        "DATETIME, create_time DATETIME )",
        "table|upload_task|CREATE TABLE upload_task ( upload_task_id VARCHAR, scanexam_id VARCHAR, batch_id "
        "INTEGER, commit_id INTEGER, status INTEGER, upload_count INTEGER, total_count INTEGER,task_last_run_time "
        "DATETIME,commit_time DATETIME )",
    };
    PM_DB_HELPER(helper, dao);
    QSqlDatabase db = helper.database();
    EXPECT_EQ(schemaOf(db), expected);
    EXPECT_EQ(dao->databaseCurrentVersion(db), 103);
}

TEST(BaseDao, ReopeningAnExistingFileReportsNotCreated)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("exam.db");
    {
        // The block lets the first object go, so the second open meets a file that nobody holds.
        auto dao = QSharedPointer<pm::ExamDao>::create();
        ASSERT_TRUE(dao->open(path));
        PM_DB_HELPER(helper, dao);
        EXPECT_TRUE(dao->insertBatch(helper.database(), 1, 0, 0, 0, "x"));
    }
    auto dao = QSharedPointer<pm::ExamDao>::create();
    // Starts as true, so the check proves that open() writes false and does not just leave the
    // variable alone.
    bool created = true;
    ASSERT_TRUE(dao->open(path, &created));
    EXPECT_FALSE(created);
    EXPECT_EQ(dao->name(), QDir::toNativeSeparators(path));
    PM_DB_HELPER(helper, dao);
    EXPECT_EQ(rowCount(helper.database(), "batch"), 1);
    EXPECT_TRUE(bakFiles(dir.path()).isEmpty());
}

struct OldFileCase
{
    const char *name;
    Layout layout;
    // 0 stands for no version row, see buildOldFile.
    int version;
    bool versionTable;
    bool setAside; // true: moved to a .bak file and recreated
};

class OldFiles : public ::testing::TestWithParam<OldFileCase>
{
};

// Runs open() on each old file and checks both outcomes: either the file is moved aside and a new
// one created, or it stays in place. In both cases the open file ends at version 103 and the old
// rows can still be found.
TEST_P(OldFiles, OpenSetsAsideOrStampsWithoutLosingRows)
{
    const OldFileCase c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("exam.db");
    buildOldFile(path, c.layout, c.version, c.versionTable);

    auto dao = QSharedPointer<pm::ExamDao>::create();
    bool created = false;
    ASSERT_TRUE(dao->open(path, &created));
    // created also tells whether the old file was set aside, because only then are the tables made
    // anew.
    EXPECT_EQ(created, c.setAside);
    PM_DB_HELPER(helper, dao);
    QSqlDatabase db = helper.database();
    // Holds for the v104 file too, which stays in place and has its stamp set back to 103.
    EXPECT_EQ(dao->databaseCurrentVersion(db), 103);

    const QStringList baks = bakFiles(dir.path());
    if (c.setAside) {
        ASSERT_EQ(baks.size(), 1);
        EXPECT_TRUE(QRegularExpression("^exam\\.db\\.\\d{14}\\.bak$").match(baks[0]).hasMatch()) << baks[0].toStdString();
        EXPECT_EQ(rowCount(db, "student_surface"), 0);
        EXPECT_EQ(columnsOf(db, "student").size(), 24);
        // Every row of the old file is still there, in the set-aside file.
        QSqlDatabase old = rawConnection(dir.filePath(baks[0]), "bak");
        EXPECT_EQ(rowCount(old, "student_surface"), 2);
        EXPECT_EQ(rowCount(old, "student_surface_result"), 1);
        EXPECT_EQ(rowCount(old, "batch"), 1);
        EXPECT_EQ(scalar(old, "select examineeName from student").toString(), "甲");
        // Assigning an empty handle drops the last reference to the connection before closeRaw()
        // removes it.
        old = QSqlDatabase();
        closeRaw("bak");
    } else {
        EXPECT_TRUE(baks.isEmpty());
        EXPECT_EQ(rowCount(db, "student_surface"), 2);
        EXPECT_EQ(rowCount(db, "student_surface_result"), 1);
        EXPECT_EQ(rowCount(db, "batch"), 1);
        EXPECT_EQ(scalar(db, "select examineeName from student").toString(), "甲");
    }
}

// The version decides, not the layout: v102 and v104 have the same tables, yet the first is set
// aside and the second kept. A missing or empty version table is handled like an old version.
INSTANTIATE_TEST_SUITE_P(Layouts, OldFiles,
                         ::testing::Values(OldFileCase{"v100", Layout::V100, 100, true, true},
                                           OldFileCase{"v101", Layout::V101, 101, true, true},
                                           OldFileCase{"v102", Layout::Full, 102, true, true},
                                           OldFileCase{"noVersionTable", Layout::Full, 0, false, true},
                                           OldFileCase{"emptyVersionTable", Layout::Full, 0, true, true},
                                           OldFileCase{"v104", Layout::Full, 104, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// SQLite looks at the header only when the first statement runs, so merely opening the connection
// would seem to work. The test wants open() to notice, and to leave the foreign file under its own
// name and not set it aside like an old database.
TEST(BaseDao, NonDatabaseFileFailsToOpenAndIsLeftUntouched)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("exam.db");
    // 39 bytes repeated 200 times make 7800, far more than the 100 bytes of an SQLite header, so
    // the file is refused for its content and not for being too short.
    const QByteArray junk = QByteArray("this is not a database, just some text\n").repeated(200);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    auto dao = QSharedPointer<pm::ExamDao>::create();
    bool created = true;
    EXPECT_FALSE(dao->open(path, &created));
    EXPECT_FALSE(created);
    // After a failed open the object has neither a connection nor a name.
    EXPECT_FALSE(dao->database().isValid());
    EXPECT_TRUE(dao->name().isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), junk);
    EXPECT_TRUE(bakFiles(dir.path()).isEmpty());
}

TEST(BaseDao, FailedTableCreationLeavesNoVersionStamp)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.db");
    auto dao = QSharedPointer<FailingCreateDao>::create();
    bool created = true;
    EXPECT_FALSE(dao->open(path, &created));
    EXPECT_FALSE(created);
    QSqlDatabase db = rawConnection(path, "check");
    // Zero entries means that table a is gone as well as the version table, so the failed creation
    // was undone as a whole. A leftover stamp would make the next open take an incomplete file for
    // a finished one.
    EXPECT_EQ(scalar(db, "select count(0) from sqlite_master").toInt(), 0);
    db = QSqlDatabase();
    closeRaw("check");
}

// The tables already exist and the statements have no IF NOT EXISTS, so a second run has to fail.
// The schema must be the same afterwards.
TEST(ExamDaoSchema, CreateTablesReportsAFailedStatement)
{
    QTemporaryDir dir;
    auto dao = QSharedPointer<pm::ExamDao>::create();
    ASSERT_TRUE(dao->open(dir.filePath("exam.db")));
    PM_DB_HELPER(helper, dao);
    const QStringList before = schemaOf(helper.database());
    EXPECT_FALSE(dao->createTables(helper.database()));
    EXPECT_EQ(schemaOf(helper.database()), before);
}

struct UpgradeCase
{
    const char *name;
    Layout layout;
    int from;
    bool preAdded; // the 100 layout already has uploadNorvelID
    bool ok;
    // Both counts are what the tables hold after the upgrade, whether it succeeded or not.
    int studentColumns;
    int surfaceColumns;
};

class ExamUpgrade : public ::testing::TestWithParam<UpgradeCase>
{
};

// Calls upgrade() directly, because open() sets files of these versions aside and would not show
// its effect. The object is never opened; upgrade() works on the connection it is given.
TEST_P(ExamUpgrade, AddsTheColumnsOfEachVersion)
{
    const UpgradeCase c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("old.db");
    buildOldFile(path, c.layout, c.from);
    QSqlDatabase db = rawConnection(path, "up");
    // Makes the upgrade meet a column that already exists, so that its ALTER TABLE fails.
    if (c.preAdded)
        execOrFail(db, "ALTER TABLE student ADD COLUMN uploadNorvelID VARCHAR");
    pm::ExamDao dao;
    EXPECT_EQ(dao.upgrade(db, c.from, 103), c.ok);
    // From version 100 the counts go from 16 to 24 here and from 15 to 17 for surfaces. In the
    // failing case they stay at 16 + 1 = 17 and 15, so no half of the upgrade remains.
    EXPECT_EQ(columnsOf(db, "student").size(), c.studentColumns);
    EXPECT_EQ(columnsOf(db, "student_surface").size(), c.surfaceColumns);
    EXPECT_EQ(rowCount(db, "student_surface"), 2);
    db = QSqlDatabase();
    closeRaw("up");
}

// from102 already has all the columns and must still report success without adding any.
INSTANTIATE_TEST_SUITE_P(Versions, ExamUpgrade,
                         ::testing::Values(UpgradeCase{"from100", Layout::V100, 100, false, true, 24, 17},
                                           UpgradeCase{"from101", Layout::V101, 101, false, true, 24, 17},
                                           UpgradeCase{"from102", Layout::Full, 102, false, true, 24, 17},
                                           UpgradeCase{"from100AlreadyHasColumn", Layout::V100, 100, true, false,
                                                       17, 15}),
                         [](const auto &info) { return std::string(info.param.name); });

struct ViewCase
{
    int status;
    const char *names;
};

TEST(ExamDaoSchema, ViewNamesTheSetBits)
{
    // 0x1 | 0x4 | 0x100000 sets bits 0, 2 and 20. 0x400 and 0x100 | 0x200 | 0x800 set only bits
    // from 8 to 11, which have no names. 0xbb000 sets bits 12, 13, 15, 16, 17 and 19, so the names
    // of bits 14 and 18 must be absent from the middle of the list.
    const ViewCase cases[] = {
        {0x1 | 0x4 | 0x100000, ",MARKED,AUTO_MARK,PAPER_COMMIT"},
        {0x400, ""},
        {0, ""},
        {0x100 | 0x200 | 0x800, ""},
        {0x2 | 0x4000 | 0x400000, ",DONT_MARK,PAPER_IGNORE_ID_CONFLICT,PAPER_HIDE_UNCOUNT"},
        {0xbb000, ",PAPER_ID_CONFLICT,PAPER_ID_NOT_EXIST,PAPER_SURFACE_MISS,PAPER_NEED_CONFIRM,PAPER_PRASE_FAIL,"
                  "PAPER_COURSE_ERROR"},
    };
    QTemporaryDir dir;
    auto dao = QSharedPointer<pm::ExamDao>::create();
    ASSERT_TRUE(dao->open(dir.filePath("exam.db")));
    PM_DB_HELPER(helper, dao);
    QSqlDatabase db = helper.database();
    int id = 0;
    for (const ViewCase &c : cases) {
        // surface_id is the primary key, so each case needs a row of its own.
        ++id;
        execOrFail(db, QString("insert into student_surface(surface_id,surface_status) values(%1,%2)").arg(id).arg(c.status));
        EXPECT_EQ(scalar(db, QString("select name_status from student_surface_v where surface_id=%1").arg(id)).toString(),
                  QString::fromUtf8(c.names))
            << std::hex << c.status;
    }
}

// Qt keeps connections in a registry by name. If both objects used the path as the name, releasing
// the older one would remove the connection that the newer one is working with.
TEST(BaseDao, ReleasingAnOlderObjectKeepsTheNewerConnectionOnTheSamePath)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("exam.db");
    auto older = QSharedPointer<pm::ExamDao>::create();
    ASSERT_TRUE(older->open(path));
    auto newer = QSharedPointer<pm::ExamDao>::create();
    ASSERT_TRUE(newer->open(path));
    // Destroys the older object while the newer one is open; the insert below must still work.
    older.reset();
    PM_DB_HELPER(h, newer);
    EXPECT_TRUE(newer->insertBatch(h.database(), 1, 0, 0, 0, "w"));
    EXPECT_EQ(scalar(h.database(), "select count(0) from batch").toInt(), 1);
}

// Two objects on one file (a pool let go while a batch still holds its DAO,
// and a new pool opening the same exam): each keeps a working connection of
// its own; the one opened alone is named by the path.
TEST(BaseDao, TwoObjectsOnOnePathEachKeepTheirOwnConnection)
{
    // Connection names use native separators, so the path is converted once here and can be
    // compared directly.
    QTemporaryDir dir;
    const QString path = QDir::toNativeSeparators(dir.filePath("exam.db"));
    auto older = QSharedPointer<pm::ExamDao>::create();
    ASSERT_TRUE(older->open(path));
    EXPECT_EQ(older->database().connectionName(), path);
    auto newer = QSharedPointer<pm::ExamDao>::create();
    ASSERT_TRUE(newer->open(path));
    EXPECT_NE(newer->database().connectionName(), older->database().connectionName());
    {
        // The block ends the helper before its object is released further down, and frees the name
        // h for the next one.
        PM_DB_HELPER(h, older);
        EXPECT_TRUE(older->insertBatch(h.database(), 1, 0, 0, 0, "w")) << "the older object still writes";
    }
    {
        PM_DB_HELPER(h, newer);
        EXPECT_TRUE(newer->insertBatch(h.database(), 2, 0, 0, 0, "w"));
        EXPECT_EQ(scalar(h.database(), "select count(0) from batch").toInt(), 2);
    }
    newer.reset();
    {
        PM_DB_HELPER(h, older);
        EXPECT_EQ(scalar(h.database(), "select count(0) from batch").toInt(), 2) << "releasing the newer one";
    }
    older.reset();
    // With both earlier objects gone the plain path is free as a connection name again, so the
    // next object opened alone must get it.
    auto alone = QSharedPointer<pm::ExamDao>::create();
    ASSERT_TRUE(alone->open(path));
    EXPECT_EQ(alone->database().connectionName(), path);
}

// One thread opens and uses objects on a file while another lets older ones
// on the same file go: no object's open or query is undone by another's.
TEST(BaseDao, ObjectsOnOnePathOpenedAndReleasedByTwoThreadsAtOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("exam.db");
    {
        // Creates the file before the threads start, so they race only in opening and releasing,
        // not in creating the tables.
        auto first = QSharedPointer<pm::ExamDao>::create();
        ASSERT_TRUE(first->open(path));
    }
    // Both threads count their failures here, and the test checks the sum once after the join.
    std::atomic<int> failures{0};
    auto churn = [&] {
        // Each round builds, opens, queries and destroys its own object, so with two threads 300
        // connections come and go on one path. A Qt connection may be used only in the thread that
        // made it, which is why no object is shared.
        for (int i = 0; i < 150; ++i) {
            auto dao = QSharedPointer<pm::ExamDao>::create();
            if (!dao->open(path)) {
                ++failures;
                continue;
            }
            PM_DB_HELPER(h, dao);
            // Declared after the helper and the object, so it is destroyed before them and no
            // query outlives its connection.
            QSqlQuery q(h.database());
            if (!q.exec("select count(0) from batch") || !q.next())
                ++failures;
        }
    };
    std::thread other(churn);
    churn();
    // The lambda refers to path and failures by reference, so the thread has to end before they
    // do, and before the total is read.
    other.join();
    EXPECT_EQ(failures.load(), 0);
}
