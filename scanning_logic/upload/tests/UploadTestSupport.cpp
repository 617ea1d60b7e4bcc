/*
 * Sets up what an upload test runs against: a local server standing in for the remote services, a
 * new workspace, and rows and page files that look like scanned papers. The server and its data
 * folder are made once and shared through static pointers, while SetUp clears what an earlier test
 * left in them. A test opens the workspace first, because addExam works through the engine, and
 * then fills the exam database through the dao that addExam returns. The remaining helpers query
 * or change the databases directly and read stored objects from the server's folder.
 */
#include "UploadTestSupport.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "engine/Engine.h"
#include "upload/ImgUploadTask.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSqlError>
#include <QSqlQuery>

#include <opencv2/imgcodecs.hpp>

namespace uploadtest {

standin::StandInServer *UploadFixture::server = nullptr;
standin::ResultEndpoint *UploadFixture::results = nullptr;
standin::StudentRoutes *UploadFixture::students = nullptr;
QTemporaryDir *UploadFixture::serverData = nullptr;

void UploadFixture::SetUpTestSuite()
{
    // gtest calls this once per suite, so a second suite on this fixture finds the pointer set and
    // reuses the running server.
    if (server)
        return;
    // Qt connections without a proxy of their own now go direct, so a proxy configured on the
    // machine cannot come between the tests and the local server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    serverData = new QTemporaryDir;
    // The server gets the launch context's own default sign key, so both sides start from the same
    // value.
    server = new standin::StandInServer(
        standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), serverData->path()});
    standin::ObjectStorage::install(*server);
    results = new standin::ResultEndpoint(*server);
    students = new standin::StudentRoutes(*server);
    ASSERT_TRUE(server->start(0));
}

void UploadFixture::TearDownTestSuite() {}

void UploadFixture::SetUp()
{
    // gtest makes a new fixture object for each test, so both folders are new and empty here.
    ASSERT_TRUE(workspace.isValid());
    ASSERT_TRUE(programDir.isValid());
    root = QDir(workspace.path()).absolutePath();
    // serverData outlives the test, so objects stored by an earlier one would otherwise still be
    // found.
    QDir(serverData->filePath(QStringLiteral("storage"))).removeRecursively();
    results->clear();
    results->setAnswer(standin::PostedResult::Accepted);
    students->setData({});
    students->resetScript();
    qputenv("TALLMARK_PROGRAM_DIR", programDir.path().toUtf8());
    qputenv("FERRANDEL_STORAGE_URL", (server->baseUrl() + QStringLiteral("/storage/")).toUtf8());
    qunsetenv("FERRANDEL_FAKE_MODE");
    qunsetenv("FERRANDEL_FAKE_MATCH");
    // The launch context is shared by the whole process and would carry settings over, such as the
    // storage address set by addExam. It has to be deleted before the server address is set, or
    // that address would be lost with it.
    DQLaunchContext::DeleteInstance();
    DQLaunchContext::GetInstance()->SetNorVelServer(server->baseUrl());
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("teacher01"));
    pm::ImgUploadTask::setUploaderProgramForTesting(QString());
}

void UploadFixture::TearDown()
{
    // Runs before the fixture's members are destroyed, so the uploads are closed while the
    // workspace folder still exists. It does nothing if the test has already closed the workspace.
    closeWorkspace();
    qunsetenv("FERRANDEL_FAKE_MODE");
    qunsetenv("FERRANDEL_FAKE_MATCH");
}

void UploadFixture::openWorkspace()
{
    engine = QSharedPointer<pm::Engine>::create();
    engine->setSelf(engine);
    ASSERT_TRUE(engine->setWorkspace(root, QString()));
    ASSERT_TRUE(engine->uploadManager());
    workspaceDao = engine->engineDao();
    // The uploads' start (which counts the exams' tasks) has run before the
    // test adds its own commits.
    QMetaObject::invokeMethod(
        engine->uploadManager()->worker(), [] {}, Qt::BlockingQueuedConnection);
}

void UploadFixture::closeWorkspace()
{
    if (!engine)
        return;
    // The uploads are closed explicitly because reset() drops just the fixture's own reference; a
    // pointer held elsewhere would keep the engine alive.
    engine->closeUploads();
    engine.reset();
}

QSharedPointer<pm::UploadManager> UploadFixture::manager() const { return engine->uploadManager(); }

// Enters the exam in the workspace database, then writes its card schema into the exam's own
// database. Failures are recorded with EXPECT because gtest's ASSERT cannot be used in a method
// that returns a value, so a caller may get a null dao.
QSharedPointer<pm::ExamDao> UploadFixture::addExam(const QString &examId, const QString &courseId, int kind)
{
    // Exam "E1" with course "C2" gives the id "E1_C2" and the folder "E1/C2".
    const QString scanExamId = examId + QLatin1Char('_') + courseId;
    {
        // The block ends this helper before the exam's database is requested and frees its name
        // for the second helper below.
        PM_DB_HELPER(helper, engine->engineDao());
        EXPECT_TRUE(engine->engineDao()->insertScanExam(helper.database(), scanExamId, examId, QStringLiteral("期中考试"),
                                                        courseId, QStringLiteral("数学"),
                                                        examId + QLatin1Char('/') + courseId));
    }
    QDir().mkpath(root + QLatin1Char('/') + examId + QLatin1Char('/') + courseId);
    QSharedPointer<pm::ExamDao> dao = engine->examDbPoolManager()->getExamDao(scanExamId);
    EXPECT_TRUE(dao);
    if (!dao)
        return dao;
    QJsonObject schema;
    if (kind != 0) {
        // The loader fetches each page image from the object storage.
        const cv::Mat page(220, 160, CV_8UC1, cv::Scalar(255));
        std::vector<uchar> png;
        cv::imencode(".png", page, png);
        const QString objectName = QStringLiteral("schema/%1/%2/page.png").arg(examId, courseId);
        // The page is written straight into the server's storage folder, so it can be fetched
        // without an upload first.
        const QString path = standin::ObjectStorage::filePath(serverData->path(), objectName);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(png.data()), qint64(png.size()));
        file.close();
        DQLaunchContext::GetInstance()->SetObjectStorage(server->baseUrl() + QStringLiteral("/storage"));
        // cv::Mat takes rows before columns, so the 220 by 160 page is 160 wide and 220 high, as
        // stated here. Both surfaces share the one image.
        const QJsonObject surface{{"width", 160}, {"height", 220}, {"rotated_img_objname", objectName}};
        schema.insert(QStringLiteral("schema_type"), QStringLiteral("thirdcardschema"));
        schema.insert(QStringLiteral("surfaces"), QJsonArray{surface, surface});
    } else {
        schema.insert(QStringLiteral("oneSurfaceInfo"), QJsonArray{QJsonObject(), QJsonObject()});
    }
    PM_DB_HELPER(helper, dao);
    EXPECT_TRUE(dao->insertBaseInfo(helper.database(), QStringLiteral("markCardInfo"),
                                    QString::fromUtf8(QJsonDocument(schema).toJson(QJsonDocument::Compact))));
    // addSurfaces writes the same "v7" into its rows; change the two together.
    EXPECT_TRUE(dao->insertBaseInfo(helper.database(), QStringLiteral("schema_version"), QStringLiteral("v7")));
    return dao;
}

void UploadFixture::addStudents(const QSharedPointer<pm::ExamDao> &dao, const QList<Student> &students)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    for (const Student &s : students) {
        ASSERT_TRUE(q.prepare(QStringLiteral("insert into student(examineeID,studentIDType,norvelID,userCode,examCode,"
                                             "uploadStatus) values(?,?,?,?,?,0)")));
        // Values are bound by position, so their order must follow the column list.
        q.addBindValue(s.examineeID);
        q.addBindValue(s.idType);
        q.addBindValue(s.norvelID);
        q.addBindValue(s.userCode);
        q.addBindValue(s.examCode);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
}

void UploadFixture::addSurfaces(const QSharedPointer<pm::ExamDao> &dao, const QString &examId, const QString &courseId,
                                const QList<Surface> &surfaces)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    for (const Surface &s : surfaces) {
        // Surface 11 of batch 1 in exam "E1", course "C2" becomes "E1/C2/b1/000011.png".
        const QString relative = QStringLiteral("%1/%2/b%3/%4.png").arg(examId, courseId).arg(s.batch).arg(s.id, 6, 10, QLatin1Char('0'));
        const QString file = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile img(file);
        ASSERT_TRUE(img.open(QIODevice::WriteOnly));
        // The bytes are not a real image, but they differ by surface id, so a test can tell which
        // page was stored.
        img.write("page " + QByteArray::number(s.id));
        img.close();
        QString result = s.result;
        // The default result takes the file path for %1 and the surface id for %2. The "100%" in
        // the answer survives because arg() replaces a percent sign only when a digit follows; its
        // "&", "+" and blank are characters that URL encoding must escape.
        if (result.isEmpty())
            result = QStringLiteral(R"({"correctedImgInfo":{"orgImageURL":"%1"},"pageList":[{"onePageImage":[{"pageNum":%2,"imageURL":"%1","orgImageURL":"%1","isParseSuccess":1}],"onePageCutInfo":{"imgURL":"","blockInfos":[]},"recognitionResult":[{"questionNum":%2,"isObjective":1,"recognitionItem":"A&B+C 100%","score":"","imageURL":"","scoreimgURL":"","additionalQuestionRecognitionItem":""}]}]})")
                         .arg(file)
                         .arg(s.id);
        ASSERT_TRUE(q.prepare(QStringLiteral(
            "insert into student_surface(surface_id,batch_no,surface_num,commit_id,remote_path,student_id,paper_id,"
            "surface_status,surface_result,image_upload_status,paper_upload_status,schema_version,student_match_type) "
            "values(?,?,?,?,?,?,?,?,?,0,0,'v7',0)")));
        q.addBindValue(s.id);
        q.addBindValue(s.batch);
        q.addBindValue(s.id);
        // A commit of 0 or less is stored as NULL, which gives a surface that belongs to no
        // commit.
        q.addBindValue(s.commit > 0 ? QVariant(s.commit) : QVariant(QVariant::Int));
        q.addBindValue(relative);
        q.addBindValue(s.student);
        q.addBindValue(s.paper);
        q.addBindValue(s.status);
        q.addBindValue(result);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
}

void UploadFixture::addCommit(const QSharedPointer<pm::ExamDao> &dao, const QString &examId, const QString &courseId,
                              int batch, int commit, int firstPaper, int papers)
{
    QList<Student> students;
    QList<Surface> surfaces;
    // With firstPaper 3 and papers 2, this adds students S3 and S4 with surfaces 31, 32, 41 and
    // 42. Further calls for the same exam need a range that does not overlap, or these ids repeat.
    for (int p = firstPaper; p < firstPaper + papers; ++p) {
        const QString examinee = QStringLiteral("S%1").arg(p);
        students.append({examinee, 0, QStringLiteral("N%1").arg(p), QStringLiteral("U%1").arg(p),
                         QStringLiteral("C%1").arg(p)});
        surfaces.append({p * 10 + 1, p, examinee, batch, commit});
        surfaces.append({p * 10 + 2, p, examinee, batch, commit});
    }
    addStudents(dao, students);
    addSurfaces(dao, examId, courseId, surfaces);
}

// Returns the first column of the first row. An invalid QVariant means either a failed query or no
// row, so a mistyped statement looks like an empty result.
QVariant UploadFixture::examScalar(const QSharedPointer<pm::ExamDao> &dao, const QString &sql)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

void UploadFixture::examExec(const QSharedPointer<pm::ExamDao> &dao, const QString &sql)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
}

QVariant UploadFixture::workspaceScalar(const QString &sql)
{
    PM_DB_HELPER(helper, workspaceDao);
    QSqlQuery q(helper.database());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

void UploadFixture::workspaceExec(const QString &sql)
{
    PM_DB_HELPER(helper, workspaceDao);
    QSqlQuery q(helper.database());
    ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
}

int UploadFixture::taskStatus(const QString &taskId)
{
    const QVariant v = workspaceScalar(QStringLiteral("select status from upload_task where upload_task_id='%1'").arg(taskId));
    // -1 stands for a task that was not found, which keeps it apart from a stored status of 0.
    return v.isValid() ? v.toInt() : -1;
}

QByteArray UploadFixture::storedObject(const QString &objectName) const
{
    // Reads the disk directly, without a request to the server. A missing object and one of zero
    // bytes both come back empty.
    QFile f(standin::ObjectStorage::filePath(serverData->path(), objectName));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace uploadtest
