// The exception pages of the screenshot tour: the exception page with its
// counts and editor, the mask laid over a page, the normal and empty pages,
// result-table rows with their action widgets, the mark tip, the zoom popup
// and the unsaved-change question; then the paper editor on its own for each
// kind of surface it shows, a template laid over a turned page by hand, and
// the question the editor itself asks before it leaves an edited paper.
#include "CardTemplateManualMatchWidget.h"
#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "MarkTipDlg.h"
#include "MyMessageBox.h"
#include "PaperImageMaskView.h"
#include "PaperOperateWidget.h"
#include "SliderSpinBox.h"

#include "TemplateImageProvider.h"
#include "TourWait.h"

#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QAbstractButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>

namespace {

using Shoot = std::function<void(const QString &, QWidget *)>;

// Turns the event loop for a fixed time, for the places with no condition to wait on, so that
// queued work and repaints are done before a picture is taken.
void settleFor(int ms) { tour::pump(ms); }

// A scanned answer card of our own drawing: locate marks, a student-number
// grid, option rows and an answer box; turned a little when asked.
QImage drawCard(int w, int h, double turnDegrees, bool filled)
{
    // The fixed offsets below are laid out for the 900 by 1270 card that the callers ask for. The
    // answer box takes its height from h - 880, so h has to be greater than 880; at 1270 the box
    // ends at 1150, above the lower marks, which start at 1200.
    QImage card(w, h, QImage::Format_RGB32);
    card.fill(Qt::white);
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the middle, turns, and moves it back, so the card turns about its own
    // centre and the drawing below can use upright coordinates. A positive angle turns clockwise,
    // as y grows downwards.
    p.translate(w / 2.0, h / 2.0);
    p.rotate(turnDegrees);
    p.translate(-w / 2.0, -h / 2.0);
    p.setBrush(Qt::black);
    for (QPoint m : {QPoint(40, 40), QPoint(w - 70, 40), QPoint(40, h - 70), QPoint(w - 70, h - 70)})
        p.drawRect(QRect(m, QSize(30, 30)));
    // From here frames and bubbles are outlines. The black brush of the marks would fill them,
    // while fillRect brings its own colour and needs no brush.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 60, 60), 2));
    p.drawRect(QRect(100, 110, w - 200, 170));
    for (int col = 0; col < 8; ++col)
        for (int row = 0; row < 4; ++row) {
            const QRect bubble(130 + col * 60, 130 + row * 36, 34, 20);
            p.drawRect(bubble);
            // One row is filled in each of the eight columns: (col * 3) % 4 gives rows 0, 3, 2, 1
            // and then the same again. The fill is 3 pixels smaller on every side, so the bubble's
            // outline stays visible.
            if (filled && row == (col * 3) % 4)
                p.fillRect(bubble.adjusted(3, 3, -3, -3), QColor(40, 40, 40));
        }
    for (int q = 0; q < 10; ++q) {
        p.drawText(QPoint(110, 340 + q * 40), QString::number(q + 1));
        for (int o = 0; o < 4; ++o) {
            const QRect bubble(150 + o * 70, 324 + q * 40, 40, 20);
            p.drawRect(bubble);
            // One option per question: q = 0, 1, 2, 3 fill options 0, 3, 2, 1, and the pattern
            // repeats every four questions.
            if (filled && o == (q * 7) % 4)
                p.fillRect(bubble.adjusted(3, 3, -3, -3), QColor(40, 40, 40));
        }
    }
    p.drawRect(QRect(100, 760, w - 200, h - 880));
    return card;
}

// The data behind the pictures: two card images on disk, models of ten papers with two surfaces
// each, the students, and the batch and exam engines. The surfaces refer to the images by file
// path, so a Demo has to outlive the pages and editors that show it.
struct Demo
{
    Demo()
    {
        // Both images are upright in format; "landscape" is the straight card and "turned" the
        // same card rotated by 6 degrees, which tourPaperEditor later turns back by hand.
        landscape = dir.filePath(QStringLiteral("card-1.jpg"));
        turned = dir.filePath(QStringLiteral("card-2.jpg"));
        drawCard(900, 1270, 0, true).save(landscape, "JPG", 85);
        drawCard(900, 1270, 6, true).save(turned, "JPG", 85);
        papers = QSharedPointer<QStandardItemModel>::create();
        surfaces = QSharedPointer<QStandardItemModel>::create();
        students = QSharedPointer<QStandardItemModel>::create();
        // The column counts match the item lists built below. Cells are filled by fixed column
        // number, and the columns not set there hold empty items.
        papers->setColumnCount(11);
        surfaces->setColumnCount(16);
        students->setColumnCount(23);
        // Papers 102 and 103 carry the same student key on purpose: they are the pair behind the
        // duplicate pictures. 101 and 104 have no key, so no student row is made for them.
        const struct { int id; const char *key; const char *name; int status; int surfaceStatus; } rows[] = {
            {101, "", "", 0x20000, 0x20},
            {102, "20230102", "李明", 0x1000, 0x1 | 0x1000},
            {103, "20230102", "李明", 0x1000, 0x1 | 0x1000},
            {104, "", "", 0x2000, 0x0},
            {105, "20230105", "王芳", 0x80000, 0x80 | 0x1},
            {106, "20230106", "赵磊", 0x8000, 0x1},
            {107, "20230107", "孙悦", 0x10000, 0x8 | 0x1},
            {108, "20230108", "周杰", 0, 0x1},
            {109, "20230109", "吴敏", 0x40000, 0x40 | 0x1},
            {110, "20230110", "郑爽", 0, 0x1},
        };
        // Surface ids run on across the papers, two for each: paper 101 gets 1001 and 1002, paper
        // 110 gets 1019 and 1020.
        int surface = 1001;
        for (const auto &r : rows) {
            QList<QStandardItem *> items;
            for (int c = 0; c < 11; ++c)
                items << new QStandardItem;
            items[0]->setData(r.id, Qt::DisplayRole);
            items[1]->setData(1, Qt::DisplayRole);
            items[4]->setData(QString::fromUtf8(r.key), Qt::DisplayRole);
            items[5]->setData(QString::fromUtf8(r.name), Qt::DisplayRole);
            items[9]->setData(r.status, Qt::DisplayRole);
            papers->appendRow(items);
            for (int side = 1; side <= 2; ++side) {
                QList<QStandardItem *> s;
                for (int c = 0; c < 16; ++c)
                    s << new QStandardItem;
                s[0]->setData(surface++, Qt::DisplayRole);
                s[1]->setData(r.id, Qt::DisplayRole);
                s[2]->setData(1, Qt::DisplayRole);
                s[3]->setData(r.id - 100, Qt::DisplayRole);
                s[6]->setData(QString::fromUtf8(r.key), Qt::DisplayRole);
                s[7]->setData(side, Qt::DisplayRole);
                // Just the first surface of paper 101 gets the turned scan; the other nineteen
                // share the straight one.
                s[8]->setData(side == 1 && r.id == 101 ? turned : landscape, Qt::DisplayRole);
                // A surface carries its own bits together with its paper's: for paper 101, 0x20 |
                // 0x20000 gives 0x20020, while column 9 of the paper holds 0x20000 alone.
                s[13]->setData(r.surfaceStatus | r.status, Qt::DisplayRole);
                s[14]->setData(QStringLiteral("2026-12-13 09:4%1:12").arg(r.id % 10), Qt::DisplayRole);
                surfaces->appendRow(s);
            }
            // An empty key means no student. The shared key of 102 and 103 adds its student twice,
            // so the ten papers give eight student rows.
            if (r.key[0]) {
                QList<QStandardItem *> st;
                for (int c = 0; c < 23; ++c)
                    st << new QStandardItem;
                st[0]->setData(QString::fromUtf8(r.key), Qt::DisplayRole);
                st[8]->setData(QStringLiteral("第一中学"), Qt::DisplayRole);
                st[11]->setData(QStringLiteral("高二（3）班"), Qt::DisplayRole);
                st[12]->setData(QString::fromUtf8(r.name), Qt::DisplayRole);
                students->appendRow(st);
            }
        }
        batch = QSharedPointer<pm::BatchEngine>::create();
        // This number ties the data together: column 1 of the papers, column 2 of the surfaces,
        // the batch given to showPaperOf and the test in batchEngineOf all use 1.
        batch->setBatchNo(1);
        exam = QSharedPointer<pm::ExamEngine>::create();
        exam->setBaseInfo(QStringLiteral("demo-scan"), QStringLiteral("demo-exam"), QStringLiteral("期中考试"),
                          QStringLiteral("math"), QStringLiteral("数学"));
    }
    ExHandleKaohaoError::ExamModels models()
    {
        ExHandleKaohaoError::ExamModels m;
        m.scanExamId = QStringLiteral("demo-scan");
        m.papers = papers;
        m.surfaces = surfaces;
        m.students = students;
        m.surfaceCount = 2;
        QSharedPointer<pm::BatchEngine> first = batch;
        // Captures a copy of the shared pointer rather than this, so the function stays usable and
        // keeps the batch alive by itself. Any number but 1 gives a null engine.
        m.batchEngineOf = [first](int n) { return n == 1 ? first : QSharedPointer<pm::BatchEngine>(); };
        return m;
    }
    // The page chooses the paper and shows it after a moment; the editor
    // then shows it from the demo's models.
    void showOnPage(ExHandlePage &page, int paperId)
    {
        page.showPaperModel(exam, {}, papers, paperId);
        // Lets the page's own delayed showing go by first; coming later, it could replace what the
        // editor is given on the next line.
        settleFor(50);
        showInEditor(page.editor(), paperId, true);
    }
    void showInEditor(ExHandleKaohaoError *editor, int paperId, bool exceptionOnly)
    {
        editor->showPaperOf(models(), 1, paperId, exceptionOnly, true, true, -1);
        // The scan is loaded in the background, so a picture taken at once could miss it. The wait
        // ends after 5 seconds at the latest and its result is not looked at: the tour goes on
        // either way.
        tour::waitFor([editor] { return !editor->imageView()->imageLoading(); }, 5000);
        settleFor(50);
    }

    // Declared first, so it is destroyed last: the folder and its card images are removed after
    // the models that name them are released.
    QTemporaryDir dir;
    QString landscape, turned;
    QSharedPointer<QStandardItemModel> papers, surfaces, students;
    QSharedPointer<pm::ExamEngine> exam;
    QSharedPointer<pm::BatchEngine> batch;
};

// The template page the mask lays: the card as printed, without marks.
class DrawnTemplate : public TemplateImageProvider
{
public:
    // The surface number is ignored: whatever surface is asked for gets the same blank card, in
    // the size of the scans and not turned, so that the two can be brought to cover each other.
    QImage getTemplateImage(int) override { return drawCard(900, 1270, 0, false); }
};

// The paper editor alone, as the right half of the page shows it.
void tourPaperEditor(Demo &demo, const Shoot &shoot)
{
    // Paper 103 is left out as the other half of the pair shown with 102; 108 and 110 have status
    // 0 and so no exception to show.
    const struct { int paper; const char *shot; } kinds[] = {
        {101, "91-editor-not-recognised"}, {102, "92-editor-duplicate-strip"}, {104, "93-editor-student-not-found"},
        {105, "94-editor-other-subject"},  {106, "95-editor-page-missing"},    {107, "96-editor-page-order"},
        {109, "97-editor-absent"},
    };
    ExHandleKaohaoError editor;
    editor.resize(900, 720);
    editor.show();
    for (const auto &k : kinds) {
        demo.showInEditor(&editor, k.paper, true);
        shoot(QString::fromLatin1(k.shot), &editor);
    }

    // The turned page of paper 101: the mask button lays the template and
    // the user turns the scan back under it in 1° steps.
    demo.showInEditor(&editor, 101, true);
    PaperImageMaskView *view = editor.imageView();
    DrawnTemplate drawn;
    TemplateImageProvider *own = view->templateProvider;
    // The view now points at a local object that is destroyed before the editor, which was
    // declared earlier. The former provider therefore has to be put back once the picture is
    // taken.
    view->templateProvider = &drawn;
    editor.findChild<QComboBox *>(QStringLiteral("cbxMian"))->setCurrentIndex(0);
    if (auto *mask = view->findChild<QToolButton *>(QStringLiteral("btnMark")))
        QTest::mouseClick(mask, Qt::LeftButton);
    // Clicks a button of the view, found by its object name, the given number of times. A name
    // that is not found is passed over without a message.
    auto clickTool = [view](const char *name, int times) {
        if (auto *b = view->findChild<QAbstractButton *>(QString::fromLatin1(name)))
            for (int i = 0; i < times; ++i)
                QTest::mouseClick(b, Qt::LeftButton);
    };
    clickTool("btnRotate1", 1);
    // Six steps of 1° to the left undo the 6° clockwise turn the scan was drawn with.
    clickTool("btnLeft", 6);
    settleFor(50);
    shoot(QStringLiteral("98-editor-mask-laid-by-hand"), &editor);
    view->templateProvider = own;

    // An absent paper set to present: "下一名学生" asks before it leaves.
    demo.showInEditor(&editor, 109, true);
    // Makes the edit that the question depends on; the paper has to differ from its stored state
    // before the next button is clicked.
    editor.findChild<QComboBox *>(QStringLiteral("cbxQuekao"))->setCurrentIndex(0);
    bool asked = false;
    auto *poll = new QTimer(&editor);
    poll->setInterval(10);
    // A timer answers the box because the click below may not return while the box is open.
    // Polling works whether the box runs its own event loop or not.
    QObject::connect(poll, &QTimer::timeout, &editor, [&] {
        for (MyMessageBox *box : editor.findChildren<MyMessageBox *>()) {
            if (box->isVisible()) {
                // Stopped before the picture is taken: should shooting turn the event loop,
                // another tick would find the same box and shoot it again.
                poll->stop();
                asked = true;
                shoot(QStringLiteral("99-editor-unsaved-change-question"), &editor);
                box->done(0x400000); // "取消": the edit stays
                return;
            }
        }
    });
    // Has to run before the click, as nothing after the click is certain to be reached until the
    // box is closed.
    poll->start();
    if (auto *next = editor.findChild<QAbstractButton *>(QStringLiteral("btnNextPaper")))
        next->click();
    tour::waitFor([&asked] { return asked; }, 5000);
    poll->stop();
    // A missing question costs picture 99 and leaves a line on stderr, but does not end the tour.
    if (!asked)
        std::fprintf(stderr, "tour: the editor asked no question before leaving an edited paper\n");
}

} // namespace

// Takes pictures 80 to 90 here and leaves the rest to tourPaperEditor. The demo comes first so
// that it outlives all the pages, and each block destroys its page before the next one is built.
void tourExceptionPages(const Shoot &shoot)
{
    Demo demo;
    {
        ExHandlePage page;
        page.setExceptionMode(true);
        page.resize(1280, 760);
        page.show();
        demo.showOnPage(page, 101);
        shoot(QStringLiteral("80-exception-page-not-recognised"), &page);

        PaperImageMaskView *view = page.editor()->imageView();
        // Lays the mask without a click: the template is handed to the drawing area, the flag is
        // set, and the signal is emitted by hand because assigning a plain member tells nobody.
        // Paper 101 is on show, so a straight template lies over a turned scan.
        view->drawingArea()->setTemplateImage(drawCard(900, 1270, 0, false));
        view->maskShown = true;
        emit view->markStateChanged();
        settleFor(50);
        shoot(QStringLiteral("81-exception-page-mask-laid"), &page);

        demo.showOnPage(page, 102);
        shoot(QStringLiteral("82-exception-page-duplicate-strip"), &page);

        // a save that took back the submissions of two posted papers (one
        // given the other's student): both are named, and the result the
        // platform keeps for the first student is told
        MyMessageBox *withdrawn = MyMessageBox::showNotice(
            &page, pm::BatchEngine::withdrawnText(
                       {{1001, QStringLiteral("20240003"), QStringLiteral("20240002"), true},
                        {1002, QStringLiteral("20240003"), QStringLiteral("20240003")}}));
        settleFor(50);
        shoot(QStringLiteral("82-exception-page-submission-withdrawn"), &page);
        // Closed before the next paper is shown, or the notice would still cover the page in
        // picture 83.
        withdrawn->done(0);
        settleFor(50);

        demo.showOnPage(page, 105);
        shoot(QStringLiteral("83-exception-page-other-subject"), &page);

        demo.showOnPage(page, 104);
        shoot(QStringLiteral("84-exception-page-student-not-found"), &page);

        // the zoom popup over the tool bar
        SliderSpinBox *zoom = view->zoomBox();
        zoom->togglePopup();
        settleFor(100);
        shoot(QStringLiteral("85-zoom-popup"), zoom->popup());
        // The popup is shot as a widget of its own and then hidden, so that it does not stay open
        // over the page in the pictures that follow.
        zoom->popup()->hide();

        // the unsaved-change question over the editor's window
        auto *absent = page.editor()->findChild<QComboBox *>(QStringLiteral("cbxQuekao"));
        absent->setCurrentIndex(1);
        // This box is put together by hand to show it over the page; tourPaperEditor gets the real
        // one by leaving an edited paper.
        MyMessageBox question(&page);
        question.setQuestion(QStringLiteral("您已修改了题卡数据，是否需要保存？"), QString(),
                             {MyMessageBox::primaryButton(QStringLiteral("保存"), 0x800),
                              MyMessageBox::primaryButton(QStringLiteral("不保存"), 0x10000),
                              MyMessageBox::primaryButton(QStringLiteral("取消"), 0x400000)});
        question.execAsyn();
        shoot(QStringLiteral("86-unsaved-change-question"), &page);
        // The value is that of the "取消" button above, so the box ends as if the user had
        // cancelled.
        question.done(0x400000);

        MarkTipDlg tip(&page);
        tip.execAsyn();
        shoot(QStringLiteral("87-mark-tip"), &page);
        tip.done(0);
    }
    {
        ExHandlePage page;
        page.setExceptionMode(false);
        page.resize(1280, 760);
        page.show();
        // With -1 no paper is chosen on the page. The editor is then filled directly, since
        // showOnPage would pass true for exceptionOnly and paper 108 has no exception.
        page.showPaperModel(demo.exam, {}, demo.papers, -1);
        settleFor(50);
        demo.showInEditor(page.editor(), 108, false);
        shoot(QStringLiteral("88-normal-page"), &page);
    }
    {
        ExHandlePage page;
        page.setExceptionMode(true);
        page.resize(1280, 760);
        page.show();
        // No model is handed over here, so the page shows what it looks like before any paper is
        // given to it.
        settleFor(50);
        shoot(QStringLiteral("89-exception-page-empty"), &page);
    }
    {   // result-table rows with their action widgets
        QTableWidget table(5, 4);
        table.setObjectName(QStringLiteral("tourResultRows"));
        table.setHorizontalHeaderLabels({QStringLiteral("试卷编号"), QStringLiteral("姓名"), QStringLiteral("状态"),
                                         QStringLiteral("操作")});
        table.verticalHeader()->hide();
        table.setStyleSheet(QStringLiteral("QTableWidget{font-family:\"微软雅黑\";font-size:12px;border:none;}"));
        // The table is independent of the demo's models: paper 110 has status 0x100000 here and 0
        // there. The number of entries has to match the 5 rows of the table and of the loop.
        const struct { int id; const char *name; const char *state; int status; } rows[] = {
            {101, "", "识别失败", 0x20000}, {102, "李明", "试卷重复", 0x1000}, {108, "周杰", "试卷正常", 0},
            {109, "吴敏", "缺考", 0x40000}, {110, "郑爽", "试卷正常", 0x100000},
        };
        for (int r = 0; r < 5; ++r) {
            table.setItem(r, 0, new QTableWidgetItem(QString::number(rows[r].id)));
            table.setItem(r, 1, new QTableWidgetItem(QString::fromUtf8(rows[r].name)));
            table.setItem(r, 2, new QTableWidgetItem(QString::fromUtf8(rows[r].state)));
            auto *ops = new PaperOperateWidget;
            ops->setPaper(rows[r].id, rows[r].status);
            // The table takes ownership of the cell widget, as it does of the items, so none of
            // them is deleted here.
            table.setCellWidget(r, 3, ops);
            table.setRowHeight(r, 48);
        }
        table.setColumnWidth(3, 160);
        table.resize(560, 300);
        table.show();
        shoot(QStringLiteral("90-result-rows-with-actions"), &table);
    }
    tourPaperEditor(demo, shoot);
}
