// Tour pictures of the barcode label section's parts, drawn with demo labels.
#include "LabelTour.h"

#include "BarcodePrint.h"
#include "BarcodePrintPage.h"
#include "LabelRoutes.h"
#include "PrintPreview.h"
#include "PrintPreviewPanels.h"
#include "PrintSetting.h"
#include "SelectStudent.h"

#include "BarcodeLabel.h"
#include "BarcodePrintPreviewWidget.h"
#include "ClassStudentView.h"
#include "ExportBarcodePdf.h"
#include "Korvane.h"
#include "MaskDialog.h"
#include "MyMessageBox.h"
#include "PrintProgressDlg.h"
#include "QBigBarcodePreview.h"
#include "SelectClassStudentDlg.h"
#include "SelectStudentViewClassWidget.h"
#include "SmallWidgets.h"

#include "FakePrinterCatalog.h"
#include "PrintTarget.h"
#include "labels/DemoPrinters.h"
#include "TourWait.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Twenty names, in step with the % 20 used wherever they are indexed; a shorter list would be read
// past its end.
const char *const kNames[] = {"王小明", "李华", "张伟", "刘洋", "陈静", "杨帆", "赵磊", "黄丽", "周杰", "吴敏",
                              "徐强", "孙悦", "马超", "朱琳", "胡斌", "郭晓", "何平", "高远", "林芳", "罗成"};

// Eight names, matching the % 8 in fillClasses. The long class has 8 + 3 % 3 = 8 students, so each
// name appears there once.
const char *const kLongNames[] = {"欧阳娜娜", "大班学生17", "司马相如长孙无忌", "慕容上官皇甫诸葛明月", "大班学生18",
                                  "上官婉儿", "端木蓉蓉", "公孙策略18号"};

// The class of long names (the fourth), whose tile and dialog shorten them.
constexpr int kLongClass = 3;

// Classes of a school with two groups of students each, some ticked; the
// fourth has a long name and students with long names.
void fillClasses(QStandardItemModel &model)
{
    // A class is a row of five cells: number, name, student count, ticked count and the student
    // count again. Its groups hang under the first cell, and the students are rows under their
    // group.
    for (int c = 0; c < 8; ++c) {
        QList<QStandardItem *> row;
        for (int i = 0; i < 5; ++i)
            row.append(new QStandardItem);
        // The sizes run 8, 9, 10 and repeat, so that odd and even classes both occur.
        const int students = 8 + c % 3;
        row[0]->setData(3101 + c, Qt::EditRole);
        row[1]->setData(c == kLongClass ? QStringLiteral("第一实验中学初中部八年级(12)班")
                                        : QStringLiteral("高一(%1)班").arg(c + 1),
                        Qt::EditRole);
        row[2]->setData(students, Qt::EditRole);
        row[4]->setData(students, Qt::EditRole);
        int selected = 0;
        for (int g = 0; g < 2; ++g) {
            auto *group = new QStandardItem(g == 0 ? QStringLiteral("第一组") : QStringLiteral("第二组"));
            // Both bounds use the same integer division, so the halves meet without a gap or an
            // overlap: 9 students split into 0 to 3 and 4 to 8.
            for (int s = g * students / 2; s < (g + 1) * students / 2; ++s) {
                // The first class and the long one are ticked in full. The third has 10 students
                // and ticks 0, 3, 6 and 9, so it is partly ticked with 4; the other classes have
                // none.
                const bool ticked = c == 0 || c == kLongClass || (c == 2 && s % 3 == 0);
                selected += ticked ? 1 : 0;
                // Class and student are counted from 1 and padded to two digits: the first student
                // of the third class (c = 2, s = 0) gets 20240301.
                const QString number = QStringLiteral("2024%1%2").arg(c + 1, 2, 10, QLatin1Char('0')).arg(s + 1, 2, 10,
                                                                                                       QLatin1Char('0'));
                QList<QStandardItem *> cells;
                // The factor 7 starts each class at a different name: for c = 2 and s = 9, (14 +
                // 9) % 20 is 3. A class has at most 10 students, so no name repeats within it.
                const QString name = QString::fromUtf8(c == kLongClass ? kLongNames[s % 8] : kNames[(c * 7 + s) % 20]);
                // The order of these values fixes the student's columns: tick, name, an empty
                // text, then the number with U, bare, and with N.
                for (const QVariant &v : {QVariant(ticked ? 1 : 0), QVariant(name),
                                          QVariant(QString()), QVariant(QStringLiteral("U") + number),
                                          QVariant(number), QVariant(QStringLiteral("N") + number)}) {
                    auto *cell = new QStandardItem;
                    cell->setData(v, Qt::EditRole);
                    cells.append(cell);
                }
                group->appendRow(cells);
            }
            // appendRow hands over ownership at each level, cells to the group, the group to the
            // class cell and the row to the model, so nothing is deleted here.
            row[0]->appendRow(group);
        }
        // The ticked count can be stored no earlier, as it is added up while the students of both
        // groups are made.
        row[3]->setData(selected, Qt::EditRole);
        model.appendRow(row);
    }
}

// The index counts from 0 and the code from 1, so 0 gives 202401001. Two sheets of 45 labels end
// at index 89, or 202401090, still within the two padded digits.
QString demoCode(int i) { return QStringLiteral("2024010%1").arg(i + 1, 2, 10, QLatin1Char('0')); }

// Pages count from 1, hence the page - 1 for both code and name. Names start over after 20 pages
// while the codes go on.
void paintLabel(QPainter *painter, int page)
{
    drawBarcodeLabel(*painter, 0, demoCode(page - 1), QStringLiteral("高一(1)班"),
                     QString::fromUtf8(kNames[(page - 1) % 20]));
}

// A sheet of 40 x 30 mm labels, 5 across and 9 down, as the sheet printers get.
void paintSheet(QPainter *painter, int page)
{
    // The resolution is read from the device being painted, so the same millimetre layout serves
    // the preview surface and the enlarged one.
    const int dpiX = painter->device()->logicalDpiX();
    const int dpiY = painter->device()->logicalDpiY();
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 5; ++c) {
            // The labels are numbered on across the sheets, 45 to each: page 2 starts at index 45.
            const int i = (page - 1) * 45 + r * 5 + c;
            // Each label is drawn from its own origin. Without the save and restore, the
            // translations would add up and the clip rectangles would intersect until nothing was
            // left.
            painter->save();
            // Labels touch across and stand 1 mm apart down. The last column ends at 5 + 160 + 40
            // = 205 mm of 210, the last row at 6 + 248 + 30 = 284 mm of 297.
            painter->translate(mmToPixels(float(5 + 40 * c), dpiX), mmToPixels(float(6 + 31 * r), dpiY));
            // The clip keeps a text too long for its label from running into the neighbouring one.
            painter->setClipRect(QRectF(0, 0, mmToPixels(40, dpiX), mmToPixels(30, dpiY)));
            // Ten labels share a class: indexes 0 to 9 are class 1, and 89 is class 9.
            drawBarcodeLabel(*painter, 2, demoCode(i), QStringLiteral("高一(%1)班").arg(i / 10 + 1),
                             QString::fromUtf8(kNames[i % 20]));
            painter->restore();
        }
    }
}

// Size 0 must stay the layout number that paintLabel passes to drawBarcodeLabel, or page and
// drawing would no longer fit each other. Fuzzy matching lets a size close to a standard one be
// taken as that one.
QPageSize labelPage() { return QPageSize(labelSizeMm(0), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch); }
QPageSize a4Page() { return QPageSize(QSizeF(210, 297), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch); }

// The selector names the host, so the colour does not spread to its children. The widget stays the
// caller's.
QWidget *labelPanel(QWidget &owner, const QString &name, QSize size, const char *colour = "#FFFFFF")
{
    owner.setObjectName(name);
    owner.setStyleSheet(QStringLiteral("#%1{background:%2;}").arg(name, QLatin1String(colour)));
    owner.resize(size);
    return &owner;
}

} // namespace

void tourLabelParts(Korvane &window, const LabelTourShot &shoot)
{
    // Dialogs an earlier part of the tour left open would show behind ours.
    for (MaskDialog *open : window.findChildren<MaskDialog *>())
        if (open->isVisible())
            open->hide();
    // This one model serves the tiles and both class dialogs. It stands outside their blocks so
    // that it outlives them.
    QStandardItemModel model;
    fillClasses(model);
    {   // The class tiles of a school: ticked, partly ticked and open classes.
        QWidget host;
        labelPanel(host, QStringLiteral("tourClassTiles"), QSize(860, 190));
        auto *view = new ClassStudentView(&host);
        view->setGeometry(30, 30, 800, 130);
        view->setFrameShape(QFrame::NoFrame);
        view->setModel(&model);
        host.show();
        // The picture waits until there is a tile for each of the eight classes, then leaves a
        // moment for them to be laid out and painted.
        tour::waitFor([&] { return view->tiles().size() == model.rowCount(); });
        tour::pump(50);
        shoot(QStringLiteral("300-label-class-tiles"), &host);
    }
    {   // The class dialog over the main window, with a hover tip.
        SelectClassStudentDlg dialog(&window);
        // Row 2 is the partly ticked class, so the dialog shows ticked and unticked students
        // together.
        dialog.setClassData(2, &model, model.index(2, 0));
        dialog.execAsyn();
        tour::pump(50);
        shoot(QStringLiteral("301-label-class-dialog"), &window);
        // value gives null when there are fewer than two buttons, and the tip picture is then left
        // out instead of the tour failing.
        QPushButton *student = dialog.studentButtons().value(1);
        if (student) {
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(student, &enter);
            shoot(QStringLiteral("302-label-class-dialog-tip"), &window);
            // The leave event matches the enter sent above, so the hover is over before the dialog
            // closes.
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(student, &leave);
        }
        dialog.done(0);
    }
    {   // The class of long names: every chip shows its whole name or ends in
        // an ellipsis that keeps the number.
        SelectClassStudentDlg dialog(&window);
        dialog.setClassData(0, &model, model.index(kLongClass, 0));
        dialog.execAsyn();
        tour::pump(50);
        shoot(QStringLiteral("311-label-class-dialog-long-names"), &window);
        dialog.done(0);
    }
    {   // Labels of long names at four times their size: the whole names on
        // one line, on two lines, and shortened around their numbers.
        struct Sample
        {
            QString className;
            QString student;
        };
        const QList<Sample> samples = {
            {QStringLiteral("高一(1)班"), QStringLiteral("王小明")},
            {QStringLiteral("八年级(12)班"), QStringLiteral("大班学生17")},
            {QStringLiteral("第一实验中学初中部八年级(12)班"), QStringLiteral("司马相如")},
            {QStringLiteral("市第一实验中学初中部国际课程实验八年级(12)班"), QStringLiteral("欧阳司马诸葛上官皇甫慕容娜娜17")},
        };
        // Four times 96 is 384 dpi. The pixel size of the label and the resolution set on each
        // image both come from this number and must change together.
        const int dpi = 4 * 96;
        const QSize label = labelSizePixels(0, dpi, dpi);
        // The four labels stand two by two. The extra 60 pixels are three gaps of 20: before,
        // between and after.
        QImage sheet(2 * label.width() + 60, 2 * label.height() + 60, QImage::Format_RGB32);
        sheet.fill(QColor(0xE8, 0xEC, 0xF0));
        // QImage keeps its resolution in dots per metre, and an inch is 0.0254 m: 384 / 0.0254
        // rounds to 15118.
        const int dotsPerMetre = qRound(dpi / 0.0254);
        for (int i = 0; i < samples.size(); ++i) {
            QImage one(label, QImage::Format_RGB32);
            // The resolution has to be set before a painter is opened on the image, as the painter
            // scales point-sized text by it.
            one.setDotsPerMeterX(dotsPerMetre);
            one.setDotsPerMeterY(dotsPerMetre);
            one.fill(Qt::white);
            {
                // The inner block ends this painter, so the label is finished before it is copied
                // to the sheet.
                QPainter painter(&one);
                drawBarcodeLabel(painter, 0, QStringLiteral("2024%1").arg(1301 + i), samples.at(i).className,
                                 samples.at(i).student);
            }
            QPainter painter(&sheet);
            // The remainder picks the column and the quotient the row: sample 2 goes to the left
            // of the second row, sample 3 to its right.
            painter.drawImage(20 + (i % 2) * (label.width() + 20), 20 + (i / 2) * (label.height() + 20), one);
        }
        QLabel host;
        host.setPixmap(QPixmap::fromImage(sheet));
        host.resize(sheet.size());
        host.show();
        tour::pump(20);
        shoot(QStringLiteral("312-label-long-names"), &host);
    }

    // The folder is removed with its contents when the function returns, so the exported file, the
    // blocker and the print jobs leave nothing behind. It must outlive the dialogs that write into
    // it.
    QTemporaryDir scratch;
    {   // The export under way, then done.
        ExportBarcodePdf dialog(labelPage(), 4, scratch.filePath(QStringLiteral("labels.pdf")), &window);
        // The handler draws the page asked for, then takes the picture from inside the export at
        // page 3 of 4, while the dialog is still part way through.
        QObject::connect(&dialog, &ExportBarcodePdf::requestPaint, [&](QPainter *painter, int page) {
            paintLabel(painter, page);
            if (page == 3)
                shoot(QStringLiteral("303-label-export-progress"), &window);
        });
        auto *complete = dialog.findChild<QPushButton *>(QStringLiteral("btnComplete"));
        // exec blocks, so a timer running in its event loop has to notice the end, take the
        // picture and close the dialog. The complete button coming into view is the sign.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // isVisibleTo asks whether the button itself is still hidden within the dialog,
            // whatever the state of the windows above it.
            if (complete->isVisibleTo(&dialog)) {
                // The timer stops before the picture is taken; otherwise a tick arriving while
                // events are handled could enter this code again.
                poll.stop();
                shoot(QStringLiteral("304-label-export-done"), &window);
                dialog.close();
            }
        });
        poll.start(10);
        dialog.exec();
    }
    {   // The export to a file that cannot be written.
        // An empty plain file takes the place of a folder. The path blocker/labels.pdf then cannot
        // be opened, whatever rights the user has, which a write-protected folder would not
        // ensure.
        QFile blocker(scratch.filePath(QStringLiteral("blocker")));
        blocker.open(QIODevice::WriteOnly);
        blocker.close();
        ExportBarcodePdf dialog(labelPage(), 2, scratch.filePath(QStringLiteral("blocker/labels.pdf")), &window);
        QObject::connect(&dialog, &ExportBarcodePdf::requestPaint, paintLabel);
        auto *retry = dialog.findChild<QPushButton *>(QStringLiteral("btnRetry"));
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Here the retry button coming into view marks the failure. Closing the dialog is
            // again what lets exec return.
            if (retry->isVisibleTo(&dialog)) {
                poll.stop();
                shoot(QStringLiteral("305-label-export-failed"), &window);
                dialog.close();
            }
        });
        poll.start(10);
        dialog.exec();
    }
    {   // Printing: the pages go to a PDF file per job in the scratch folder.
        // The PDF folder is a static setting, so it must be set before the dialog prints, and it
        // is cleared below once exec has returned, before the scratch folder goes.
        platform::PrintTarget::setPdfFolder(scratch.filePath(QStringLiteral("jobs")));
        PrintProgressDlg dialog(labelPage(), 6, QStringLiteral("Label-ZZ"), &window);
        // Page 4 of 6 gives a picture with the job under way. No timer closes this dialog, so the
        // block counts on exec ending with the job.
        QObject::connect(&dialog, &PrintProgressDlg::requestPaint, [&](QPainter *painter, int page) {
            paintLabel(painter, page);
            if (page == 4)
                shoot(QStringLiteral("306-label-print-progress"), &window);
        });
        dialog.exec();
        platform::PrintTarget::setPdfFolder(QString());
    }
    {   // Pages on the preview surface: a label, and an A4 sheet of labels.
        QWidget host;
        labelPanel(host, QStringLiteral("tourSurface"), QSize(700, 420), "#E8ECF0");
        auto *column = new QVBoxLayout(&host);
        auto *surface = new BarcodePrintPreviewWidget(&host);
        column->addWidget(surface);
        // The painter function is connected before the pages are set, so the first request to
        // paint already has an answer.
        QObject::connect(surface, &BarcodePrintPreviewWidget::requestPaint, paintLabel);
        host.show();
        surface->setPages(labelPage(), 12);
        surface->nextPage();
        shoot(QStringLiteral("307-label-surface-label-page"), &host);

        QWidget sheetHost;
        labelPanel(sheetHost, QStringLiteral("tourSheet"), QSize(700, 860), "#E8ECF0");
        auto *sheetColumn = new QVBoxLayout(&sheetHost);
        auto *sheet = new BarcodePrintPreviewWidget(&sheetHost);
        sheetColumn->addWidget(sheet);
        QObject::connect(sheet, &BarcodePrintPreviewWidget::requestPaint, paintSheet);
        sheetHost.show();
        // Two pages at 45 labels each, which paintSheet fills with indexes 0 to 89.
        sheet->setPages(a4Page(), 2);
        shoot(QStringLiteral("308-label-surface-a4-page"), &sheetHost);
    }
    {   // The enlarged preview of an A4 page, fitted, then at 200 %.
        QBigBarcodePreview big;
        QObject::connect(&big, &QBigBarcodePreview::requestPaint, paintSheet);
        big.resize(1280, 800);
        big.setPages(a4Page(), 2, 1);
        big.show();
        tour::pump(100);
        shoot(QStringLiteral("309-label-enlarged-preview"), &big);
        for (int i = 0; i < 4; ++i)
            big.findChild<QPushButton *>(QStringLiteral("btnZoomoutView"))->click();
        tour::pump(50);
        shoot(QStringLiteral("310-label-enlarged-preview-zoomed"), &big);
        big.close();
    }
}

// The wizard is taken through its three steps in one run, each picture building on the choices
// before it, so the blocks cannot be reordered freely. Picture 328 falls between 325 and 326, as
// it needs the A4 printer still chosen. The printer catalogue and the PDF folder are shared
// settings, changed at the start and reset at the end.
void tourLabelWizard(Korvane &window, const LabelTourShot &shoot)
{
    auto printers = std::make_shared<platform::FakePrinterCatalog>();
    printers->loadJson(tallmark::test::kDemoPrintersJson);
    // The demo printers are installed before the page is opened, so that the wizard meets them
    // from its first look at the catalogue.
    platform::PrinterCatalog::setInstance(printers);
    QTemporaryDir scratch;
    platform::PrintTarget::setPdfFolder(scratch.filePath(QStringLiteral("jobs")));

    window.navigate(QStringLiteral("/korvane/barcodeprintpage"));
    BarcodePrint *wizard = window.barcodePrintPage()->wizard();
    auto *exams = wizard->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    auto *schools = wizard->findChild<QComboBox *>(QStringLiteral("cbxSchool"));
    // The list fills some time after the page opens. A single entry does not count as loaded,
    // hence more than one.
    tour::waitFor([&] { return exams->count() > 1; });
    // findText gives -1 for a missing name, which would clear the choice; the demo name must
    // therefore be among the exams. The schools are waited for after this, as they follow from the
    // exam.
    exams->setCurrentIndex(exams->findText(QString::fromUtf8(standin::demo::kLabelSingleExamName)));
    tour::waitFor([&] { return schools->count() > 1; });
    schools->setCurrentIndex(schools->findText(QString::fromUtf8(standin::demo::kLabelSchoolName)));
    ClassStudentView *view = wizard->selectStudentStep()->classView();
    tour::waitFor([&] { return view->tiles().size() == 3; });
    tour::pump(50);
    shoot(QStringLiteral("320-label-step1-school"), &window);

    // A class with a student without an exam code, and the exam code chosen.
    view->tiles().at(1)->checkBox()->click();
    wizard->findChild<QRadioButton *>(QStringLiteral("radioExamcode"))->click();
    tour::pump(100);
    shoot(QStringLiteral("321-label-step1-tip"), &window);
    // The exam code is given up again before the third class is ticked. The second class stays
    // ticked from before, so the wizard goes on with two classes.
    wizard->findChild<QRadioButton *>(QStringLiteral("radioNorvelID"))->click();
    view->tiles().at(2)->checkBox()->click();
    tour::pump(100);
    shoot(QStringLiteral("322-label-step1-ticked"), &window);

    // Steps two and three are reached through buttons of the same name, so the search starts at
    // the step and not at the wizard, where it could find the other one.
    wizard->selectStudentStep()->findChild<QPushButton *>(QStringLiteral("pushButtonNextStep"))->click();
    PrintSetting *step2 = wizard->printSettingStep();
    auto *printerBox = step2->findChild<QComboBox *>(QStringLiteral("comboBoxPrinter"));
    // Printers are looked up by the name stored as item data, so the text shown in the box may
    // differ.
    printerBox->setCurrentIndex(printerBox->findData(QStringLiteral("Label-ZZ")));
    tour::pump(100);
    shoot(QStringLiteral("323-label-step2-label-printer"), &window);
    printerBox->setCurrentIndex(printerBox->findData(QStringLiteral("Office-A4")));
    // The sheet's margins and spacings are entered after the switch to the A4 printer, so they are
    // the values pictured with it and carried into the A4 preview.
    step2->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLeftMargin"))->setValue(5);
    step2->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxTopMargin"))->setValue(8);
    step2->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxHorSpace"))->setValue(2.5);
    step2->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxVerSpace"))->setValue(2);
    tour::pump(100);
    shoot(QStringLiteral("324-label-step2-a4-printer"), &window);

    // The A4 panel, students following each other.
    step2->findChild<QPushButton *>(QStringLiteral("pushButtonNextStep"))->click();
    PrintPreview *step3 = wizard->printPreviewStep();
    step3->a4Panel()->mixedButton()->click();
    tour::pump(100);
    shoot(QStringLiteral("325-label-step3-a4"), &window);

    // Printing to the offline A4 printer asks first; cancelled here.
    {
        // The timer lives only as long as this block, which ends with the click. The question must
        // therefore be met inside the click's own event loop, and the timer has to be running
        // before the button is pressed.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (MyMessageBox *box : window.findChildren<MyMessageBox *>()) {
                // Boxes closed earlier may still be children of the window, so hidden ones are
                // passed over.
                if (box->isVisible()) {
                    poll.stop();
                    shoot(QStringLiteral("328-label-step3-offline-printer"), &window);
                    // Zero is the rejected result of a dialog, so nothing is printed and the
                    // wizard stays on step three. The return leaves the loop at once, as the list
                    // may no longer be current after a box has closed.
                    box->done(0);
                    return;
                }
            }
        });
        poll.start(10);
        step3->findChild<QPushButton *>(QStringLiteral("pushButtonPrint"))->click();
    }

    // Back to the label printer: the label panel with two copies.
    step3->findChild<QPushButton *>(QStringLiteral("pushButtonPreStep"))->click();
    // The box found in step two is used again, since going back shows the same step widget.
    printerBox->setCurrentIndex(printerBox->findData(QStringLiteral("Label-ZZ")));
    step2->findChild<QPushButton *>(QStringLiteral("pushButtonNextStep"))->click();
    step3->labelPanel()->copiesBox()->setValue(2);
    step3->labelPanel()->nextPageButton()->click();
    tour::pump(100);
    shoot(QStringLiteral("326-label-step3-label"), &window);

    // Printed (to the PDF folder): the finished state.
    step3->findChild<QPushButton *>(QStringLiteral("pushButtonPrint"))->click();
    tour::pump(100);
    shoot(QStringLiteral("327-label-step3-finished"), &window);

    // Both shared settings are reset after the last print and before the scratch folder is
    // removed, so later parts of the tour do not print into a folder that is gone.
    platform::PrintTarget::setPdfFolder(QString());
    platform::PrinterCatalog::setInstance(nullptr);
    window.navigate(QStringLiteral("/korvane/homepage"));
}
