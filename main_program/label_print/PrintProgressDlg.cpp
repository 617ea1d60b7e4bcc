/*
 * Runs one print job inside a dialog and shows the page count as it goes. The constructor builds
 * the labels and starts a timer; the timer calls runPrint, which opens the printer, asks for the
 * pages through requestPaint, closes the job, checks that it was taken and ends the dialog with 1
 * or 0. requestPaint must therefore be connected before control returns to the event loop.
 */
#include "PrintProgressDlg.h"

#include "PageRun.h"

#include "PrintTarget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QTimer>
#include <QVBoxLayout>

PrintProgressDlg::PrintProgressDlg(const QPageSize &pageSize, int pageCount, const QString &printerName,
                                   QWidget *parent)
    : MaskDialog(parent), m_pageSize(pageSize), m_pageCount(pageCount), m_printerName(printerName)
{
    QWidget *content = contentWidget();
    content->setObjectName(QStringLiteral("PrintProgressDlg"));
    content->setFixedSize(545, 150);
    content->setStyleSheet(QStringLiteral(
        "#PrintProgressDlg{background:#FFFFFF;}"
        "QLabel{font-size:20px;font-family:\"微软雅黑\";color:#4A4A4A;}"
        "#labelComplete{font-size:34px;color:#2BD48D;}"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addItem(new QSpacerItem(20, 61, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto addLabel = [content, row](const char *name, const QString &text) {
        auto *label = new QLabel(text, content);
        label->setObjectName(QLatin1String(name));
        row->addWidget(label);
        return label;
    };
    addLabel("label_3", QStringLiteral("共"));
    m_labelTotal = addLabel("labelTotal", QStringLiteral("50"));
    addLabel("label_4", QStringLiteral("页，已传输"));
    m_labelComplete = addLabel("labelComplete", QStringLiteral("37"));
    addLabel("label_5", QStringLiteral("页......"));
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(row);
    column->addItem(new QSpacerItem(20, 62, QSizePolicy::Minimum, QSizePolicy::Fixed));

    hideCloseButton();
    // Replaces the sample numbers 50 and 37 before the dialog is shown.
    updateProgress(0, m_pageCount);
    // The delay lets exec() show the dialog first, since runPrint keeps the GUI thread busy until
    // the job ends.
    QTimer::singleShot(100, this, &PrintProgressDlg::runPrint);
}

// The refusal arrives as an int because the header declares no PrintTarget; it is cast back here.
// Other and unlisted values both reach the last message, the only one that shows detail.
QString PrintProgressDlg::refusalText(int refusal, const QString &detail) const
{
    switch (platform::PrintTarget::Refusal(refusal)) {
    case platform::PrintTarget::Refusal::None:
        return QString();
    case platform::PrintTarget::Refusal::NotAcceptingJobs:
        return QStringLiteral("打印失败：打印机“%1”不接受打印任务，标签没有打印，请检查打印机后重试").arg(m_printerName);
    case platform::PrintTarget::Refusal::ServiceUnavailable:
        return QStringLiteral("打印失败：无法连接打印服务，标签没有打印，请检查打印机后重试");
    case platform::PrintTarget::Refusal::Other:
        break;
    }
    return QStringLiteral("打印失败：打印服务没有接受任务（%1），标签没有打印，请检查打印机后重试").arg(detail);
}

void PrintProgressDlg::updateProgress(int done, int total)
{
    m_labelTotal->setText(QString::number(total));
    m_labelComplete->setText(QString::number(done));
}

void PrintProgressDlg::runPrint()
{
    // Gives the dialog a chance to paint before the job takes over the thread.
    QCoreApplication::processEvents();
    QPrinter printer(QPrinter::ScreenResolution);
    // A printer that is not there must not receive the job under another name.
    const bool target = platform::PrintTarget::configure(printer, m_printerName);
    if (!target)
        qWarning() << "print: printer" << m_printerName << "is not available";
    setUpLabelPrinter(printer, m_pageSize);
    updateProgress(0, m_pageCount);

    // With no page to send no job is opened (a job without pages may still
    // come out of the printer as a blank sheet).
    QPainter painter;
    // The order of the tests matters: begin() is not reached for a missing printer or for zero
    // pages, so no job is opened.
    const bool began = target && m_pageCount > 0 && painter.begin(&printer);
    const PageRun run = runPages(printer, painter, m_pageCount, [&](int page) {
        emit requestPaint(&painter, page);
        updateProgress(page, m_pageCount);
    });
    // end() closes the job, so it must come before submission() is asked; it is called only if
    // begin() succeeded.
    const bool ended = began && painter.end();
    // With 50 pages, a run that stops after 37 is not complete, and neither is one that paints all
    // 50 but fails to close.
    const bool complete = ended && !run.pageFailed && run.done > 0 && run.done == m_pageCount;
    // Every page was painted; whether the print service took the job is
    // another question.
    bool taken = false;
    if (complete) {
        QString detail;
        const platform::PrintTarget::Refusal refusal = platform::PrintTarget::submission(printer, &detail);
        taken = refusal == platform::PrintTarget::Refusal::None;
        if (!taken) {
            qWarning() << "print: the print service did not take the job for" << m_printerName << ":" << detail;
            // Set only for a refused job; after the other failures failureText() stays empty.
            m_failureText = refusalText(int(refusal), detail);
        }
    }
    const bool printed = complete && taken;
    if (!printed)
        qWarning() << "print: the job for" << m_printerName << "did not complete:" << run.done << "of" << m_pageCount
                   << "pages";
    done(printed ? 1 : 0);
}
