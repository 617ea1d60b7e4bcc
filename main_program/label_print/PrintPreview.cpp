/*
 * Shows label pages in one of two panels, label paper or A4 sheets, and draws the same numbered
 * pages for the panels, the PDF export and the printer. setPrintConfig chooses the panel and
 * supplies the entries, so no page is drawn before it has run. Panels and dialogs ask for a page
 * through requestPaint, which leads to onPagePaintRequested; that turns the page number into
 * entries and reaches drawLabelPage directly or cell by cell through drawCell. Before an export or
 * a print, saveConfig copies the panels' choices into the config and leaves the settings writes to
 * one background thread.
 */
#include "PrintPreview.h"

#include "BarcodeLabel.h"
#include "ExportBarcodePdf.h"
#include "PrintPreviewPanels.h"
#include "MyMessageBox.h"
#include "PrintProgressDlg.h"
#include "ToastTip.h"

#include "DQLaunchContext.h"
#include "PrinterCatalog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPaintDevice>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

PrintPreview::PrintPreview(QWidget *parent) : BarcodePrintNavContentWidget(parent)
{
    setObjectName(QStringLiteral("PrintPreview"));
    resize(1039, 664);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#PrintPreview{background:#FFFFFF;}"
        "#widgetOperator QPushButton{min-width:84px;max-width:84px;min-height:32px;max-height:32px;border-radius:4px;"
        "font:12px \"微软雅黑\";}"
        "#pushButtonCancel{border:1px solid #E3EEF3;background:#FFFFFF;color:#92A0AF;}"
        "#pushButtonCancel:hover{background:#eeeeee;}"
        "#pushButtonPreStep,#btnExportPdf,#pushButtonHome{border:none;background:#2BD48D;color:#FFFFFF;}"
        "#pushButtonPreStep:hover,#btnExportPdf:hover,#pushButtonHome:hover{background:rgba(43,212,141,180);}"
        "#pushButtonPrint{border:none;background:#FFA800;color:#FFFFFF;}"
        "#pushButtonPrint:hover{background:#ffb21c;}"));
    auto *column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout_3"));
    column->setContentsMargins(0, 0, 0, 30);
    column->setSpacing(0);
    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    m_printPreviewLabel = new PrintPreviewLabel(m_stackedWidget);
    m_printPreviewLabel->setObjectName(QStringLiteral("printPreviewLabel"));
    m_printPreviewA4 = new PrintPreviewA4(m_stackedWidget);
    m_printPreviewA4->setObjectName(QStringLiteral("printPreviewA4"));
    m_stackedWidget->addWidget(m_printPreviewLabel);
    m_stackedWidget->addWidget(m_printPreviewA4);
    column->addWidget(m_stackedWidget, 1);

    auto *operators = new QWidget(this);
    operators->setObjectName(QStringLiteral("widgetOperator"));
    auto *row = new QHBoxLayout(operators);
    row->setObjectName(QStringLiteral("horizontalLayout_4"));
    row->setContentsMargins(0, 20, 0, 0);
    row->setSpacing(0);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The object name given here does double duty: the style sheet above selects by it, and
    // connectSlotsByName finds the click slot through it. Renaming a button means changing both.
    auto add = [operators, row](const char *name, const char *text, bool gap) {
        auto *button = new QPushButton(QString::fromUtf8(text), operators);
        button->setObjectName(QLatin1String(name));
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
        if (gap)
            row->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
        return button;
    };
    m_pushButtonCancel = add("pushButtonCancel", "取消", true);
    m_pushButtonPreStep = add("pushButtonPreStep", "上一步", true);
    m_btnExportPdf = add("btnExportPdf", "下载pdf", true);
    m_pushButtonPrint = add("pushButtonPrint", "开始打印", true);
    m_pushButtonHome = add("pushButtonHome", "返回首页", false);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addWidget(operators);
    // Has to follow the creation and naming of the buttons, since it matches on_<object
    // name>_clicked slots against existing children. Connecting one of those buttons by hand as
    // well would run its slot twice per click.
    QMetaObject::connectSlotsByName(this);

    connect(m_printPreviewA4, &PrintPreviewA4::requestPaint, this, &PrintPreview::onPagePaintRequested);
    connect(m_printPreviewLabel, &PrintPreviewLabel::requestPaint, this, &PrintPreview::onPagePaintRequested);
    // The home button leaves by the same route as cancel, so the receiver of requestCancel cannot
    // tell the two apart.
    connect(m_pushButtonHome, &QPushButton::clicked, this, &PrintPreview::on_pushButtonCancel_clicked);
    m_pushButtonHome->hide();
}

// The settings outlive the window: they are written before the program
// releases them.
PrintPreview::~PrintPreview() { waitForSettings(); }

// Keeps the pointer, not a copy: saveConfig writes back through it and every paint reads it, so
// the config must stay alive until another one is set. Also undoes the button state that
// showFinished leaves.
void PrintPreview::setPrintConfig(BarcodePrintConfig *config)
{
    m_config = config;
    m_pushButtonHome->hide();
    for (QPushButton *b : {m_pushButtonCancel, m_pushButtonPreStep, m_btnExportPdf, m_pushButtonPrint})
        b->show();
    // A null config ends up on the A4 panel, the same default that currentPageSize and
    // currentPageCount use.
    if (config && config->paper.isLabelPaper != 0) {
        m_stackedWidget->setCurrentWidget(m_printPreviewLabel);
        m_printPreviewLabel->setPrintConfig(config);
        m_printPreviewLabel->setSettingsEnabled(true);
    } else {
        m_stackedWidget->setCurrentWidget(m_printPreviewA4);
        m_printPreviewA4->setPrintConfig(config);
        m_printPreviewA4->setSettingsEnabled(true);
    }
}

QPageSize PrintPreview::currentPageSize() const
{
    const QSizeF mm = m_config && m_config->paper.isLabelPaper != 0 ? labelSizeMm(m_config->paper.labelType)
                                                                    : QSizeF(210, 297);
    // Fuzzy matching lets a size within Qt's tolerance of a standard one count as that standard
    // page size.
    return QPageSize(mm, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
}

int PrintPreview::currentPageCount() const
{
    if (m_config && m_config->paper.isLabelPaper != 0)
        return m_printPreviewLabel->pageCount();
    return m_printPreviewA4->pageCount();
}

void PrintPreview::onPagePaintRequested(QPainter *painter, int page)
{
    if (!m_config || !painter || page < 1)
        return;
    const int i = page - 1;
    const int entries = m_config->labels.size();
    if (entries == 0)
        return;
    if (m_config->paper.isLabelPaper != 0) {
        // Read from the panel rather than from the config, whose copy is only refreshed by
        // saveConfig, so a changed choice shows in the next paint.
        const QPair<int, int> copiesAndOrder = m_printPreviewLabel->copiesAndOrder();
        const int copies = qMax(1, copiesAndOrder.first);
        // With 3 entries and 2 copies, order 1 gives entries 0,1,2,0,1,2 and any other order
        // 0,0,1,1,2,2; page 4 (i = 3) is thus entry 0 or entry 1. With a single copy the division
        // leaves i as it is, so a page past the last entry stays blank instead of wrapping round.
        const int entry = copies > 1 && copiesAndOrder.second == 1 ? i % entries : i / copies;
        drawLabelPage(entry, *painter);
        return;
    }
    const LabelSheetLayout sheet = labelSheetLayout(m_config->paper);
    // A mixed sheet starts at the entry after those of the sheets before it: with 10 labels per
    // sheet, page 3 starts at entry 20. Otherwise each page belongs to one entry, and page 3 is
    // filled with entry 2.
    if (m_printPreviewA4->isMixed())
        drawA4PageRound(i * sheet.perPage(), sheet, *painter);
    else
        drawA4PageRepeat(sheet, *painter, i);
}

// An index outside the list draws nothing, which the callers rely on for pages past the end. The
// config itself is not checked here; onPagePaintRequested has done that.
void PrintPreview::drawLabelPage(int studentIdx, QPainter &painter)
{
    if (studentIdx < 0 || studentIdx >= m_config->labels.size())
        return;
    const BarcodeLabelEntry &e = m_config->labels.at(studentIdx);
    drawBarcodeLabel(painter, m_config->paper.labelType, e.code, e.className, e.studentName);
}

void PrintPreview::drawCell(const LabelSheetLayout &sheet, int row, int column, int entry, QPainter &painter)
{
    // Millimetres are converted with the resolution of the device being painted, separately for
    // each axis, so the same layout fits a screen and a printer.
    const int dpiX = painter.device()->logicalDpiX();
    const int dpiY = painter.device()->logicalDpiY();
    const QPoint origin = sheet.cellOriginMm(row, column);
    painter.save();
    painter.translate(mmToPixels(float(origin.x()), dpiX), mmToPixels(float(origin.y()), dpiY));
    // The clip is given in cell coordinates, so it must come after the translation. It keeps an
    // oversized label from running into its neighbours; restore() brings back the caller's clip
    // and origin for the next cell.
    painter.setClipRect(QRectF(0, 0, mmToPixels(float(sheet.labelMm.width()), dpiX),
                               mmToPixels(float(sheet.labelMm.height()), dpiY)),
                        Qt::ReplaceClip);
    drawLabelPage(entry, painter);
    painter.restore();
}

void PrintPreview::drawA4PageRepeat(const LabelSheetLayout &sheet, QPainter &painter, int studentIdx)
{
    QElapsedTimer clock;
    clock.start();
    for (int r = 0; r < sheet.rows; ++r)
        for (int c = 0; c < sheet.columns; ++c)
            drawCell(sheet, r, c, studentIdx, painter);
    qDebug().noquote() << QStringLiteral("drawA4PageRepeat生成一页A4用时：%1 ms").arg(clock.elapsed());
}

// Fills the sheet row by row from studentIdx and stops at the last entry, leaving the other cells
// blank. With 2 rows of 3 and 8 entries, a start at 6 draws entries 6 and 7 and returns 8, the
// first entry not drawn. onPagePaintRequested works out each start from the page number instead,
// so pages can be painted in any order.
int PrintPreview::drawA4PageRound(int studentIdx, const LabelSheetLayout &sheet, QPainter &painter)
{
    QElapsedTimer clock;
    clock.start();
    int next = studentIdx;
    const int entries = m_config->labels.size();
    for (int r = 0; r < sheet.rows && next < entries; ++r)
        for (int c = 0; c < sheet.columns && next < entries; ++c)
            drawCell(sheet, r, c, next++, painter);
    qDebug().noquote() << QStringLiteral("drawA4PageRound生成一页A4用时：%1 ms").arg(clock.elapsed());
    return next;
}

void PrintPreview::saveConfig()
{
    if (!m_config)
        return;
    // Both panels are read whichever is showing, so the choices of the hidden one are saved too.
    const QPair<int, int> copiesAndOrder = m_printPreviewLabel->copiesAndOrder();
    m_config->countPerStudent = copiesAndOrder.first;
    m_config->printOrderType = copiesAndOrder.second;
    m_config->pageStudentType = m_printPreviewA4->isMixed() ? 1 : 0;
    // Every setter writes its file; the nine writes go to a thread of their
    // own (one, so that saves land in order) while the window goes on.
    const PrinterPaperSettings paper = m_config->paper;
    const int copies = m_config->countPerStudent;
    const int order = m_config->printOrderType;
    const int pageType = m_config->pageStudentType;
    // The task holds its own copies and touches neither the config nor a widget, so both may
    // change or go away while it is still writing.
    settingsWriter().start([paper, copies, order, pageType] {
        DQLaunchContext *settings = DQLaunchContext::GetInstance();
        settings->SetPrinterName(paper.printerName);
        settings->SetLabelType(paper.labelType);
        settings->SetLeftMargin(paper.leftMargin);
        settings->SetTopMargin(paper.topMargin);
        settings->SetHorSpace(paper.horSpace);
        settings->SetVerSpace(paper.verSpace);
        settings->SetCountPerStudent(copies);
        settings->SetPrintOrderType(order);
        settings->SetPageStudentType(pageType);
    });
}

// One pool serves every PrintPreview, created on first use. Its parent is the application object,
// which must therefore exist before the first save.
QThreadPool &PrintPreview::settingsWriter()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

// True once no save is pending, including when there was none; false when the time runs out first.
// It waits for the saves of all windows, as they share the pool.
bool PrintPreview::waitForSettings(int msecs) { return settingsWriter().waitForDone(msecs); }

void PrintPreview::on_pushButtonPreStep_clicked() { emit requestPreStep(); }

void PrintPreview::on_pushButtonCancel_clicked() { emit requestCancel(); }

void PrintPreview::on_btnExportPdf_clicked()
{
    const QString file = askExportFile(savedExportPath(), window());
    if (file.isEmpty())
        return;
    saveConfig();
    // Size and count are fixed here, while onPagePaintRequested asks the panel again for each
    // page; the settings must therefore stay unchanged until exec() returns, or pages and count no
    // longer agree.
    ExportBarcodePdf dialog(currentPageSize(), currentPageCount(), file, window());
    connect(&dialog, &ExportBarcodePdf::requestPaint, this, &PrintPreview::onPagePaintRequested);
    dialog.exec();
}

// Asks only for the offline and error states; any other state goes ahead without a question. In
// those two, only the button with value 1 lets the print continue. Needs a config, which the
// caller checks.
bool PrintPreview::confirmPrinterState()
{
    const QString printer = m_config->paper.printerName;
    const platform::PrinterState state = platform::PrinterCatalog::instance().state(printer);
    QString text;
    if (state == platform::PrinterState::Offline)
        text = QStringLiteral("打印机“%1”已脱机（已暂停或不接受打印任务），标签现在不会打印出来。是否仍要打印？")
                   .arg(printer);
    else if (state == platform::PrinterState::Error)
        text = QStringLiteral("打印机“%1”出错，标签可能不会打印出来。是否仍要打印？").arg(printer);
    if (text.isEmpty())
        return true;
    return MyMessageBox::warning(window(), text, QStringLiteral("提示"),
                                 {MyMessageBox::secondaryButton(QStringLiteral("取消"), 0),
                                  MyMessageBox::primaryButton(QStringLiteral("仍然打印"), 1)}) == 1;
}

void PrintPreview::on_pushButtonPrint_clicked()
{
    if (!m_config)
        return;
    // A stopped queue keeps the job to itself and a queue that takes none
    // refuses it: the user hears of it before the job goes out.
    if (!confirmPrinterState())
        return;
    PrintProgressDlg dialog(currentPageSize(), currentPageCount(), m_config->paper.printerName, window());
    connect(&dialog, &PrintProgressDlg::requestPaint, this, &PrintPreview::onPagePaintRequested);
    // Comes after the confirmation, so a declined print saves nothing, but before the job runs, so
    // the choices are kept even if printing fails.
    saveConfig();
    // Only a result of 1 counts as printed. For the rest, the dialog's own failure text is
    // preferred and stays up longer than the general message.
    if (dialog.exec() == 1)
        showFinished();
    else if (!dialog.failureText().isEmpty())
        showToast(window(), dialog.failureText(), 5000);
    else
        showToast(window(), QStringLiteral("打印失败,请检查打印机后重试"), 3000);
}

// Export stays available after printing, and with the panels' settings disabled it covers the same
// choices that were printed. This state lasts until the next setPrintConfig.
void PrintPreview::showFinished()
{
    m_pushButtonHome->show();
    m_pushButtonCancel->hide();
    m_pushButtonPreStep->hide();
    m_pushButtonPrint->hide();
    m_btnExportPdf->show();
    m_printPreviewLabel->setSettingsEnabled(false);
    m_printPreviewA4->setSettingsEnabled(false);
}
