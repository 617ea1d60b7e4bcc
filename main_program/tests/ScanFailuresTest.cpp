// What goes wrong on the scanning road reaches the user on the page that
// started the work, and loses no scanned image: a template that cannot be
// loaded (the run ends with the reason, the images are kept and recognised
// again on request, and no paper is regrouped without it), template reloads
// that wait on slow object storage (off the GUI thread), files the import
// passes over (listed with their reasons) and a batch folder that cannot be
// written (a batch error).

#include "ScanRoadFixture.h"

#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "MyMessageBox.h"
#include "ScanComplete.h"
#include "ScanHoverCtrlWidget.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "ScanResultModels.h"
#include "ScanResultPage.h"

#include "DemoData.h"
#include "DQLaunchContext.h"
#include "cards/EditorTemplateJson.h"
#include "cards/OtherLayoutCard.h"
#include "cards/TemplatePages.h"
#include "ObjectStorage.h"
#include "ScanRoutes.h"
#include "StallMonitor.h"
#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "batch/BatchExam.h"
#include "batch/FolderFeeder.h"
#include "batch/ImportRecord.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "result/SurfaceStatus.h"
#include "template/SchemaLoader.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QPushButton>
#include <QSaveFile>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

using tallmark::test::waitUntil;

namespace {

class ScanFailures : public korvanetest::ScanRoadFixture
{
protected:
    static QString subjectId() { return QString::fromLatin1(standin::demo::kTermSubjectByClass); }

    // The subject "英语" is served with this template text under a new
    // version, as when the template is changed on the platform.
    void serveTemplate(const QString &markCardInfo, const QString &version)
    {
        standin::ExamDataSet data = exams->data();
        QJsonObject info = data.subjectInfo.value(subjectId());
        info.insert(QStringLiteral("markCardInfo"), markCardInfo);
        info.insert(QStringLiteral("schema_version"), version);
        data.subjectInfo.insert(subjectId(), info);
        QJsonObject versions = data.versions.value(subjectId());
        versions.insert(QStringLiteral("schema_version"), version);
        data.versions.insert(subjectId(), versions);
        exams->setData(data);
    }
    QString servedTemplate() const
    {
        return exams->data().subjectInfo.value(subjectId()).value(QStringLiteral("markCardInfo")).toString();
    }

    // The exam engine reloads from the server (as its refresh poll does)
    // until its template loader reports the new state.
    bool reloadUntil(const QSharedPointer<pm::ExamEngine> &exam, const std::function<bool(pm::SchemaLoader &)> &done,
                     int deadlineMs = 30000)
    {
        const QSharedPointer<pm::SchemaLoader> loader = exam->getSchemaLoader();
        exam->LoadBaseInfoAsyn();
        return waitUntil([&] { return done(*loader); }, deadlineMs);
    }

    // The first visible message box whose text holds part.
    MyMessageBox *boxWith(const QString &part) const
    {
        for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
            if (box->isVisible() && box->messageLabel()->text().contains(part))
                return box;
        return nullptr;
    }
    static QPushButton *buttonOf(QWidget *root, const QString &text)
    {
        for (QPushButton *b : root->findChildren<QPushButton *>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }

    int count(const QString &sql) const
    {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }
    // The demo folder "import" imported while the template served cannot
    // be loaded: the run's error box once the run has ended (null when
    // none came).
    MyMessageBox *importWithABrokenTemplate()
    {
        serveTemplate(QStringLiteral("{\"oneSurfaceInfo\":[{\"surfaceNum\":"), QStringLiteral("broken-1"));
        startImport(demoFolder(QStringLiteral("import")));
        result = scan->resultPage();
        MyMessageBox *box = nullptr;
        if (!waitUntil([&] { return (box = boxWith(QStringLiteral("加载题卡信息失败"))) != nullptr; }, 60000))
            return nullptr;
        return waitUntil([&] { return !batch->isRunning(); }, 30000) ? box : nullptr;
    }
    // The template served as good under version "2", and loaded.
    bool serveTheTemplateAgain(const QString &good)
    {
        serveTemplate(good, QStringLiteral("2"));
        return reloadUntil(batch->examEngine(), [](pm::SchemaLoader &l) {
            const auto s = l.schema();
            return s && s->schema_version == QStringLiteral("2");
        });
    }
    // A re-run ends with its summary.
    bool summaryShown()
    {
        return waitUntil([&] { return (summary = window->findChild<ScanComplete *>()) && summary->isVisible(); }, 120000);
    }
    // The first `count` sheets of the demo folder "import", copied into
    // folder; their names.
    QStringList copyDemoSheets(const QString &folder, int count) const
    {
        const QDir demo(demoFolder(QStringLiteral("import")));
        const QStringList sheets = demo.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name).mid(0, count);
        for (const QString &sheet : sheets)
            EXPECT_TRUE(QFile::copy(demo.filePath(sheet), QDir(folder).filePath(sheet))) << sheet.toStdString();
        return sheets;
    }
    // The demo folder "import" imported; its batch folder moved away, and a
    // file put in its place when fileInPlace, while the run goes on: as the
    // feed hands its tenth copy over, within the feed's tick (whileCopying:
    // the eleventh is yet to be copied), or once the import's record has
    // every sheet's line, the last sheets still being recognised. The run
    // ends with a batch error that names the folder; nothing makes a folder
    // anew at its path; the sheets stored before stay stored; the summary
    // never says the scan is complete. The folder is put back at the end.
    void takeTheBatchFolderAway(bool whileCopying, bool fileInPlace)
    {
        const int sheets =
            QDir(demoFolder(QStringLiteral("import"))).entryList({QStringLiteral("*.jpg")}, QDir::Files).size();
        ASSERT_EQ(sheets, 21);
        startImport(demoFolder(QStringLiteral("import")));
        result = scan->resultPage();
        const QString folder = batch->fullDir();
        const QString aside = folder + QStringLiteral(".aside");
        bool gone = false;
        const auto takeAway = [&] {
            gone = QDir().rename(folder, aside);
            QFile blocker(folder);
            gone = gone && (!fileInPlace || blocker.open(QIODevice::WriteOnly));
        };
        if (whileCopying) {
            pm::FolderFeeder *feeder = batch->folderFeeder();
            ASSERT_TRUE(feeder);
            const QMetaObject::Connection watch =
                QObject::connect(feeder, &pm::IFeeder::imgReady, feeder, [&](int fed, const QString &) {
                    if (fed == 10 && !gone)
                        takeAway();
                });
            const bool met = waitUntil([&] { return gone || !batch->isRunning(); }, 120000);
            QObject::disconnect(watch);
            ASSERT_TRUE(met);
        } else {
            ASSERT_TRUE(waitUntil([&] {
                const pm::ImportRecord record = pm::ImportRecord::read(folder);
                return !batch->isRunning() || (!record.isNull() && record.takenCopies().size() == sheets);
            }, 120000));
            ASSERT_TRUE(batch->isRunning()) << "the run ended with its last sheet's line";
            takeAway();
        }
        ASSERT_TRUE(gone) << "the folder was not taken away while the run went on";
        MyMessageBox *box = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (box = boxWith(QStringLiteral("图片无法写入工作文件夹"))) != nullptr; }, 60000));
        if (box) {
            EXPECT_TRUE(box->messageLabel()->text().contains(folder)) << box->messageLabel()->text().toStdString();
        }
        ASSERT_TRUE(waitUntil([&] { return !batch->isRunning(); }, 60000)) << "the run ends";
        if (fileInPlace) {
            EXPECT_TRUE(QFileInfo(folder).isFile());
        } else {
            EXPECT_FALSE(QFileInfo::exists(folder)) << "a folder was made anew at the batch folder's path";
        }
        EXPECT_GE(storedSurfaces(), 1);
        if (summaryShown()) {
            EXPECT_NE(summary->titleLabel()->text(), QStringLiteral("恭喜您，本次扫描完成！"));
        }
        if (QFileInfo(folder).isDir())
            QDir(folder).removeRecursively();
        else
            QFile::remove(folder);
        EXPECT_TRUE(QDir().rename(aside, folder));
    }
    int storedSurfaces() const
    {
        return count(QStringLiteral("select count(*) from student_surface where batch_no=%1").arg(batch->batchNo()));
    }
};

} // namespace

// A template that cannot be loaded ends the run with the loader's reason on
// the result page; the images taken in stay in the batch folder with the
// batch, nothing is stored half, and once the template is there again
// "重新识别" recognises exactly those images.
TEST_F(ScanFailures, ATemplateThatCannotBeLoadedEndsTheRunAndKeepsTheImagesForARerun)
{
    const QString good = servedTemplate();
    MyMessageBox *box = importWithABrokenTemplate();
    ASSERT_TRUE(box) << "no batch error shown";
    EXPECT_TRUE(box->messageLabel()->text().contains(QStringLiteral("模板json无法解析")))
        << box->messageLabel()->text().toStdString();

    // Nothing stored, nothing dropped: every image the run took lies in the
    // batch folder, kept for a re-run, and the batch stays.
    EXPECT_EQ(storedSurfaces(), 0);
    const QStringList kept = batch->keptImages();
    ASSERT_FALSE(kept.isEmpty());
    for (const QString &image : kept)
        EXPECT_TRUE(QFile::exists(image)) << image.toStdString();
    const QStringList inFolder =
        QDir(batch->fullDir()).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files);
    EXPECT_EQ(inFolder.size(), kept.size()) << "every image in the batch folder is kept";
    EXPECT_EQ(count(QStringLiteral("select count(*) from batch where batch_id=%1").arg(batch->batchNo())), 1)
        << "the batch with kept images is not deleted";
    EXPECT_TRUE(box->messageLabel()->text().contains(QStringLiteral("已扫描的%1张图片").arg(kept.size())));

    // The template is fixed on the platform; the user asks for the re-run.
    ASSERT_TRUE(serveTheTemplateAgain(good));
    QPushButton *again = buttonOf(box, QStringLiteral("重新识别"));
    ASSERT_TRUE(again);
    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_TRUE(summaryShown()) << "the re-run ends with its summary";
    EXPECT_EQ(storedSurfaces(), kept.size());
    EXPECT_TRUE(batch->keptImages().isEmpty());
    EXPECT_GT(result->table()->model()->rowCount(), 0);
}

// Without its template no paper operation regroups the batch: deleting the
// batch from the summary and deleting papers on the result page are refused
// with the reason, and nothing in the exam database changes. (A template
// changed on the platform under a new version is another road: the scanned
// data is then cleared, after the user is told.)
TEST_F(ScanFailures, WithoutItsTemplateNoPaperOperationChangesAnything)
{
    startImport(demoFolder(QStringLiteral("import")));
    waitForSummary();
    ASSERT_TRUE(summary);
    const QString statuses = QStringLiteral("select group_concat(surface_id||':'||ifnull(paper_id,'')||':'||"
                                            "surface_status, ',') from (select * from student_surface order by "
                                            "surface_id)");
    auto snapshot = [&] {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        return q.exec(statuses) && q.next() ? q.value(0).toString() : QString();
    };
    const QString before = snapshot();
    ASSERT_FALSE(before.isEmpty());

    // The stored template is damaged (a broken database); the loader reads
    // it again (as after any reload) and cannot load it.
    {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("update baseinfo set b_value='<html>gateway</html>' "
                                          "where b_key='markCardInfo'")));
    }
    const QSharedPointer<pm::DefaultSchemaLoader> loader =
        batch->examEngine()->getSchemaLoader().dynamicCast<pm::DefaultSchemaLoader>();
    ASSERT_TRUE(loader);
    loader->reload();
    ASSERT_TRUE(waitUntil([&] { return !loader->lastError().isEmpty(); }));

    // "扫描错了，删除本批次", confirmed; the boxes are modal, so they are
    // answered as they come: the question yes, the refusal read and closed.
    QStringList boxes;
    QTimer answering;
    answering.setInterval(10);
    QObject::connect(&answering, &QTimer::timeout, [&] {
        for (MyMessageBox *box : window->findChildren<MyMessageBox *>()) {
            QPushButton *ok = buttonOf(box, QStringLiteral("确定"));
            if (!box->isVisible() || !ok)
                continue;
            boxes << box->messageLabel()->text();
            QTest::mouseClick(ok, Qt::LeftButton);
            return;
        }
    });
    answering.start();
    QTest::mouseClick(summary->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return boxes.size() >= 2; })) << boxes.join('|').toStdString();
    answering.stop();
    EXPECT_TRUE(boxes.at(1).startsWith(QStringLiteral("批次未删除"))) << boxes.at(1).toStdString();
    EXPECT_TRUE(boxes.at(1).contains(QStringLiteral("题卡信息加载失败"))) << boxes.at(1).toStdString();
    EXPECT_EQ(count(QStringLiteral("select batch_status from batch where batch_id=%1").arg(batch->batchNo())), 2);

    // The papers on the result page: the first one checked, "删除".
    ASSERT_GT(result->queryModel()->rowCount(), 0);
    ASSERT_TRUE(result->queryModel()->setData(result->queryModel()->index(0, 2), Qt::Checked, Qt::CheckStateRole));
    // A confirmation, where the page asks one, is answered yes.
    answering.start();
    QTest::mouseClick(result->findChild<QPushButton *>(QStringLiteral("btnShanchu")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        for (const QString &t : korvanetest::toastTexts(window.get()))
            if (t.startsWith(QStringLiteral("试卷未作修改")))
                return true;
        return false;
    })) << korvanetest::toastTexts(window.get()).join(QLatin1Char('|')).toStdString();
    answering.stop();
    EXPECT_EQ(snapshot(), before) << "no surface or paper changed";
}

// The template changes on the platform while object storage answers only
// after 5 s: loading and converting run on the exam engine's worker, the
// window keeps turning, readers on the GUI thread get the template held,
// and the new one is handed over when it is ready.
TEST_F(ScanFailures, ATemplateReloadWaitingOnSlowStorageDoesNotStallTheWindow)
{
    // The other-layout subject of the demo exam, its page image in storage.
    const tallmark::test::EditorTemplatePage page = standin::demo::thirdCardPage();
    const std::vector<unsigned char> png = tallmark::test::encodePng(tallmark::test::renderOtherLayoutCard(page.card));
    ASSERT_FALSE(png.empty());
    // Served by the object storage of the stand-in server, after delayMs.
    auto store = [&](const QString &objectName, int delayMs) {
        const QString path = standin::ObjectStorage::filePath(server->options().dataDir, objectName);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile out(path);
        const bool stored = out.open(QIODevice::WriteOnly)
                            && out.write(reinterpret_cast<const char *>(png.data()), qint64(png.size()))
                                   == qint64(png.size())
                            && out.commit();
        exams->script(QStringLiteral("storage:") + objectName, {standin::ExamRoutes::Answer::Normal, delayMs, -1});
        return stored;
    };
    ASSERT_TRUE(store(QString::fromStdString(page.imageObjectName), 0));
    DQLaunchContext::GetInstance()->SetObjectStorage(server->baseUrl() + QStringLiteral("/storage"));
    openImportPage();
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    const QJsonObject subject{{"examID", QString::fromLatin1(standin::demo::kExamId)},
                              {"examSubjectID", QString::fromLatin1(standin::demo::kThirdCardSubjectId)},
                              {"examName", QString::fromUtf8(standin::demo::kExamName)},
                              {"subjectName", QStringLiteral("数学")}};
    const QSharedPointer<pm::ExamEngine> exam = engines->examEngine(subject);
    ASSERT_TRUE(exam);
    scan->resultPage()->showExam(exam);
    const QSharedPointer<pm::SchemaLoader> loader = exam->getSchemaLoader();
    ASSERT_TRUE(waitUntil([&] { return loader->schema() && loader->schema()->kind == 1; }, 60000))
        << loader->lastError().toStdString();
    const QSharedPointer<const pm::SchemaBase> first = loader->schema();

    // The platform's new version names a new page image, which storage
    // serves only after 5 s.
    tallmark::test::EditorTemplatePage moved = page;
    moved.imageObjectName += "-v2.png";
    ASSERT_TRUE(store(QString::fromStdString(moved.imageObjectName), 5000));
    standin::ExamDataSet data = exams->data();
    const QString id = QString::fromLatin1(standin::demo::kThirdCardSubjectId);
    QJsonObject info = data.subjectInfo.value(id);
    info.insert(QStringLiteral("markCardInfo"), tallmark::test::makeEditorTemplate({moved}).text());
    info.insert(QStringLiteral("schema_version"), QStringLiteral("2"));
    data.subjectInfo.insert(id, info);
    data.versions[id].insert(QStringLiteral("schema_version"), QStringLiteral("2"));
    exams->setData(data);

    tallmark::test::StallMonitor stall;
    stall.start();
    QElapsedTimer clock;
    clock.start();
    exam->LoadBaseInfoAsyn();
    int heldWhileLoading = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // A page asking meanwhile gets the template held, at once.
            const auto now = loader->schema();
            if (now == first)
                ++heldWhileLoading;
            return now && now->schema_version == QStringLiteral("2");
        },
        60000));
    stall.stop();
    const qint64 reloadMs = clock.elapsed();
    std::printf("template reload with object storage answering after 5 s: %lld ms; longest event-loop stall %lld ms "
                "over %d samples (goal <= 100 ms)\n",
                static_cast<long long>(reloadMs), static_cast<long long>(stall.longestStallMs()), stall.samples());
    EXPECT_GE(reloadMs, 4500) << "the new page image came after the storage's delay";
    EXPECT_GT(heldWhileLoading, 0);
    EXPECT_GT(stall.samples(), 0);
    // Far below the 5 s the download takes: the window never waited on it.
    EXPECT_LT(stall.longestStallMs(), 1000);
}

// The files an import passes over are listed in the scan summary, each with
// its name and the reason.
TEST_F(ScanFailures, TheSummaryListsTheFilesTheImportPassedOver)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(copyDemoSheets(folder.path(), 3).size(), 3);
    QFile empty(folder.filePath(QStringLiteral("0002a-empty.jpg")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    startImport(folder.path());
    waitForSummary();
    ASSERT_TRUE(summary);
    ASSERT_TRUE(summary->skippedList()->isVisible());
    ASSERT_EQ(summary->skippedList()->count(), 1);
    const QString line = summary->skippedList()->item(0)->text();
    EXPECT_TRUE(line.startsWith(QStringLiteral("0002a-empty.jpg："))) << line.toStdString();
    EXPECT_GT(line.size(), QStringLiteral("0002a-empty.jpg：").size()) << "with its reason";
    EXPECT_EQ(summary->skippedLabel()->text(), QStringLiteral("以下1个文件未导入："));
}

// Whatever an import folder holds besides sheets is named in the summary with
// its reason: formats not read here, pages too small or declaring more pixels
// than any scan has, links to nothing, pipes, and files that are no image
// by their name; the sheets are imported.
TEST_F(ScanFailures, TheSummaryNamesEveryHostileFileWithItsReason)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(copyDemoSheets(folder.path(), 2).size(), 2);
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(folder.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    // A PNG header declaring 30000 x 30000 pixels, then filler: nothing a
    // decoder should ever be handed.
    QByteArray bomb("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x08\0\0\0\0", 29);
    bomb += QByteArray(4096, 'z');
    ASSERT_TRUE(write(QStringLiteral("bomb.png"), bomb));
    ASSERT_TRUE(write(QStringLiteral("photo.gif"), QByteArrayLiteral("GIF89a\x01\0\x01\0\0\0\0;")));
    ASSERT_TRUE(write(QStringLiteral("notes.txt"), QByteArrayLiteral("not a sheet")));
    QByteArray dot;
    {
        QBuffer buffer(&dot);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QImage(1, 1, QImage::Format_Grayscale8).save(&buffer, "PNG"));
    }
    ASSERT_TRUE(write(QStringLiteral("dot.png"), dot));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("gone.jpg")), folder.filePath(QStringLiteral("link.jpg"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("pipe.jpg"))).constData(), 0600), 0);

    startImport(folder.path());
    waitForSummary();
    ASSERT_TRUE(summary);
    ASSERT_TRUE(summary->skippedList()->isVisible());
    QMap<QString, QString> listed;
    for (int i = 0; i < summary->skippedList()->count(); ++i) {
        const QString line = summary->skippedList()->item(i)->text();
        listed.insert(line.section(QStringLiteral("："), 0, 0), line.section(QStringLiteral("："), 1, -1));
    }
    const QList<QPair<QString, QString>> expected = {
        {QStringLiteral("bomb.png"), QStringLiteral("图像尺寸过大")},
        {QStringLiteral("photo.gif"), QStringLiteral("不支持的图像格式（.gif）")},
        {QStringLiteral("dot.png"), QStringLiteral("图像尺寸过小")},
        {QStringLiteral("link.jpg"), QStringLiteral("链接指向的文件不存在")},
        {QStringLiteral("pipe.jpg"), QStringLiteral("不是普通文件")},
        {QStringLiteral("notes.txt"), QStringLiteral("不是图像文件")},
    };
    for (const auto &file : expected) {
        ASSERT_TRUE(listed.contains(file.first)) << file.first.toStdString();
        EXPECT_TRUE(listed.value(file.first).startsWith(file.second))
            << file.first.toStdString() << ": " << listed.value(file.first).toStdString();
    }
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_EQ(summary->skippedLabel()->text(), QStringLiteral("以下%1个文件未导入：").arg(expected.size()));
    EXPECT_EQ(storedSurfaces(), 2);
}

// A batch folder that cannot be written ends the run with a batch error that
// names it and why, whenever it goes before the run has ended, and is never
// made anew (see takeTheBatchFolderAway). Here: it is gone, a file in its
// place, while the import still copies sheets into it.
TEST_F(ScanFailures, ABatchFolderThatCannotBeWrittenIsABatchError)
{
    takeTheBatchFolderAway(true, true);
}

// The same, the folder moved away and nothing put in its place.
TEST_F(ScanFailures, ABatchFolderMovedAwayWhileTheImportCopiesIsABatchError)
{
    takeTheBatchFolderAway(true, false);
}

// After the import took in its last sheet, the last sheets still being
// recognised: nothing copies a sheet or writes the import's record into
// the folder any more, and the end of the run finds it gone.
TEST_F(ScanFailures, ABatchFolderGoneAfterTheLastSheetWasTakenInIsABatchError)
{
    takeTheBatchFolderAway(false, true);
}

// The same, the folder moved away and nothing put in its place.
TEST_F(ScanFailures, ABatchFolderMovedAwayAfterTheLastSheetWasTakenInIsABatchError)
{
    takeTheBatchFolderAway(false, false);
}

// Images kept when the template could not be loaded are told on the result
// page once the error box is closed with "关闭", and again after the
// program starts anew; "重新识别" there recognises exactly those images once
// the template loads.
TEST_F(ScanFailures, KeptImagesAreToldOnTheResultPageAfterTheBoxIsClosedAndAfterARestart)
{
    const QString good = servedTemplate();
    MyMessageBox *box = importWithABrokenTemplate();
    ASSERT_TRUE(box) << "no batch error shown";
    const int kept = batch->keptImages().size();
    ASSERT_GT(kept, 0);
    const QString told = QStringLiteral("本批次有%1张已扫描的图片尚未识别").arg(kept);
    QPushButton *close = buttonOf(box, QStringLiteral("关闭"));
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result->runNote()->isVisible() && result->rerunButton()->isVisible(); }))
        << "nothing on the page says the images were kept";
    EXPECT_TRUE(result->runNote()->text().contains(told)) << result->runNote()->text().toStdString();
    EXPECT_EQ(result->rerunButton()->text(), QStringLiteral("重新识别"));

    // The program starts anew, on the result page of the batch.
    const int batchNo = batch->batchNo();
    batch.reset();
    window.reset();
    window = openMainWindow();
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/scanpage")));
    scan = window->scanPage();
    QTest::mouseClick(scan->findChild<QToolButton *>(QStringLiteral("btnSaomiaojieguo")), Qt::LeftButton);
    result = scan->resultPage();
    ASSERT_TRUE(waitUntil([&] { return result->batchEngine && result->batchEngine->batchNo() == batchNo; }));
    batch = result->batchEngine;
    ASSERT_TRUE(waitUntil([&] { return result->runNote()->isVisible() && result->rerunButton()->isVisible(); }))
        << "after a restart nothing says the images were kept";
    EXPECT_TRUE(result->runNote()->text().contains(told)) << result->runNote()->text().toStdString();

    // The template is fixed on the platform; "重新识别" on the page.
    ASSERT_TRUE(serveTheTemplateAgain(good));
    QTest::mouseClick(result->rerunButton(), Qt::LeftButton);
    ASSERT_TRUE(summaryShown()) << "the re-run ends with its summary";
    EXPECT_EQ(storedSurfaces(), kept);
    EXPECT_TRUE(batch->keptImages().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !result->rerunButton()->isVisible(); }));
}

namespace {

// The exam of a batch as the engine answers it, but with a student list that
// cannot be loaded while `failing` holds (the engine's own exam waits on
// the template only, so this state is set up here).
class StudentsFailing : public pm::ExamEngineBatchExam
{
public:
    StudentsFailing(QSharedPointer<pm::ExamEngine> engine, std::shared_ptr<std::atomic_bool> failing)
        : ExamEngineBatchExam(std::move(engine)), m_failing(std::move(failing))
    {
    }
    int baseInfoLastRefreshStatus() override
    {
        return *m_failing ? Failed : ExamEngineBatchExam::baseInfoLastRefreshStatus();
    }

private:
    std::shared_ptr<std::atomic_bool> m_failing;
};

} // namespace

// A student list that cannot be loaded ends the run; its box says that the
// images taken in are kept and offers "重新识别", which recognises them once
// the list loads.
TEST_F(ScanFailures, AStudentListThatCannotBeLoadedSaysTheImagesAreKept)
{
    ScanImportPage *import = openImportPage();
    ASSERT_TRUE(import);
    const QJsonObject subject{{"examID", QString::fromLatin1(standin::demo::kExamId)},
                              {"examSubjectID", subjectId()},
                              {"examName", QString::fromUtf8(standin::demo::kExamName)},
                              {"subjectName", QStringLiteral("英语")}};
    const QSharedPointer<pm::ExamEngine> exam = pm::EnginePublic::curInstance()->examEngine(subject);
    ASSERT_TRUE(exam);
    ASSERT_TRUE(waitUntil([&] {
        const auto s = exam->getSchemaLoader()->schema();
        return s && s->pageCount > 0;
    }, 60000)) << "the template loads";
    batch = exam->create_batch();
    ASSERT_TRUE(batch);
    const QSharedPointer<pm::FolderFeeder> feeder = pm::EnginePublic::curInstance()->createFolderFeeder();
    feeder->setRootDir(demoFolder(QStringLiteral("import")));
    batch->setFeeder(feeder);
    auto failing = std::make_shared<std::atomic_bool>(true);
    batch->setBatchExam(QSharedPointer<pm::BatchExam>(new StudentsFailing(exam, failing)));
    // As the import page hands a prepared batch on.
    emit import->startAndShowScanResult(batch);
    result = scan->resultPage();
    MyMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = boxWith(QStringLiteral("加载考生信息失败"))) != nullptr; }, 60000))
        << "no batch error shown";
    ASSERT_FALSE(batch->isRunning()) << "told once the run has ended";
    EXPECT_EQ(storedSurfaces(), 0);
    const int kept = batch->keptImages().size();
    ASSERT_GT(kept, 0);
    EXPECT_TRUE(box->messageLabel()->text().contains(QStringLiteral("已扫描的%1张图片保存在本批次中").arg(kept)))
        << box->messageLabel()->text().toStdString();

    // The list loads again; "重新识别".
    *failing = false;
    QPushButton *again = buttonOf(box, QStringLiteral("重新识别"));
    ASSERT_TRUE(again);
    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_TRUE(summaryShown()) << "the re-run ends with its summary";
    EXPECT_EQ(storedSurfaces(), kept);
    EXPECT_TRUE(batch->keptImages().isEmpty());
}

// A page whose image passes the header and truncation checks but cannot be
// decoded (one flipped byte in the CRC of a PNG's image data) is stored as
// not recognised, and the summary names the source file with the reason, as
// it does files cut short, not the copy in the workspace.
TEST_F(ScanFailures, TheSummaryNamesTheSourceFileOfAPageThatCannotBeDecoded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList sheets = copyDemoSheets(folder.path(), 2);
    ASSERT_EQ(sheets.size(), 2);
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QImage(QDir(folder.path()).filePath(sheets.at(0))).save(&buffer, "PNG"));
    }
    // The last byte of the first IDAT chunk's CRC.
    const int idat = png.indexOf("IDAT");
    ASSERT_GT(idat, 4);
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(png.constData() + idat - 4));
    const int crcEnd = idat + 4 + int(length) + 3;
    ASSERT_LT(crcEnd, png.size());
    png[crcEnd] = char(png.at(crcEnd) ^ 0x01);
    {
        QFile damaged(folder.filePath(QStringLiteral("damaged-sheet.png")));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly) && damaged.write(png) == png.size());
    }

    startImport(folder.path());
    waitForSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(storedSurfaces(), 3) << "every file is imported";
    ASSERT_TRUE(summary->incompleteList()->isVisible()) << "the damaged page is not named";
    ASSERT_EQ(summary->incompleteList()->count(), 1);
    const QListWidgetItem *item = summary->incompleteList()->item(0);
    EXPECT_EQ(item->text().section(QStringLiteral("："), 0, 0), QStringLiteral("damaged-sheet.png")) << item->text().toStdString();
    EXPECT_TRUE(item->text().section(QStringLiteral("："), 1).contains(QStringLiteral("无法解码"))) << item->text().toStdString();
    EXPECT_EQ(item->toolTip(), folder.filePath(QStringLiteral("damaged-sheet.png")));
    EXPECT_EQ(count(QStringLiteral("select count(*) from student_surface where batch_no=%1 and (surface_status&%2)!=0")
                        .arg(batch->batchNo())
                        .arg(pm::PAPER_PRASE_FAIL)),
              1)
        << "stored as not recognised";
}

// A student list that cannot be loaded, on the real road (the platform
// refuses it, and no student was ever stored): the run recognises nothing,
// ends with "加载考生信息失败", keeps the images it took in and says so; once
// the platform serves the list, "重新识别" recognises them with their
// students.
TEST_F(ScanFailures, AStudentListTheServerRefusesStopsTheRunWhichKeepsItsImages)
{
    exams->script(QStringLiteral("examStudentInfo"), {standin::ExamRoutes::Answer::Refused, 0, -1});
    startImport(demoFolder(QStringLiteral("import")));
    result = scan->resultPage();
    MyMessageBox *box = nullptr;
    const bool shown = waitUntil([&] { return (box = boxWith(QStringLiteral("加载考生信息失败"))) != nullptr; }, 60000);
    QStringList boxes;
    for (MyMessageBox *b : window->findChildren<MyMessageBox *>())
        if (b->isVisible())
            boxes << b->messageLabel()->text();
    ASSERT_TRUE(shown) << "no student error shown; stored " << storedSurfaces() << "; boxes: "
                       << boxes.join(QStringLiteral(" | ")).toStdString();
    ASSERT_FALSE(batch->isRunning()) << "told once the run has ended";
    EXPECT_EQ(storedSurfaces(), 0) << "no paper is stored without students";
    const int kept = batch->keptImages().size();
    ASSERT_GT(kept, 0);
    EXPECT_TRUE(box->messageLabel()->text().contains(QStringLiteral("已扫描的%1张图片保存在本批次中").arg(kept)))
        << box->messageLabel()->text().toStdString();

    // The platform serves the list again; "重新识别".
    exams->script(QStringLiteral("examStudentInfo"), {standin::ExamRoutes::Answer::Normal, 0, -1});
    QPushButton *again = buttonOf(box, QStringLiteral("重新识别"));
    ASSERT_TRUE(again);
    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_TRUE(summaryShown()) << "the re-run ends with its summary";
    EXPECT_EQ(storedSurfaces(), kept);
    EXPECT_TRUE(batch->keptImages().isEmpty());
    EXPECT_GT(count(QStringLiteral("select count(*) from student_surface where batch_no=%1 and ifnull(student_id,'')<>''")
                        .arg(batch->batchNo())),
              0)
        << "the papers found their students";
}

// JPEG and PNG files cut short are imported (what can be read of them is
// kept as a paper), and the summary names each source file with the reason,
// not the copy in the workspace.
TEST_F(ScanFailures, TheSummaryNamesTheSourceFilesThatWereCutShort)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList sheets = copyDemoSheets(folder.path(), 3);
    ASSERT_EQ(sheets.size(), 3);
    ASSERT_TRUE(QFile::remove(folder.filePath(sheets.at(2))));
    const auto writeHalf = [&](const QString &name, const QByteArray &whole) {
        QFile f(folder.filePath(name));
        return !whole.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(whole.left(whole.size() / 2)) == whole.size() / 2;
    };
    QFile jpeg(QDir(demoFolder(QStringLiteral("import"))).filePath(sheets.at(2)));
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    const QByteArray jpegBytes = jpeg.readAll();
    ASSERT_TRUE(writeHalf(QStringLiteral("cut-sheet.jpg"), jpegBytes));
    QByteArray pngBytes;
    {
        QBuffer buffer(&pngBytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QImage::fromData(jpegBytes).save(&buffer, "PNG"));
    }
    ASSERT_TRUE(writeHalf(QStringLiteral("cut-sheet-2.png"), pngBytes));

    startImport(folder.path());
    waitForSummary();
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->skippedList()->isVisible()) << "nothing was passed over";
    ASSERT_TRUE(summary->incompleteList()->isVisible());
    QStringList names;
    for (int i = 0; i < summary->incompleteList()->count(); ++i) {
        const QString line = summary->incompleteList()->item(i)->text();
        names << line.section(QStringLiteral("："), 0, 0);
        EXPECT_TRUE(line.section(QStringLiteral("："), 1).startsWith(QStringLiteral("文件不完整"))) << line.toStdString();
    }
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("cut-sheet-2.png"), QStringLiteral("cut-sheet.jpg")}));
    EXPECT_TRUE(summary->incompleteLabel()->text().startsWith(QStringLiteral("以下2个文件不完整")))
        << summary->incompleteLabel()->text().toStdString();
    EXPECT_EQ(storedSurfaces(), 4) << "every file is imported";
}
