#pragma once

// The template editor as a user meets it: in a window, offscreen, against the
// stand-in server's object storage and the real uploader, with settings of
// its own. Page images are drawn by the synthetic card generators.

#include "SchemaEditWidget.h"
#include "SchemaEditWidgetForm.h"
#include "SchemaMouseOperateTool.h"
#include "SchemaObjectItem.h"
#include "SchemaPageImageWorkers.h"
#include "SchemaTestModel.h"

#include "ExamRoutes.h"
#include "MyMessageBox.h"
#include "ObjectStorage.h"
#include "StandInServer.h"
#include "ToastTip.h"

#include "DQLaunchContext.h"
#include "WaitUntil.h"
#include "cards/AssistantCards.h"
#include "upload/ImgUploadTask.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace canvastest {

using M = SchemaModel;
using tallmark::test::waitUntil;

inline QByteArray bytesOf(const std::vector<unsigned char> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

// JPEG bytes of a blank answer card of another layout, A4 at `dpi`.
inline QByteArray cardJpeg(float dpi = 200.0f, std::uint64_t seed = 1)
{
    return bytesOf(tallmark::test::assist::encodeJpeg(tallmark::test::assist::makeAssistantCard(dpi, seed).page, 90));
}

// A page with no line at all: a few dots on white.
inline cv::Mat dottedPage(int width, int height)
{
    cv::Mat page(height, width, CV_8UC1, cv::Scalar(255));
    for (int i = 0; i < 12; ++i)
        tallmark::test::assist::drawSolidBox(page, cv::Rect(60 + 70 * i, 80 + 45 * (i % 5), 6, 6));
    return page;
}

class CanvasTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid() && dataDir.isValid() && files.isValid());
        qputenv("TALLMARK_PROGRAM_DIR", programDir.path().toUtf8());
        DQLaunchContext::DeleteInstance();
        DQLaunchContext::GetInstance()->InitializeLanuchContext();
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), dataDir.path()});
        standin::ObjectStorage::install(*server);
        exams = std::make_unique<standin::ExamRoutes>(*server);
        // The subject of openEditor has a question structure (empty until a
        // test gives it one), which the editor downloads with the exam.
        standin::ExamDataSet data = exams->data();
        data.paperStructs.insert(QStringLiteral("345"),
                                 QJsonObject{{"struct_md5", ""}, {"structs", QJsonArray()}});
        exams->setData(data);
        ASSERT_TRUE(server->start(0));
        DQLaunchContext *ctx = DQLaunchContext::GetInstance();
        ctx->SetNorVelServer(server->baseUrl());
        ctx->SetObjectStorage(server->baseUrl() + QStringLiteral("/storage"));
        ctx->SetUploaderTimeoutMs(60000);
        callLogPath = files.filePath(QStringLiteral("uploader-calls.log"));
        qputenv("FERRANDEL_CALL_LOG", callLogPath.toUtf8());
        qunsetenv("FERRANDEL_FAKE_MODE");
        qunsetenv("FERRANDEL_FAKE_MATCH");
        qunsetenv("FERRANDEL_STORAGE_URL");
    }

    void TearDown() override
    {
        window.reset();
        qunsetenv("FERRANDEL_CALL_LOG");
        qunsetenv("FERRANDEL_FAKE_MODE");
        qunsetenv("FERRANDEL_FAKE_MATCH");
        SchemaEditWidget::setUploadRetryDelaysForTesting(0, 0);
        SchemaImgAutoUploadWorker::setDownloadTimeoutMsForTesting(0);
        pm::ImgUploadTask::setUploaderProgramForTesting(QString());
        if (server)
            server->stop();
        DQLaunchContext::DeleteInstance();
    }

    // The editor in a window of its own, shown, for exam 12 / subject 345
    // unless told otherwise.
    SchemaEditWidget *openEditor(qint64 examId = 12, const QString &examName = QStringLiteral("期中考试"),
                                 qint64 subjectId = 345, const QString &subjectName = QStringLiteral("数学"))
    {
        window = std::make_unique<QWidget>();
        window->resize(1200, 820);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        editor = new SchemaEditWidget(window.get());
        layout->addWidget(editor);
        editor->setExamInfo(examId, examName, subjectId, subjectName);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return editor;
    }

    // Writes page files; an empty name in the list stands for a missing file.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // Imports a page image (written as a PNG file of that name), the boxes it
    // asks answered, and waits until the page is deskewed and stored.
    void importPage(const cv::Mat &page, const QString &name = QStringLiteral("page.png"), int deadlineMs = 60000)
    {
        const QString path = writeFile(name, bytesOf(tallmark::test::assist::encodePngBytes(page)));
        answeringBoxes([&] { editor->importImages({path}); });
        ASSERT_TRUE(waitUntil([&] { return settled(); }, deadlineMs));
    }

    // Answers every message box that shows over the window with its first
    // button while `action` runs, and returns their texts.
    QStringList answeringBoxes(const std::function<void()> &action)
    {
        QStringList texts;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!window)
                return;
            for (MyMessageBox *box : window->findChildren<MyMessageBox *>()) {
                if (box->isVisible()) {
                    texts << box->messageLabel()->text();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        poll.start();
        action();
        return texts;
    }

    // Visible message boxes over the window, newest last.
    QList<MyMessageBox *> visibleBoxes() const
    {
        QList<MyMessageBox *> boxes;
        for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
            if (box->isVisible())
                boxes << box;
        return boxes;
    }

    QStringList toasts() const
    {
        QStringList texts;
        for (ToastTip *t : window->findChildren<ToastTip *>())
            if (t->isVisible())
                texts << t->text();
        return texts;
    }

    // The uploader's call log: one object name per run, oldest first.
    QStringList uploaderCalls() const
    {
        QFile f(callLogPath);
        QStringList names;
        if (!f.open(QIODevice::ReadOnly))
            return names;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                names << QString::fromUtf8(line.split('\t').value(0));
        return names;
    }

    // Object names stored through the store (PUT), oldest first.
    QStringList storedNames() const
    {
        QStringList names;
        for (const standin::Request &r : server->requests())
            if (r.method == QLatin1String("PUT") && r.path.startsWith(QLatin1String("/storage/")))
                names << r.path.mid(9);
        return names;
    }

    QByteArray storedObject(const QString &name) const
    {
        QFile f(standin::ObjectStorage::filePath(dataDir.path(), name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    SchemaModel &model() { return *editor->schemaModel(); }
    QStandardItem *pages() { return model().surfacesItem(); }
    QVariant pageCell(int row, int cell) { return pages()->child(row, cell)->data(Qt::EditRole); }
    QString pageId(int row) { return pageCell(row, M::SurfaceId).toString(); }
    int pageNum(int row) { return pageCell(row, M::SurfaceNum).toInt(); }
    bool uploaded(int row)
    {
        return !pageCell(row, M::SurfaceOrgImageName).toString().isEmpty()
               && !pageCell(row, M::SurfaceRotatedImageName).toString().isEmpty()
               && !pageCell(row, M::SurfaceRotated0ImageName).toString().isEmpty();
    }
    // Every page deskewed and its three images stored.
    bool settled()
    {
        for (int r = 0; r < editor->surfaceCount(); ++r)
            if (pageCell(r, M::SurfaceWidth).toInt() <= 0 || !uploaded(r))
                return false;
        return editor->surfaceCount() > 0 && editor->isSceneReady();
    }

    const SchemaEditWidgetForm &ui() const { return *editor->form(); }

    // Real mouse events on the page view's viewport, at scene points.
    void sendAt(QEvent::Type type, const QPointF &scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QGraphicsView *view = editor->graphicsView();
        QWidget *viewport = view->viewport();
        const QPoint at = view->mapFromScene(scenePoint);
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                          QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    void drag(const QPointF &from, const QPointF &to)
    {
        sendAt(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
        sendAt(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        sendAt(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        sendAt(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        sendAt(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        waitForFraming();
    }
    // A drag over r, each mouse event in a turn of the loop of its own, as a
    // user's come (a stall monitor then sees what one event costs, not the
    // whole drag at once); waits for the framing.
    void dragEventByEvent(const QRectF &r)
    {
        const auto turn = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
        sendAt(QEvent::MouseMove, r.topLeft(), Qt::NoButton, Qt::NoButton);
        turn();
        sendAt(QEvent::MouseButtonPress, r.topLeft(), Qt::LeftButton, Qt::LeftButton);
        turn();
        sendAt(QEvent::MouseMove, r.center(), Qt::NoButton, Qt::LeftButton);
        turn();
        sendAt(QEvent::MouseMove, r.bottomRight(), Qt::NoButton, Qt::LeftButton);
        turn();
        sendAt(QEvent::MouseButtonRelease, r.bottomRight(), Qt::LeftButton, Qt::NoButton);
        waitForFraming();
    }
    // An objective block about to be framed over the whole of a page: the
    // page in view at a quarter of its size, the block's tool chosen, the
    // view centred on *frame, which is set to the page less 4 pixels a side.
    void readyWholePageFrame(const cv::Mat &page, QRectF *frame)
    {
        window->resize(1300, 1250);
        for (int i = 0; i < 3; ++i)
            editor->zoomOut();
        ASSERT_TRUE(waitUntil([&] { return editor->graphicsView()->viewport()->height() > page.rows / 4; }));
        editor->setCreateType(M::Keguanti);
        *frame = QRectF(4, 4, page.cols - 8, page.rows - 8);
        editor->graphicsView()->centerOn(frame->center());
    }
    // A drag over the frame with the page scrolled to show it.
    void frame(const QRectF &r)
    {
        editor->graphicsView()->centerOn(r.center());
        drag(r.topLeft(), r.bottomRight());
    }
    // A framed rectangle is planned after the release, on a worker: waits
    // until what it makes is on the page.
    void waitForFraming() { EXPECT_TRUE(waitUntil([&] { return !editor->isPlanningRegions(); }, 60000)); }
    void createObject(int type, const QRectF &frame)
    {
        editor->createObject(type, frame);
        waitForFraming();
    }
    void click(const QPointF &at)
    {
        sendAt(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        sendAt(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        sendAt(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    // A drag in view pixels (the view may scroll under it).
    void dragView(const QPoint &from, const QPoint &to)
    {
        QWidget *viewport = editor->graphicsView()->viewport();
        auto send = [&](QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                              QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        };
        send(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    void hover(const QPointF &at) { sendAt(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
    // Clicks the centre of a rectangle in view pixels (a hover button).
    void clickView(const QRect &r)
    {
        QWidget *viewport = editor->graphicsView()->viewport();
        const QPoint c = r.center();
        for (auto [type, button, buttons] : {std::tuple{QEvent::MouseMove, Qt::NoButton, Qt::MouseButtons()},
                                             std::tuple{QEvent::MouseButtonPress, Qt::LeftButton, Qt::MouseButtons(Qt::LeftButton)},
                                             std::tuple{QEvent::MouseButtonRelease, Qt::LeftButton, Qt::MouseButtons()}}) {
            QMouseEvent event(type, QPointF(c), QPointF(viewport->mapTo(viewport->window(), c)),
                              QPointF(viewport->mapToGlobal(c)), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }

    QTemporaryDir programDir;
    QTemporaryDir dataDir;
    QTemporaryDir files;
    QString callLogPath;
    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<standin::ExamRoutes> exams;
    std::unique_ptr<QWidget> window;
    SchemaEditWidget *editor = nullptr;
};

// Object names of page images: "schema/<exam>/<subject>/schema<surfaceId>_<stamp>_<kind>.png".
inline QRegularExpression imageNamePattern(const QString &surfaceId, const QString &kind)
{
    return QRegularExpression(QStringLiteral("^schema/12/345/schema%1_\\d{14}_[0-9a-f]{32}_%2\\.png$")
                                  .arg(QRegularExpression::escape(surfaceId), kind));
}

} // namespace canvastest
