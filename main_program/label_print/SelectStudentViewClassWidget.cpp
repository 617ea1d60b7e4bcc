/*
 * Draws one class as a fixed-size tile and turns clicks on it into signals that carry the class
 * id. Values come in through the setters; the name, student number and count setters store theirs
 * and then run updateView, which rebuilds the count text, the name and the check state from the
 * stored fields, so the setters may be called in any order. Nothing here changes a count on a
 * click: the receiver of the signal has to answer with setSelectedCount, and until then the box
 * shows the state the click gave it.
 */
#include "SelectStudentViewClassWidget.h"

#include "BarcodeLabel.h"
#include "SmallWidgets.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// The box's share of the fixed tile: the tile less the class button; the
// name starts after the box's indicator and leaves a little room at the end.
constexpr int kButtonWidth = 32;
// Keeps the name clear of the indicator, which the style sheet starts 8 px in and makes 20 px
// wide, so it ends at about 28.
constexpr int kNameIndent = 33;
constexpr int kNameEndRoom = 4;

} // namespace

SelectStudentViewClassWidget::SelectStudentViewClassWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SelectStudentViewClassWidget"));
    setFixedSize(kWidth, kHeight);
    // A plain QWidget subclass paints its style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#SelectStudentViewClassWidget{background:#FFFFFF;}"
        "#checkBox{min-height:30px;max-height:30px;font-size:12px;font-family:\"微软雅黑\";color:#2B3440;"
        "border:1px solid #E3EEF3;border-right:none;border-top-left-radius:5px;border-bottom-left-radius:5px;"
        "background:#FFFFFF;}"
        "#checkBox::indicator{left:8px;width:20px;height:14px;}"
        "#checkBox::indicator:unchecked{image:url(:/Korvane/Resources/imgs/weixuanzhong.png);}"
        "#checkBox::indicator:checked{image:url(:/Korvane/Resources/imgs/xuanzhong.png);}"
        "#checkBox::indicator:indeterminate{image:url(:/Korvane/Resources/imgs/bufenxuanzhong.png);}"
        "#labelClassName{font-size:14px;font-family:\"微软雅黑\";color:#2B3440;}"
        "#labelSelectedNum{font-size:12px;font-family:\"微软雅黑\";color:#43495A;}"
        "#pushButtonSelectStudent{min-width:32px;max-width:32px;min-height:30px;max-height:30px;"
        "border:1px solid #E3EEF3;border-top-right-radius:5px;border-bottom-right-radius:5px;background:#FFFFFF;"
        "image:url(:/Korvane/Resources/imgs/select_student-f.png);}"
        "#pushButtonSelectStudent:hover{border-color:#28D489;image:url(:/Korvane/Resources/imgs/select_student-h.png);}"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_checkBox = new QCheckBoxClickAnywhere(this);
    m_checkBox->setObjectName(QStringLiteral("checkBox"));
    m_checkBox->setTristate(true);
    row->addWidget(m_checkBox, 1);
    m_pushButtonSelectStudent = new QPushButton(this);
    m_pushButtonSelectStudent->setObjectName(QStringLiteral("pushButtonSelectStudent"));
    m_pushButtonSelectStudent->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_pushButtonSelectStudent);

    // This layout belongs to the check box, which has no text of its own; the labels inside it
    // serve as its caption and can be styled separately.
    auto *inner = new QHBoxLayout(m_checkBox);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addSpacing(kNameIndent);
    m_labelClassName = new QLabel(QStringLiteral("高三99班"), m_checkBox);
    m_labelClassName->setObjectName(QStringLiteral("labelClassName"));
    inner->addWidget(m_labelClassName);
    m_labelSelectedNum = new QLabel(QStringLiteral("(100人)"), m_checkBox);
    m_labelSelectedNum->setObjectName(QStringLiteral("labelSelectedNum"));
    inner->addWidget(m_labelSelectedNum);
    inner->addStretch(1);
    // The labels sit on the check box: a click on them is a click on the box.
    m_labelClassName->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_labelSelectedNum->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Uses clicked, which setCheckState does not emit, so updateView can set the box without
    // sending a request. Qt has already advanced the state here: from unchecked or partly checked
    // it is now not unchecked and asks to select, from checked it is unchecked and asks to clear.
    connect(m_checkBox, &QCheckBox::clicked, this, [this] {
        if (m_checkBox->checkState() == Qt::Unchecked)
            emit unselectClass(m_classId);
        else
            emit selectClass(m_classId);
    });
    connect(m_pushButtonSelectStudent, &QPushButton::clicked, this, [this] { emit selectStudent(m_classId); });
}

void SelectStudentViewClassWidget::setStudentNum(int studentNum)
{
    m_studentNum = studentNum;
    updateView();
}

// The id is not displayed, only sent with the signals, so no refresh is needed.
void SelectStudentViewClassWidget::setClassId(const QString &classId) { m_classId = classId; }

void SelectStudentViewClassWidget::setClassName(const QString &className)
{
    m_className = className;
    updateView();
}

void SelectStudentViewClassWidget::setSelectedCount(int selectedCount)
{
    m_selectedCount = selectedCount;
    updateView();
}

void SelectStudentViewClassWidget::updateView()
{
    m_labelSelectedNum->setText(m_selectedCount >= 1 ? QStringLiteral("(%1人)").arg(m_selectedCount) : QString());
    // The name takes what the count leaves of the box; a longer name ends in
    // an ellipsis and is shown whole in the tip.
    m_labelClassName->ensurePolished();
    // Polishing applies the style sheet fonts now; a tile not yet shown would otherwise be
    // measured with the default font.
    m_labelSelectedNum->ensurePolished();
    const int countWidth =
        m_labelSelectedNum->text().isEmpty() ? 0 : m_labelSelectedNum->fontMetrics().horizontalAdvance(m_labelSelectedNum->text());
    // With no count the name gets 180 - 32 - 33 - 4 = 111 px; a count 40 px wide leaves it 71.
    const int nameRoom = qMax(0, width() - kButtonWidth - kNameIndent - countWidth - kNameEndRoom);
    const QString shown = elideKeepingNumber(QFontMetricsF(m_labelClassName->fontMetrics()), m_className, nameRoom);
    m_labelClassName->setText(shown);
    m_labelClassName->setMaximumWidth(nameRoom);
    const QString tip = shown == m_className ? QString() : m_className;
    setToolTip(tip);
    m_checkBox->setToolTip(tip);
    // The order matters: with no students and none selected the box is unchecked, not checked. Of
    // 10 students, 3 selected gives partly checked, and 10 or even 12 gives checked.
    if (m_selectedCount < 1)
        m_checkBox->setCheckState(Qt::Unchecked);
    else if (m_selectedCount < m_studentNum)
        m_checkBox->setCheckState(Qt::PartiallyChecked);
    else
        m_checkBox->setCheckState(Qt::Checked);
}
