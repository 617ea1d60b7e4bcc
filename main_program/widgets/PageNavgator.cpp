/*
 * Keeps the current page and the page count and redraws a bar of page buttons from them. A click
 * or Return in the page box ends in goTo, which stores the page, redraws and emits loadPage with
 * the owner's params. The owner answers through setTotalCount, which recomputes the page count and
 * redraws without emitting, so an answer cannot set off another load.
 */
#include "PageNavgator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

namespace {

const char *const kStyle =
    "QPushButton{border:1px solid #DDDEE1;border-radius:4px;width:32px;height:32px;"
    "font-family:\"微软雅黑\";font-size:14px;color:#485465;}"
    "QPushButton:checked{border:1px solid #28D489;background:#28D489;color:#FFFFFF;}"
    "QLabel,QLineEdit{font-family:\"微软雅黑\";font-size:12px;color:#495060;}"
    "QLineEdit{width:50px;height:32px;background:#FFFFFF;border:1px solid #DDDEE1;border-radius:3px;}";

} // namespace

PageNavgator::PageNavgator(QWidget *parent)
    : QWidget(parent)
{
    // Queued connections can carry the map argument of loadPage only when its type is registered
    // under this name.
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
    // The form has to exist first, because refresh dereferences the widgets created here. It also
    // replaces the sample texts they start with.
    buildForm();
    refresh();
}

void PageNavgator::buildForm()
{
    setObjectName(QStringLiteral("PageNavgator"));
    resize(1195, 114);
    setStyleSheet(QString::fromUtf8(kStyle));

    auto *row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);
    // Each call appends to the row, so the order of the calls below is the order on screen.
    auto button = [this, row](const QString &name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        row->addWidget(b);
        return b;
    };

    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_total = new QLabel(QStringLiteral("共100页"), this);
    m_total->setObjectName(QStringLiteral("labelTotal"));
    row->addWidget(m_total);
    m_prev = button(QStringLiteral("btnPrev"), QStringLiteral("<"));
    m_first = button(QStringLiteral("btnFirst"), QStringLiteral("1"));
    m_leftGap = button(QStringLiteral("btnLeftGap"), QStringLiteral("..."));
    // Counts down so that the farthest neighbour stands leftmost: on page 8 the buttons read 3, 4,
    // 5, 6, 7.
    for (int i = 5; i >= 1; --i)
        m_left[i - 1] = button(QStringLiteral("btnLeft%1").arg(i), QString::number(i));
    m_current = button(QStringLiteral("btnCurrent"), QStringLiteral("0"));
    m_current->setCheckable(true);
    for (int i = 1; i <= 5; ++i)
        m_right[i - 1] = button(QStringLiteral("btnRight%1").arg(i), QString::number(i));
    m_rightGap = button(QStringLiteral("btnRightGap"), QStringLiteral("..."));
    m_last = button(QStringLiteral("btnLast"), QStringLiteral("223"));
    m_next = button(QStringLiteral("btnNext"), QStringLiteral(">"));
    auto *jumpLabel = new QLabel(QStringLiteral("跳转到"), this);
    row->addWidget(jumpLabel);
    m_pageBox = new QLineEdit(this);
    m_pageBox->setObjectName(QStringLiteral("editPage"));
    m_pageBox->setFixedWidth(50);
    row->addWidget(m_pageBox);
    row->addWidget(new QLabel(QStringLiteral("页"), this));
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // The gap marks and the current page are left out of this list, so pressing them loads
    // nothing.
    QList<QPushButton *> pageButtons = {m_prev, m_first, m_last, m_next};
    for (QPushButton *b : m_left)
        pageButtons.append(b);
    for (QPushButton *b : m_right)
        pageButtons.append(b);
    for (QPushButton *b : pageButtons)
        connect(b, &QPushButton::clicked, this, [this, b] { onPageButtonClicked(b); });
    connect(m_pageBox, &QLineEdit::returnPressed, this, &PageNavgator::onPageBoxReturn);
}

void PageNavgator::setCurrentPage(int page)
{
    page = qMax(page, 1);
    if (page == m_currentPage)
        return;
    m_currentPage = page;
    // With 5 pages known, moving to page 7 makes the count 7; the record total is dropped because
    // it no longer fits that count.
    if (m_currentPage > m_pageCount) {
        m_pageCount = m_currentPage;
        m_totalCount = 0;
    }
    refresh();
}

void PageNavgator::setTotalCount(int count)
{
    count = qMax(count, 0);
    if (count == m_totalCount)
        return;
    m_totalCount = count;
    // Rounds up to whole pages: 40 records give 39 / 20 + 1 = 2, and 41 give 3. For 0 records, -1
    // / 20 truncates to 0, so one page remains.
    m_pageCount = qMax((count - 1) / m_pageSize + 1, 1);
    if (m_currentPage > m_pageCount)
        m_currentPage = 1;
    refresh();
}

void PageNavgator::reload()
{
    emit loadPage(m_currentPage, m_pageSize, params);
}

void PageNavgator::onPageButtonClicked(QPushButton *button)
{
    bool ok = false;
    // A numbered button carries its target in its text, so first, last and neighbours need no case
    // of their own; "<" and ">" fail to parse and are told apart by pointer.
    const int number = button->text().toInt(&ok, 10);
    if (ok)
        goTo(number);
    else if (button == m_prev)
        goTo(m_currentPage - 1);
    else if (button == m_next)
        goTo(m_currentPage + 1);
}

void PageNavgator::onPageBoxReturn()
{
    bool ok = false;
    const int number = m_pageBox->text().trimmed().toInt(&ok, 10);
    if (ok)
        goTo(number);
}

void PageNavgator::goTo(int page)
{
    setCurrentPage(page);
    // setCurrentPage returns early when the page is unchanged, so this call restores the box then:
    // typing 0 on page 1 shows 1 again.
    refresh();
    reload();
}

void PageNavgator::refresh()
{
    m_current->setChecked(true);
    m_current->setEnabled(false);
    m_current->setText(QString::number(m_currentPage));
    m_total->setText(QStringLiteral("共%1页").arg(m_pageCount));
    m_pageBox->setText(QString::number(m_currentPage));
    m_prev->setEnabled(m_currentPage > 1);
    m_next->setEnabled(m_currentPage < m_pageCount);
    m_first->setText(QStringLiteral("1"));
    m_last->setText(QString::number(m_pageCount));
    for (int i = 1; i <= 5; ++i) {
        const int left = m_currentPage - i;
        m_left[i - 1]->setVisible(left >= 1);
        m_left[i - 1]->setText(left >= 1 ? QString::number(left) : QString());
        const int right = m_currentPage + i;
        m_right[i - 1]->setVisible(right <= m_pageCount);
        m_right[i - 1]->setText(right <= m_pageCount ? QString::number(right) : QString());
    }
    // The neighbours cover five pages each way, and the ends appear only beyond them. On page 7
    // they begin at 2, so button 1 shows without a gap; on page 8 they begin at 3, so page 2 is
    // skipped and the gap shows.
    m_first->setVisible(m_currentPage - 5 > 1);
    m_last->setVisible(m_currentPage + 5 < m_pageCount);
    m_leftGap->setVisible(m_currentPage - 5 > 2);
    m_rightGap->setVisible(m_currentPage + 5 < m_pageCount - 1);
}
