/*
 * Stages the paper viewers with generated student sheets and hands each finished state to the
 * caller's shoot callback. One set of generated sheets feeds both roads: it is given to the
 * server's student routes, and its files are listed in two item models that stand for a scanned
 * batch. The surface model refers to the paper model by paper id, so the two are filled together.
 * Loading is asynchronous, so shots of a newly loaded paper come after a wait on the view's state.
 */
#include "PaperViewsTour.h"

#include "LocalPaperView.h"
#include "PaperImageLabel.h"
#include "PaperImageView.h"
#include "QBigImageView.h"

#include "DemoData.h"
#include "ObjectStorage.h"
#include "StandInServer.h"
#include "StudentRoutes.h"

#include "engine/ExamEngine.h"
#include "TourWait.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

namespace {

using tour::waitFor;

// Sends press and release straight to the widget, so the click reaches it whatever lies at that
// screen position. The release reports no button as held, since the held state is the one after
// the event.
void clickImage(QWidget *image, QPoint at)
{
    const QPoint global = image->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(image, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(image, &release);
}

// Every column gets an item so that callers can index any cell; the model that the row is appended
// to takes ownership.
QList<QStandardItem *> emptyRow(int columns)
{
    QList<QStandardItem *> cells;
    for (int c = 0; c < columns; ++c)
        cells.append(new QStandardItem);
    return cells;
}

} // namespace

void tourPaperViews(standin::StandInServer &server, const std::function<void(const QString &, QWidget *)> &shoot)
{
    const QString dataDir = server.options().dataDir;
    standin::ObjectStorage::install(server);
    auto *students = new standin::StudentRoutes(server);
    const standin::StudentSurfaceMap uploaded = standin::demo::makeUploadedStudents(dataDir, nullptr, 3, 100.0f);
    students->setData(uploaded);
    const QString subject = QString::fromLatin1(standin::demo::kThirdCardSubjectId);
    const QList<standin::demo::Student> all = standin::demo::demoStudents();

    // The batch's lists: three papers of batch 3, two surfaces each, read
    // from the generated sheets.
    QStandardItemModel papers(0, 11);
    QStandardItemModel surfaces(0, 15);
    for (int i = 0; i < 3; ++i) {
        QList<QStandardItem *> paper = emptyRow(11);
        paper[0]->setData(201 + i, Qt::DisplayRole);
        paper[4]->setText(all[i].examCode);
        paper[5]->setText(all[i].name);
        paper[7]->setText(QStringLiteral("八年级1班"));
        paper[8]->setText(QStringLiteral("第1考场"));
        // The middle paper (202) gets a different status from the other two.
        paper[9]->setData(i == 1 ? 0x2000 : 0x1, Qt::DisplayRole);
        papers.appendRow(paper);
        int n = 1;
        for (const standin::StudentSurface &s : uploaded.value(subject).value(all[i].norvelID)) {
            QList<QStandardItem *> row = emptyRow(15);
            // Surface ids stay unique while a paper has fewer than ten surfaces: paper 201 gets 11
            // and 12, paper 202 gets 21 and 22. The next column holds the paper id that ties the
            // row to its paper.
            row[0]->setData(10 * (i + 1) + n, Qt::DisplayRole);
            row[1]->setData(201 + i, Qt::DisplayRole);
            row[2]->setData(3, Qt::DisplayRole);
            row[3]->setData(11 + i, Qt::DisplayRole);
            row[7]->setData(n, Qt::DisplayRole);
            row[8]->setText(standin::ObjectStorage::filePath(dataDir, s.objectName));
            row[14]->setText(QStringLiteral("2024-06-01 09:3%1:00").arg(i));
            surfaces.appendRow(row);
            ++n;
        }
    }

    {   // The image view alone: full toolbar with two marks, then compact.
        QStandardItemModel one(0, 15);
        for (int r = 0; r < 2; ++r) {
            QList<QStandardItem *> row;
            // Cloned because an item can belong to one model only, and the full list is still
            // needed for local mode. Rows 0 and 1 are the two surfaces of paper 201.
            for (int c = 0; c < 15; ++c)
                row.append(surfaces.item(r, c)->clone());
            one.appendRow(row);
        }
        PaperImageView view;
        view.resize(804, 560);
        view.setModel(&one);
        view.show();
        view.showSurface(11);
        waitFor([&] { return !view.isLoading(); });
        QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("btnZoomout")), Qt::LeftButton);
        QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("btnMark")), Qt::LeftButton);
        // The click points come from the label's width, so they are taken after zooming out; at a
        // width of 600 they lie at x 200 and 400.
        QWidget *image = view.imageLabel();
        clickImage(image, QPoint(image->width() / 3, 120));
        clickImage(image, QPoint(image->width() * 2 / 3, 260));
        waitFor([&] { return view.markLabel(2)->isVisible(); }, 2000);
        shoot(QStringLiteral("70-paper-image-view-marks"), &view);
        view.setToolViewMode(true);
        shoot(QStringLiteral("71-paper-image-view-compact"), &view);

        QBigImageView big;
        big.resize(1024, 768);
        big.show();
        big.setImage(QPixmap::fromImage(view.image()));
        shoot(QStringLiteral("74-enlarged-image-view"), &big);
    }

    QWidget window;
    window.resize(1100, 800);
    window.show();
    {   // Local mode over the batch's lists.
        LocalPaperView viewer(&window);
        viewer.show();
        // The models live on the stack, so the shared pointers get deleters that do nothing; the
        // models are declared before the viewer and outlive it.
        viewer.showLocalSource({QSharedPointer<QAbstractItemModel>(&papers, [](QAbstractItemModel *) {}),
                                QSharedPointer<QAbstractItemModel>(&surfaces, [](QAbstractItemModel *) {}), 1, 2},
                               202);
        // A view that has not begun loading is also "not loading", so the image must be present
        // too.
        waitFor([&] { return !viewer.imageView()->isLoading() && !viewer.imageView()->image().isNull(); });
        shoot(QStringLiteral("72-student-viewer-local"), &window);
    }
    {   // Server mode: the uploaded students of the demo subject.
        auto exam = QSharedPointer<pm::ExamEngine>::create();
        exam->setBaseInfo(QStringLiteral("1001_100101"), QStringLiteral("1001"), QStringLiteral("期中考试"), subject,
                          QStringLiteral("数学"));
        standin::demo::appendStudentRows(*exam->studentModel(), 5, 3);
        // The previous viewer went with its block, so this one has the shared window to itself.
        LocalPaperView viewer(&window);
        viewer.show();
        viewer.showRemoteExam(exam, all[1].examCode);
        waitFor([&] {
            return !viewer.remoteSurfaces()->isLoading() && !viewer.imageView()->isLoading()
                   && !viewer.imageView()->image().isNull();
        });
        shoot(QStringLiteral("73-student-viewer-server"), &window);
    }
    delete students;
}
