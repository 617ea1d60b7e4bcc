/*
 * Builds a small rich-text hint in one of two wordings and, through popup, shows it as a window
 * that neither takes clicks nor activates itself. While it is shown it watches the events of the
 * whole application; the first mouse press, key press or loss of activation closes it, and the
 * event still goes on to its receiver. The wording is fixed when the tip is constructed.
 */
#include "TihaoPopupTip.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

TihaoPopupTip::TihaoPopupTip(QWidget *parent, int arrowSide, Picking picking)
    : PopupTip(parent, arrowSide), m_picking(picking)
{
    QWidget *content = contentWidget();
    // The style sheet below selects the content by its object name, so the name must not be empty;
    // a name already set is kept.
    if (content->objectName().isEmpty())
        content->setObjectName(QStringLiteral("TihaoPopupTip"));
    content->resize(205, 157);
    content->setStyleSheet(QStringLiteral("#%1{background:transparent;}"
                                          "#labelMsg{font-family:\"微软雅黑\";font-size:12px;color:#FF6C59;}")
                               .arg(content->objectName()));
    auto *column = new QVBoxLayout(content);
    column->setSpacing(0);
    column->setContentsMargins(10, 12, 10, 12);
    m_labelMsg = new QLabel(content);
    m_labelMsg->setObjectName(QStringLiteral("labelMsg"));
    m_labelMsg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_labelMsg->setTextFormat(Qt::RichText);
    // Each template takes its text through %1, so a coloured span is built first and then put into
    // a paragraph. A sentence too long for one line is split by hand: its second half goes into
    // the indented paragraph.
    const QString grey = QStringLiteral("<span style=\"color:#8091a3;\">%1</span>");
    const QString blue = QStringLiteral("<span style=\"color:#44c4ff;\">%1</span>");
    const QString paragraph = QStringLiteral("<p style=\"margin:0px;font-size:12px;\">%1</p>");
    const QString indented = QStringLiteral("<p style=\"margin:0px;margin-left:9px;font-size:12px;\">%1</p>");
    const QString heading =
        paragraph.arg(QStringLiteral("<span style=\"color:#13c17c;\">%1</span>").arg(tr("题号选择提示：")));
    const QString lines =
        picking == Groups
            ? paragraph.arg(grey.arg(tr("- 选做题按组选择，")) + blue.arg(tr("单击 ")) + grey.arg(tr("组内")))
                  + indented.arg(grey.arg(tr("任一题号，即选中整组；")))
                  + paragraph.arg(grey.arg(tr("- 再次 ")) + blue.arg(tr("单击 ")) + grey.arg(tr("已选中的")))
                  + indented.arg(grey.arg(tr("题号，即取消该组。")))
            : paragraph.arg(grey.arg(tr("- 选择连续题号时，请分别 ")) + blue.arg(tr("单击 ")) + grey.arg(tr("起")))
                  + indented.arg(grey.arg(tr("始题号和结束题号；")))
                  + paragraph.arg(grey.arg(tr("- 选择单一题号时，请 ")) + blue.arg(tr("双击 ")) + grey.arg(tr("对应题")))
                  + indented.arg(grey.arg(tr("号，即可选中。")));
    m_labelMsg->setText(QStringLiteral("<html><body style=\"font-size:12px;line-height:20px;\">") + heading + lines
                        + QStringLiteral("</body></html>"));
    column->addWidget(m_labelMsg);
}

TihaoPopupTip *TihaoPopupTip::popup(int x, int y, int direction, Picking picking)
{
    auto *tip = new TihaoPopupTip(nullptr, 0, picking);
    tip->setFillColor(QColor(255, 255, 255));
    tip->setBorderColor(QColor(217, 220, 225));
    // No pop-up of its own, which would take the next click to close
    // itself: a hint window that lets every click through.
    tip->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    tip->setAttribute(Qt::WA_ShowWithoutActivating);
    PopupTip::popupAt(tip, QPoint(x, y), direction);
    // The filter is installed after the tip is shown, on the application, because the press that
    // ends the hint usually goes to another widget.
    qApp->installEventFilter(tip);
    return tip;
}

bool TihaoPopupTip::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::ApplicationDeactivate:
        if (isVisible()) {
            // One press can pass an application filter more than once, for the window and then for
            // the widget, so the filter is removed before closing.
            qApp->removeEventFilter(this);
            close();
        }
        break;
    default:
        break;
    }
    return PopupTip::eventFilter(watched, event);
}
