/*
 * Builds the mask, the centred frame and the close button, and runs the dialog from showing to
 * result. Accepting, rejecting and closing from outside all meet in done(), which stores the
 * result, closes the widget, emits the signals and last ends the event loop exec() may be waiting
 * in. m_closedByDone tells closeEvent() whether a result was already given; exec() and execAsyn()
 * clear it before each showing. An event filter on the parent keeps the mask at the parent's size.
 */
#include "MaskDialog.h"

#include "RoundedMask.h"
#include "ZWStackedLayout.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QGridLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

MaskDialog::MaskDialog(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MaskDialog"));
    resize(1161, 816);
    setWindowTitle(QStringLiteral("MaskDialog"));
    setStyleSheet(QStringLiteral(
        "QWidget#widgetMask{border:0px solid white;border-radius:8px;background-color:rgba(0, 0, 0, 153);}\n"
        "QPushButton#btnClose{border:0px solid white;background-image:url(:/Korvane/Resources/imgs/guanbiduihuakuang.png);"
        "width:25px;height:25px;background-color:rgba(255, 255, 255,0);}\n"
        "QPushButton#btnClose:hover{background-image:url(:/Korvane/Resources/imgs/guanbiduihuakuang-f.png);}\n"
        "#widgetDlgContent{border-radius:5px;background-color:rgb(255, 255, 255);}"));

    auto *top = new QVBoxLayout(this);
    top->setSpacing(0);
    top->setContentsMargins(0, 0, 0, 0);
    m_mask = new QWidget(this);
    m_mask->setObjectName(QStringLiteral("widgetMask"));
    m_mask->setAttribute(Qt::WA_StyledBackground);
    top->addWidget(m_mask);

    auto *grid = new QGridLayout(m_mask);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    // Spacers on all four sides with equal stretch keep the frame in cell (1, 1) centred, as spare
    // width and height are split evenly around it.
    grid->addItem(new QSpacerItem(13, 30, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    grid->addItem(new QSpacerItem(13, 30, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    grid->addItem(new QSpacerItem(256, 13, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    grid->addItem(new QSpacerItem(256, 13, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);

    m_dialog = new QWidget(m_mask);
    m_dialog->setObjectName(QStringLiteral("widgetDlg"));
    grid->addWidget(m_dialog, 1, 1);

    auto *dlgLayout = new QVBoxLayout(m_dialog);
    dlgLayout->setSpacing(0);
    dlgLayout->setContentsMargins(0, 0, 0, 0);
    auto *closeColumn = new QVBoxLayout;
    closeColumn->setSpacing(0);
    closeColumn->setContentsMargins(0, 13, 0, 0);
    auto *closeRow = new QHBoxLayout;
    closeRow->setSpacing(0);
    closeRow->setContentsMargins(0, 0, 13, 0);
    closeRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnClose = new QPushButton(m_dialog);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    m_btnClose->setCursor(Qt::PointingHandCursor);
    m_btnClose->setFixedSize(25, 25);
    closeRow->addWidget(m_btnClose);
    closeColumn->addLayout(closeRow);
    closeColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    dlgLayout->addLayout(closeColumn);
    m_content = new QWidget(m_dialog);
    m_content->setObjectName(QStringLiteral("widgetDlgContent"));
    m_content->setAttribute(Qt::WA_StyledBackground);
    dlgLayout->addWidget(m_content, 1);

    // The close-button row lies over the top-right corner of the content.
    new ZWStackedLayout(m_dialog);
    // The content was created after the button and so is stacked above it; without this it would
    // cover the button where they overlap.
    m_btnClose->raise();
    // Rounded by a mask: a graphics effect here let the page behind paint
    // over the dialog's text on a real screen.
    new RoundedMask(m_content, 6);

    connect(m_btnClose, &QPushButton::clicked, this, &QWidget::close);

    // The filter sees only later resizes, so the parent's present size is taken here.
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
        setContentsMargins(parent->contentsMargins());
    }
    // An explicit hide keeps Qt from showing this child together with its parent; it appears only
    // when asked to.
    setVisible(false);
}

MaskDialog::~MaskDialog()
{
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
}

void MaskDialog::hideCloseButton() { m_btnClose->hide(); }

void MaskDialog::accept() { done(1); }

void MaskDialog::reject() { done(0); }

void MaskDialog::setResult(int r) { m_result = r; }

void MaskDialog::done(int r)
{
    setResult(r);
    hide();
    // Must be set before close(): otherwise closeEvent() would call reject() and turn a result of
    // 1 into 0.
    m_closedByDone = true;
    // The loop of a modal run ends after the signals, also when a receiver
    // deletes the dialog (a dialog closed on delete, deleted by an event
    // loop a receiver runs).
    QEventLoop *loop = m_loop;
    // Cleared before the signals, so a receiver may call exec() again without meeting the
    // recursion check.
    m_loop = nullptr;
    QPointer<MaskDialog> self(this);
    close();
    if (self)
        emit finished(r);
    // Only 1 and 0 have a signal of their own. done(1024) emits finished(1024) and nothing else.
    if (self && r == 1)
        emit accepted();
    else if (self && r == 0)
        emit rejected();
    if (loop)
        loop->exit(0);
}

int MaskDialog::exec()
{
    // A second call during a modal run returns -1 and leaves the running loop and its result
    // alone.
    if (m_loop) {
        qWarning("QDialog::exec: Recursive call detected");
        return -1;
    }
    // A dialog shown again must still end when it is closed.
    m_closedByDone = false;
    setResult(0);
    show();
    raise();
    QEventLoop loop;
    m_loop = &loop;
    loop.exec(QEventLoop::AllEvents);
    // If something other than done() ended the loop, such as the application quitting, the member
    // still points at this local object and must not outlive it.
    if (m_loop == &loop)
        m_loop = nullptr;
    return m_result;
}

// Returns at once and starts no loop; the caller learns the result from the signals.
void MaskDialog::execAsyn()
{
    m_closedByDone = false;
    setResult(0);
    show();
    raise();
}

bool MaskDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        const QSize size = static_cast<QResizeEvent *>(event)->size();
        setGeometry(0, 0, size.width(), size.height());
    }
    // The event is not consumed, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void MaskDialog::closeEvent(QCloseEvent *event)
{
    // Reached with the flag unset when close() comes from the close button or other code; such a
    // close counts as a rejection with result 0.
    if (!m_closedByDone)
        reject();
    QWidget::closeEvent(event);
}
