// The scan section in the real main window against the stand-in server with
// the demo exams: the import page's lists, its start checks in order and the
// batch it hands on, the section's routes and header, the result page's
// batch list, counts, filters and batch control.

#include "GuiFixture.h"

#include <QPointer>
#include "WorkFolderFakes.h"

#include "DemoData.h"
#include "ExHandlePage.h"
#include "ExamScanStatus.h"
#include "FolderChooser.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "NotFoundExamTip.h"
#include "ScanComplete.h"
#include "ScanHoverCtrlWidget.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "ScanResultModels.h"
#include "ScanResultPage.h"
#include "ScanRoutes.h"
#include "SmallWidgets.h"
#include "UploadProgressDlg.h"

#include "DQLaunchContext.h"
#include "WaitUntil.h"
#include "WorkFolder.h"

#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "upload/UploadManager.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using korvanetest::answerBox;
using korvanetest::toastTexts;
using korvanetest::whenShown;
using tallmark::test::waitUntil;

namespace {

template <class T>
T *child(QWidget *root, const char *name)
{
    T *w = root->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

class ScanSectionTest : public korvanetest::GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        ASSERT_TRUE(workRoot.isValid() && images.isValid());
        setFolderChooser({});
    }
    void TearDown() override
    {
        setFolderChooser({});
        // The window's pages let go of their engines before the facade drops
        // the workspace.
        window.reset();
        pm::EnginePublic::curInstance()->setWorkspace(QStringLiteral("/dev/null/no-workspace"));
        GuiFixture::TearDown();
    }

    // The main window on the scan section, with a work folder chosen earlier.
    void openScanSection(bool withWorkFolder = true)
    {
        // The shell opens no workspace of its own at its first show (no drive
        // to choose from): the scan pages open the chosen work folder through
        // the workspace facade, the one holder of the workspace engine.
        Korvane::setStorageProbe(std::make_shared<korvanetest::FakeStorageProbe>());
        window = openMainWindow();
        if (withWorkFolder)
            DQLaunchContext::GetInstance()->SetWorkPath(workRoot.path());
        scan = window->scanPage();
        ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/scanpage")));
        import = scan->importPage();
        kaoshi = child<QComboBox>(import, "cbxKaoshi");
        xueke = child<QComboBox>(import, "cbxXueke");
        start = child<QPushButton>(import, "btnKaishidaoru");
        ASSERT_TRUE(waitUntil([&] { return kaoshi->count() >= 5; }));
    }
    int examIndex(const QString &name) const { return kaoshi->findText(name); }
    int examRoomRequests() const
    {
        int n = 0;
        for (const standin::Request &r : server->requests())
            n += r.path.startsWith(standin::ScanRoutes::examRoomPath()) ? 1 : 0;
        return n;
    }
    void chooseFolderSource(const QString &folder)
    {
        QTest::mouseClick(child<QPushButton>(import, "btnWenjianjia"), Qt::LeftButton);
        setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
        QTest::mouseClick(child<QToolButton>(import, "btnXuanzhewenjian"), Qt::LeftButton);
    }
    // Chooses exam and subject, the image folder, and starts.
    QSharedPointer<pm::BatchEngine> startFolderImport(const QString &exam, const QString &subject)
    {
        QSharedPointer<pm::BatchEngine> made;
        auto c = QObject::connect(import, &ScanImportPage::startAndShowScanResult,
                                  [&made](QSharedPointer<pm::BatchEngine> b) { made = b; });
        kaoshi->setCurrentIndex(examIndex(exam));
        xueke->setCurrentIndex(xueke->findText(subject));
        chooseFolderSource(images.path());
        QTest::mouseClick(start, Qt::LeftButton);
        QObject::disconnect(c);
        return made;
    }

    QTemporaryDir workRoot;
    QTemporaryDir images;
    std::unique_ptr<Korvane> window;
    ScanPage *scan = nullptr;
    ScanImportPage *import = nullptr;
    QComboBox *kaoshi = nullptr;
    QComboBox *xueke = nullptr;
    QPushButton *start = nullptr;
};

} // namespace

TEST_F(ScanSectionTest, ExamsAndSubjectsFromTheServer)
{
    openScanSection();
    EXPECT_EQ(kaoshi->itemText(0), QStringLiteral("请选择考试"));
    EXPECT_EQ(xueke->count(), 1);
    EXPECT_EQ(xueke->itemText(0), QStringLiteral("请选择学科"));
    kaoshi->setCurrentIndex(examIndex(QStringLiteral("2024学年第一学期月考")));
    EXPECT_EQ(xueke->count(), 3);
    EXPECT_EQ(xueke->currentIndex(), 0) << "two subjects: the placeholder stays";
    EXPECT_EQ(kaoshi->toolTip(), QStringLiteral("2024学年第一学期月考"));
    kaoshi->setCurrentIndex(examIndex(QStringLiteral("九年级期末联考")));
    EXPECT_EQ(xueke->currentIndex(), 1) << "one subject is chosen at once";
    EXPECT_EQ(child<QLabel>(import, "label201")->text(), QStringLiteral("自建题卡"));
    kaoshi->setCurrentIndex(0);
    EXPECT_EQ(xueke->count(), 1);
    EXPECT_TRUE(child<QLabel>(import, "label201")->text().isEmpty());
    EXPECT_EQ(child<QLabel>(import, "labelWorkspace")->text(), QFileInfo(workRoot.path()).canonicalFilePath());
}

TEST_F(ScanSectionTest, StartChecksInOrderBeforeAnyRequest)
{
    openScanSection();
    QWidget *top = window.get();
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(toastTexts(top).value(0), QStringLiteral("请选择考试"));
    kaoshi->setCurrentIndex(examIndex(QStringLiteral("2024学年第一学期月考")));
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(toastTexts(top).contains(QStringLiteral("请选择学科")));
    xueke->setCurrentIndex(1);
    // Scanner mode with a daemon that knows no scanner.
    EXPECT_EQ(child<QComboBox>(import, "cbxScanner")->currentIndex(), -1);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(toastTexts(top).contains(QStringLiteral("请选择扫描仪")));
    QTest::mouseClick(child<QPushButton>(import, "btnWenjianjia"), Qt::LeftButton);
    EXPECT_EQ(start->text(), QStringLiteral("开始导入"));
    EXPECT_TRUE(child<QWidget>(import, "widgetDirpathContainer")->isVisible());
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(toastTexts(top).contains(QStringLiteral("请选择图片存储目录")));
    EXPECT_EQ(examRoomRequests(), 0) << "no request before the exam-room step";

    // "status": "true" is no boolean.
    scanRoutes->script(standin::ScanRoutes::Answer::StatusText, 0, 1);
    chooseFolderSource(images.path());
    QString message;
    answerBox(top, QStringLiteral("确定"), &message);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(message, QStringLiteral("请求失败,请稍后再试!"));
    EXPECT_EQ(examRoomRequests(), 1);
    EXPECT_EQ(pm::EnginePublic::curInstance()->examModel()->rowCount(), 0) << "nothing created";

    // A refused exam shows the server's reason.
    kaoshi->setCurrentIndex(examIndex(QStringLiteral("八年级补考")));
    answerBox(top, QStringLiteral("确定"), &message);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(message, QString::fromUtf8(standin::demo::kClosedReason));
    EXPECT_EQ(pm::EnginePublic::curInstance()->examModel()->rowCount(), 0);
}

TEST_F(ScanSectionTest, FolderImportMakesABatchAndShowsItOnTheResultPage)
{
    openScanSection();
    const QSharedPointer<pm::BatchEngine> batch =
        startFolderImport(QStringLiteral("九年级期末联考"), QStringLiteral("化学"));
    ASSERT_TRUE(batch) << toastTexts(window.get()).join(QLatin1Char('|')).toStdString();
    const QSharedPointer<pm::ExamEngine> exam = batch->examEngine();
    ASSERT_TRUE(exam);
    EXPECT_EQ(exam->scanExamId(), QStringLiteral("1024_102401")) << "a numeric examID becomes its decimal text";
    EXPECT_EQ(exam->coursename(), QStringLiteral("化学"));
    EXPECT_EQ(batch->batchNo(), 1);
    EXPECT_EQ(batch->getFeederType(), 1);
    // The section brings the result page with the batch listed.
    EXPECT_EQ(scan->stack()->currentWidget(), scan->resultPage());
    EXPECT_TRUE(child<QToolButton>(scan, "btnSaomiaojieguo")->isChecked());
    QListView *list = child<QListView>(scan->resultPage(), "listPici");
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }));
    EXPECT_EQ(list->itemDelegate()->metaObject()->className(), QByteArray("PiciItem"));
    EXPECT_EQ(static_cast<QStyledItemDelegate *>(list->itemDelegate())->displayText(list->model()->index(0, 0).data(), QLocale()),
              QStringLiteral("第1次扫描"));
    EXPECT_EQ(scan->resultPage()->examEngine, exam);
    EXPECT_EQ(child<QComboBox>(scan->resultPage(), "cbxKaoshi")->currentText(), QStringLiteral("九年级期末联考"));
    EXPECT_EQ(child<QComboBox>(scan->resultPage(), "cbxKemu")->currentText(), QStringLiteral("化学"));
    // While it runs, the start and scanner controls are off.
    EXPECT_TRUE(batch->isRunning());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(scan->resultPage()->hoverControl()->isRunning());
    // Stop by the hover control; a second stop is refused with a toast.
    QTest::mouseClick(scan->resultPage()->hoverControl()->textButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !batch->isRunning(); })) << "the run ends after the stop request";
    ASSERT_TRUE(waitUntil([&] { return !scan->resultPage()->hoverControl()->isRunning(); }));
    // A stop request that arrives after the batch stopped.
    scan->resultPage()->on_widgetCtrl_requestStop();
    EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("当前扫描已经停止")));
    EXPECT_TRUE(start->isEnabled());
    // A batch stopped without papers offers no summary.
    QTest::qWait(50);
    EXPECT_EQ(window->findChild<ScanComplete *>(), nullptr);
}

TEST_F(ScanSectionTest, StartWithoutWorkspaceOffersTheWorkFolderChoice)
{
    // No drive to choose from and the folder dialog cancelled: the main
    // window opens no workspace at its first show.
    Korvane::setStorageProbe(std::make_shared<korvanetest::FakeStorageProbe>());
    openScanSection(false);
    ASSERT_FALSE(pm::EnginePublic::curInstance()->isEnabled());
    kaoshi->setCurrentIndex(examIndex(QStringLiteral("九年级期末联考")));
    chooseFolderSource(images.path());
    // Cancelling the choice creates nothing.
    setFolderChooser([](QWidget *, const QString &caption, const QString &) {
        EXPECT_EQ(caption, QStringLiteral("请选择程序工作文件夹"));
        return QString();
    });
    QSharedPointer<pm::BatchEngine> made;
    QObject::connect(import, &ScanImportPage::startAndShowScanResult, [&made](QSharedPointer<pm::BatchEngine> b) { made = b; });
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(made);
    EXPECT_FALSE(pm::EnginePublic::curInstance()->isEnabled());
    // Choosing one opens the account's workspace there and goes on.
    const QString root = workRoot.path();
    setFolderChooser([root](QWidget *, const QString &, const QString &) { return root; });
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(made);
    EXPECT_TRUE(pm::EnginePublic::curInstance()->engine()->rootDir().startsWith(root));
    QString stored;
    DQLaunchContext::GetInstance()->GetWorkPath(stored);
    EXPECT_EQ(stored, root);
}

TEST_F(ScanSectionTest, ImportExamPreselection)
{
    openScanSection();
    struct
    {
        QVariantList params;
        QString exam, subject;
    } cases[] = {
        {{QStringLiteral("importexam"), 1002, 100202}, QStringLiteral("2024学年第一学期月考"), QStringLiteral("物理")},
        {{QStringLiteral("importexam"), 1024, 102401}, QStringLiteral("请选择考试"), QStringLiteral("请选择学科")},
        {{QStringLiteral("importexam"), 1002}, QStringLiteral("请选择考试"), QStringLiteral("请选择学科")},
        {{QStringLiteral("importexam"), 1002, 100202, 1}, QStringLiteral("请选择考试"), QStringLiteral("请选择学科")},
    };
    for (const auto &c : cases) {
        const int before = server->countRequests(QStringLiteral("/korvane-api/korvane/subject"));
        ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/scanpage/scanimportpage"), c.params));
        EXPECT_EQ(server->countRequests(QStringLiteral("/korvane-api/korvane/subject")), before + 1) << "always reloads";
        EXPECT_EQ(kaoshi->currentText(), c.exam) << c.params.size();
        EXPECT_EQ(xueke->currentText(), c.subject) << c.params.size();
        EXPECT_FALSE(import->hasPendingPreselection());
        EXPECT_TRUE(child<QToolButton>(scan, "btnSaomiao")->isChecked());
        // An exam subject handed in that is not open for scanning (the
        // second case) is not left to an empty form: the user is told.
        QStringList told;
        for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
            if (box->isVisible()) {
                told << box->messageLabel()->text();
                box->done(QMessageBox::Ok);
            }
        const bool notScannable = c.params.size() == 3 && c.exam == QStringLiteral("请选择考试");
        EXPECT_EQ(told, notScannable ? QStringList{QStringLiteral("该考试当前不能扫描作答题卡（不在可扫描的考试中）。")}
                                     : QStringList())
            << c.params.size();
    }
}

TEST_F(ScanSectionTest, ExamPopupIs400WideAnd3PxLower)
{
    openScanSection();
    QWidget *popup = kaoshi->view()->parentWidget();
    kaoshi->showPopup();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
    EXPECT_EQ(popup->width(), 400);
    const QPoint below = kaoshi->mapToGlobal(QPoint(0, 0));
    EXPECT_GE(popup->geometry().top(), below.y() - popup->height());
    kaoshi->hidePopup();
    // The filter moves by 3 px whatever Qt chose.
    QWidget probe;
    probe.setGeometry(10, 20, 100, 50);
    QObject *filter = import->findChild<ResizePopupFilter *>();
    ASSERT_NE(filter, nullptr);
    probe.installEventFilter(filter);
    probe.show();
    EXPECT_EQ(probe.geometry(), QRect(10, 23, 400, 50));
}

TEST_F(ScanSectionTest, RoutesHeaderChecksAndReturnPage)
{
    openScanSection();
    struct
    {
        const char *route;
        QWidget *page;
        const char *checked;
    } routes[] = {
        {"/korvane/scanpage/scanresult", scan->resultPage(), "btnSaomiaojieguo"},
        {"/korvane/scanpage/examscanstatuspage", scan->statusPage(), "btnSaomiaojieguo"},
        {"/korvane/scanpage/normalvievpage", scan->normalViewPage(), "btnSaomiaojieguo"},
        {"/korvane/scanpage/exhandlepage", scan->exceptionPage(), "btnYichangchuli"},
        {"/korvane/scanpage/scanimportpage", scan->importPage(), "btnSaomiao"},
        {"/korvane/scanpage", scan->importPage(), "btnSaomiao"},
    };
    for (const auto &r : routes) {
        ASSERT_TRUE(window->navigate(QString::fromLatin1(r.route))) << r.route;
        EXPECT_EQ(scan->stack()->currentWidget(), r.page) << r.route;
        EXPECT_TRUE(child<QToolButton>(scan, r.checked)->isChecked()) << r.route;
    }
    EXPECT_EQ(scan->stack()->property("contain_caption"), QVariant(false));
    EXPECT_EQ(scan->exceptionPage()->exceptionMode(), true);
    EXPECT_EQ(scan->normalViewPage()->exceptionMode(), false);

    // "扫描结果" with an empty workspace: a toast, and the check goes back.
    QTest::mouseClick(child<QToolButton>(scan, "btnSaomiaojieguo"), Qt::LeftButton);
    EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("暂无扫描结果")));
    EXPECT_TRUE(child<QToolButton>(scan, "btnSaomiao")->isChecked());
    EXPECT_EQ(scan->stack()->currentWidget(), scan->importPage());
    QTest::mouseClick(child<QToolButton>(scan, "btnYichangchuli"), Qt::LeftButton);
    EXPECT_TRUE(child<QToolButton>(scan, "btnSaomiao")->isChecked());

    // Back from an exception page reached without the result page: the
    // pages are emptied and the import page comes to the front.
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/scanpage/exhandlepage")));
    EXPECT_EQ(scan->returnPage(), nullptr);
    emit scan->exceptionPage()->requestBack();
    EXPECT_EQ(scan->stack()->currentWidget(), scan->importPage());
    EXPECT_TRUE(child<QToolButton>(scan, "btnSaomiao")->isChecked());
}

TEST_F(ScanSectionTest, ExceptionBadgeFollowsTheWorkspace)
{
    openScanSection();
    QTipToolButton *button = scan->exceptionButton();
    EXPECT_EQ(scan->badgeTimer()->interval(), 1500);
    EXPECT_TRUE(scan->badgeTimer()->isActive());
    QSignalSpy tick(scan->badgeTimer(), &QTimer::timeout);
    ASSERT_TRUE(tick.wait(3000));
    EXPECT_FALSE(button->badge()->isVisible()) << "0 hides it";
    EXPECT_EQ(button->badge()->parentWidget(), child<QWidget>(scan, "widgetTopHeader"));
    button->setTipCount(100);
    EXPECT_EQ(button->badge()->text(), QStringLiteral("99+"));
    ASSERT_TRUE(tick.wait(3000));
    EXPECT_FALSE(button->badge()->isVisible()) << "the workspace has no exception paper";
}

TEST_F(ScanSectionTest, UploadDialogOnlyWithAWorkspaceAndOnlyOnce)
{
    // No drive to choose from: the main window's first show opens no workspace.
    Korvane::setStorageProbe(std::make_shared<korvanetest::FakeStorageProbe>());
    openScanSection(false);
    QTest::mouseClick(child<QPushButton>(scan, "btnShangchuanjindu"), Qt::LeftButton);
    EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("暂无扫描结果")));
    EXPECT_EQ(window->findChild<UploadProgressDlg *>(), nullptr);

    ASSERT_TRUE(pm::EnginePublic::curInstance()->setWorkspace(workRoot.path() + QStringLiteral("/demo")));
    int opened = 0;
    whenShown<UploadProgressDlg>(window.get(), [&opened](UploadProgressDlg *dlg) {
        ++opened;
        // A second request while it is open is dropped.
        QTimer::singleShot(50, dlg, [dlg] { dlg->reject(); });
    });
    emit scan->resultPage()->showUploadProgress({});
    emit scan->resultPage()->showUploadProgress({});
    ASSERT_TRUE(waitUntil([&] { return opened == 1 && !scan->uploadDialogOpen(); }));
    QTest::qWait(100);
    EXPECT_EQ(opened, 1);
    // The upload node opens it and leaves the page in front.
    QWidget *front = scan->stack()->currentWidget();
    whenShown<UploadProgressDlg>(window.get(), [](UploadProgressDlg *dlg) { dlg->reject(); });
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/scanpage/upload")));
    EXPECT_EQ(scan->stack()->currentWidget(), front);
}

TEST_F(ScanSectionTest, ScannerSourceThroughTheScanDaemon)
{
    // The daemon lists a scanner name twice; the folder back-end stands in
    // for the scanner.
    QTemporaryDir daemonDir;
    ASSERT_TRUE(daemonDir.isValid());
    const QString config = daemonDir.filePath(QStringLiteral("tolvrith.json"));
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"backend", "folder"},
                                          {"source", images.path()},
                                          {"scannerList", QJsonArray{QStringLiteral("扫描仪A"), QStringLiteral("扫描仪B"),
                                                                     QStringLiteral("扫描仪A")}}})
                    .toJson());
    }
    qputenv("TOLVRITH_CONFIG", config.toUtf8());
    openScanSection();
    auto *scanners = child<QComboBox>(import, "cbxScanner");
    ASSERT_TRUE(waitUntil([&] { return scanners->count() == 3; }, 30000));
    EXPECT_EQ(scanners->currentIndex(), 0) << "the daemon's own choice is not listed: the first";
    // The list comes again (as the daemon's answer, later).
    import->refreshScannerList();
    EXPECT_TRUE(waitUntil([&] { return scanners->currentIndex() == 2; }, 30000))
        << "the kept name is listed twice: the last";
    EXPECT_TRUE(scanners->isEnabled());
    EXPECT_TRUE(child<QPushButton>(import, "btnScannerSetting")->isEnabled());
    EXPECT_FALSE(child<QWidget>(import, "widgetDirpathContainer")->isVisible()) << "the folder field is not asked for";

    QSharedPointer<pm::BatchEngine> made;
    QObject::connect(import, &ScanImportPage::startAndShowScanResult, [&made](QSharedPointer<pm::BatchEngine> b) { made = b; });
    kaoshi->setCurrentIndex(examIndex(QStringLiteral("2024学年第一学期月考")));
    xueke->setCurrentIndex(xueke->findText(QStringLiteral("物理")));
    EXPECT_EQ(start->text(), QStringLiteral("开始扫描"));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getFeederType(), 2);
    EXPECT_EQ(made->examEngine()->scanExamId(), QStringLiteral("1002_100202"));
    // While a batch runs, start and scanner controls are off in both modes.
    EXPECT_TRUE(made->isRunning());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(scanners->isEnabled());
    EXPECT_FALSE(child<QPushButton>(import, "btnScannerSetting")->isEnabled());
    QTest::mouseClick(child<QPushButton>(import, "btnWenjianjia"), Qt::LeftButton);
    EXPECT_FALSE(start->isEnabled());
    made->stop();
    ASSERT_TRUE(waitUntil([&] { return !made->isRunning(); })) << "the run ends after the stop request";
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(scanners->isEnabled()) << "folder mode keeps the scanner controls off";
    QTest::mouseClick(child<QPushButton>(import, "btnSaomiaoyi"), Qt::LeftButton);
    EXPECT_TRUE(scanners->isEnabled());
    qunsetenv("TOLVRITH_CONFIG");
}

TEST_F(ScanSectionTest, SubjectIdsAsTextAndAsOnePathSegment)
{
    standin::ExamDataSet data = exams->data();
    auto subject = [](const QString &name, const QJsonValue &id) {
        return QJsonObject{{"subjectName", name}, {"examSubjectID", id}, {"examSubjectTypeName", QStringLiteral("自建题卡")}};
    };
    data.exams.append(QJsonObject{{"examName", QStringLiteral("编号测试")},
                                  {"examID", "2001"},
                                  {"subjectListInfo", QJsonArray{subject(QStringLiteral("数字"), 777),
                                                                 subject(QStringLiteral("斜杠"), QStringLiteral("a/b?c=1")),
                                                                 subject(QStringLiteral("空"), QStringLiteral(""))}}});
    exams->setData(data);
    openScanSection();
    kaoshi->setCurrentIndex(examIndex(QStringLiteral("编号测试")));
    chooseFolderSource(images.path());
    QSharedPointer<pm::BatchEngine> made;
    QObject::connect(import, &ScanImportPage::startAndShowScanResult, [&made](QSharedPointer<pm::BatchEngine> b) { made = b; });

    // A numeric id is its decimal text, in the request and in the exam.
    xueke->setCurrentIndex(xueke->findText(QStringLiteral("数字")));
    // This exam has no template: the batch reports that its information
    // could not be loaded, and the box is answered by stopping. The test
    // goes on only once that box came, so that it cannot take the place of
    // a later step's box.
    QString batchError;
    answerBox(window.get(), QStringLiteral("停止扫描"), &batchError);
    // A stop after papers were stored offers the summary; this test does not
    // look at it.
    whenShown<ScanComplete>(window.get(), [](ScanComplete *summary) { summary->reject(); });
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(made);
    EXPECT_EQ(server->countRequests(standin::ScanRoutes::examRoomPath() + QStringLiteral("777")), 1);
    EXPECT_EQ(made->examEngine()->scanExamId(), QStringLiteral("2001_777"));
    ASSERT_TRUE(waitUntil([&] { return !batchError.isEmpty(); }, 60000)) << "the batch reports the missing template";
    ASSERT_TRUE(waitUntil([&] { return !made->isRunning() && start->isEnabled(); })) << "the run ends after the stop answer";

    // An id with "/" and "?" stays one path segment: the server sees it whole.
    made.reset();
    scan->navigate(QStringLiteral("/korvane/scanpage/scanimportpage"));
    kaoshi->setCurrentIndex(examIndex(QStringLiteral("编号测试")));
    xueke->setCurrentIndex(xueke->findText(QStringLiteral("斜杠")));
    QString refusal;
    answerBox(window.get(), QStringLiteral("确定"), &refusal);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(refusal.isEmpty());
    EXPECT_EQ(server->countRequests(standin::ScanRoutes::examRoomPath() + QStringLiteral("a/b?c=1")), 1);
    EXPECT_FALSE(made) << "an id that cannot name a folder makes no exam";

    // An empty id refuses the start without a request.
    const int before = examRoomRequests();
    xueke->setCurrentIndex(xueke->findText(QStringLiteral("空")));
    QString message;
    answerBox(window.get(), QStringLiteral("确定"), &message);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(examRoomRequests(), before);
    EXPECT_FALSE(made);
}

TEST_F(ScanSectionTest, ASecondPressWhileTheExamRoomAnswerIsAwaitedIsIgnored)
{
    openScanSection();
    kaoshi->setCurrentIndex(examIndex(QStringLiteral("九年级期末联考")));
    chooseFolderSource(images.path());
    int made = 0;
    QObject::connect(import, &ScanImportPage::startAndShowScanResult, [&made](QSharedPointer<pm::BatchEngine>) { ++made; });
    scanRoutes->script(standin::ScanRoutes::Answer::Slow, 500, 1);
    QTimer::singleShot(100, start, [this] { import->startScan(); });
    import->startScan();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(examRoomRequests(), 1);
}

// "找不到考试？" shows what to check, in its own tip.
TEST_F(ScanSectionTest, NotFoundExamShowsItsTip)
{
    openScanSection();
    QStringList texts;
    bool otherBox = false;
    korvanetest::whenShown<MaskDialog>(window.get(), [&](MaskDialog *dialog) {
        auto *tip = qobject_cast<NotFoundExamTip *>(dialog);
        otherBox = !tip;
        if (tip) {
            for (QLabel *label : tip->findChildren<QLabel *>())
                texts << label->text();
            QTest::mouseClick(tip->okButton(), Qt::LeftButton);
        } else {
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        }
    });
    QTest::mouseClick(child<QPushButton>(import, "btnNotFound"), Qt::LeftButton);
    EXPECT_FALSE(otherBox);
    EXPECT_TRUE(texts.contains(QStringLiteral("若找不到要扫描的考试及科目，请先确认以下几点："))) << texts.join('|').toStdString();
}

// A work folder whose workspace the headless road holds: choosing it names
// the road in a box and leaves the workspace in use as it was; once the
// road has ended, the same choice opens it.
TEST_F(ScanSectionTest, AWorkspaceTheRoadHoldsIsNamedAndTheOneInUseStays)
{
    openScanSection();
    auto *label = child<QLabel>(import, "labelWorkspace");
    ASSERT_TRUE(waitUntil([&] { return pm::EnginePublic::curInstance()->isEnabled(); }));
    const QString inUse = pm::EnginePublic::curInstance()->engine()->rootDir();
    // The engine in use and its uploads, as the upload dialog holds them.
    const QSharedPointer<pm::Engine> engineInUse = pm::EnginePublic::curInstance()->engine();
    const QSharedPointer<pm::UploadManager> uploadsInUse = pm::EnginePublic::curInstance()->uploadManager();
    ASSERT_TRUE(uploadsInUse);

    // The road, paced, holds the account's workspace in another work folder.
    QTemporaryDir other, settings;
    const QString held = QDir(other.path()).filePath(signedInLoginId());
    ASSERT_TRUE(QDir().mkpath(held));
    QProcess road;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), settings.path());
    env.insert(QStringLiteral("TALLMARK_ROAD_PACED"), QStringLiteral("1"));
    road.setProcessEnvironment(env);
    road.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    road.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-road"),
               {QStringLiteral("--server"), server->baseUrl(), QStringLiteral("--scans"), images.path(),
                QStringLiteral("--workspace"), held});
    ASSERT_TRUE(road.waitForStarted(10000));
    QByteArray printed;
    ASSERT_TRUE(waitUntil(
        [&] {
            while (road.canReadLine()) {
                const QByteArray line = road.readLine();
                printed += line;
                if (line.startsWith("workspace ") && line.contains(" opened"))
                    return true;
                road.write("\n"); // on to its next line
            }
            road.waitForReadyRead(20);
            return false;
        },
        30000))
        << printed.toStdString();

    setFolderChooser([&](QWidget *, const QString &, const QString &) { return other.path(); });
    QTest::mouseClick(child<QPushButton>(import, "btnWorkspaceModify"), Qt::LeftButton);
    MyMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        box = window->findChild<MyMessageBox *>(QStringLiteral("workspaceInUseBox"));
        return box && box->isVisible();
    }));
    const QString text = box->messageLabel()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("正被另一个程序使用：tallmark-road（"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("进程 %1").arg(road.processId()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("请在该程序结束后再打开"))) << text.toStdString();
    QTest::mouseClick(box->findChildren<QPushButton *>().value(0), Qt::LeftButton);
    // The workspace in use stays untouched: the same engine, its uploads
    // going on (never closed and opened again under the upload dialog), and
    // so does the label.
    EXPECT_TRUE(pm::EnginePublic::curInstance()->isEnabled());
    EXPECT_EQ(pm::EnginePublic::curInstance()->engine(), engineInUse);
    EXPECT_EQ(pm::EnginePublic::curInstance()->uploadManager(), uploadsInUse);
    EXPECT_FALSE(uploadsInUse->isShutDown());
    EXPECT_EQ(pm::EnginePublic::curInstance()->engine()->rootDir(), inUse);
    EXPECT_EQ(label->text(), QFileInfo(workRoot.path()).canonicalFilePath());
    QString stored;
    DQLaunchContext::GetInstance()->GetWorkPath(stored);
    EXPECT_EQ(stored, workRoot.path());

    // The road ends; the choice opens the workspace now.
    road.kill();
    ASSERT_TRUE(road.waitForFinished(10000));
    QTest::mouseClick(child<QPushButton>(import, "btnWorkspaceModify"), Qt::LeftButton);
    EXPECT_TRUE(pm::EnginePublic::curInstance()->isEnabled());
    EXPECT_EQ(label->text(), QFileInfo(other.path()).canonicalFilePath());
    setFolderChooser({});
}

// The work-folder label names the folder in use: a chosen folder that fails
// to open is not shown as if it were.
TEST_F(ScanSectionTest, TheWorkFolderLabelShowsTheFolderInUse)
{
    openScanSection();
    auto *label = child<QLabel>(import, "labelWorkspace");
    ASSERT_TRUE(waitUntil([&] { return pm::EnginePublic::curInstance()->isEnabled(); }));
    EXPECT_EQ(label->text(), QFileInfo(workRoot.path()).canonicalFilePath());

    // A regular file cannot hold the account's workspace.
    const QString notAFolder = images.filePath(QStringLiteral("not-a-folder"));
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    setFolderChooser([notAFolder](QWidget *, const QString &, const QString &) { return notAFolder; });
    QTest::mouseClick(child<QPushButton>(import, "btnWorkspaceModify"), Qt::LeftButton);
    EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("工作文件夹不可用，请重新选择")));
    EXPECT_NE(label->text(), notAFolder);
    EXPECT_NE(label->text(), QFileInfo(notAFolder).canonicalFilePath());
    // What is in use now: nothing, or the stored work folder opened again.
    EXPECT_EQ(label->text(), pm::EnginePublic::curInstance()->isEnabled() ? QFileInfo(workRoot.path()).canonicalFilePath()
                                                                          : QString());

    // A folder that opens is shown.
    QTemporaryDir other;
    const QString good = other.path();
    setFolderChooser([good](QWidget *, const QString &, const QString &) { return good; });
    QTest::mouseClick(child<QPushButton>(import, "btnWorkspaceModify"), Qt::LeftButton);
    EXPECT_TRUE(pm::EnginePublic::curInstance()->isEnabled());
    EXPECT_EQ(label->text(), QFileInfo(good).canonicalFilePath());
    setFolderChooser({});
}
