/*
 * Shows a run of model items as a small dashed tag with a delete button. setIndexes stores the
 * items and builds the caption from their display texts, and a click on the button goes on to
 * CancelSelect; the tag removes nothing by itself.
 */
#include "TihaoLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QToolButton>

TihaoLabel::TihaoLabel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TihaoLabel"));
    resize(94, 24);
    setMinimumHeight(24);
    setMaximumHeight(24);
    // The rules select by object name, so the names set here and on the two children have to match
    // them.
    setStyleSheet(QStringLiteral(
        "#TihaoLabel{border:1px dashed rgb(40,212,137);border-radius:4px;}"
        "#labelText{font-family:\"微软雅黑\";font-size:14px;color:#28D489;}"
        "#btnDelete{border:none;background:transparent;}"));
    auto *row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(12, 0, 0, 0);
    m_labelText = new QLabel(this);
    m_labelText->setObjectName(QStringLiteral("labelText"));
    m_labelText->setAlignment(Qt::AlignCenter);
    row->addWidget(m_labelText);
    m_btnDelete = new QToolButton(this);
    m_btnDelete->setObjectName(QStringLiteral("btnDelete"));
    m_btnDelete->setMinimumSize(33, 22);
    m_btnDelete->setCursor(Qt::PointingHandCursor);
    m_btnDelete->setIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/delete-tihao.png")));
    m_btnDelete->setIconSize(QSize(9, 9));
    row->addWidget(m_btnDelete);
    connect(m_btnDelete, &QToolButton::clicked, this, &TihaoLabel::CancelSelect);
}

void TihaoLabel::setIndexes(const QVector<QPersistentModelIndex> &indexes)
{
    // Persistent indexes follow their items when rows move, but the caption is built only here and
    // doesn't follow later text changes.
    m_indexes = indexes;
    QStringList run;
    for (const QPersistentModelIndex &index : indexes)
        run << index.data(Qt::DisplayRole).toString();
    m_labelText->setText(runText(run));
}

// Names only the ends: "3", "4", "5" become "3-5", a single "3" stays "3", and an empty run gives
// an empty text. Order and gaps aren't checked, so the caller has to pass a sorted, unbroken run.
QString TihaoLabel::runText(const QStringList &run)
{
    if (run.isEmpty())
        return QString();
    if (run.size() == 1)
        return run.first();
    return QStringLiteral("%1-%2").arg(run.first(), run.last());
}

QString TihaoLabel::text() const { return m_labelText->text(); }

// A plain QWidget subclass doesn't draw its style sheet's border by itself; without this call the
// dashed frame would be missing.
void TihaoLabel::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
