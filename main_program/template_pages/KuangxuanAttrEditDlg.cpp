/*
 * Live editor for a region's frame: each turn of a box goes through trySave() into the region's
 * cells, and the dialog keeps a log of what it changed so that the changes can be taken back. The
 * model stores position and size while the boxes show four inclusive edges, so showFrame() and
 * saveToModel() convert in opposite directions. Changes made elsewhere come in through the model's
 * dataChanged signal; the saving and loading flags keep the dialog from answering its own writes.
 * The ranges of the edge boxes, not check(), keep the frame valid.
 */
#include "KuangxuanAttrEditDlg.h"

#include "SchemaModel.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using M = SchemaModel;

// Upper limit of every box, and the edge limit when the page gives no size of its own.
constexpr int kLargest = 9999;

// The same value of the same type: what the model's items take for no change.
bool sameCell(const QVariant &a, const QVariant &b) { return a.userType() == b.userType() && a == b; }

QFrame *thinLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("border:none;background:#E0E7EE;"));
    return line;
}

} // namespace

KuangxuanAttrEditDlg::KuangxuanAttrEditDlg(QWidget *parent) : AttrEditDlgBase(parent)
{
    QWidget *form = contentWidget();
    form->setMinimumWidth(360);
    form->setStyleSheet(formStyleSheet() + QStringLiteral("#labelSection{color:#92A0AF;}"));
    auto *column = new QVBoxLayout(form);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto *fields = new QVBoxLayout;
    fields->setContentsMargins(20, 10, 20, 10);
    fields->setSpacing(8);
    auto spin = [form](const char *name) {
        auto *box = new QSpinBox(form);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(0, kLargest);
        box->setSingleStep(1);
        box->setMinimumWidth(90);
        return box;
    };
    auto label = [form](const QString &text) {
        auto *l = new QLabel(text, form);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto section = [&](const QString &title) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(thinLine(form), 1);
        auto *l = new QLabel(title, form);
        l->setObjectName(QStringLiteral("labelSection"));
        row->addWidget(l);
        row->addWidget(thinLine(form), 1);
        fields->addLayout(row);
    };

    section(tr("外框-框选区"));
    m_shang = spin("spinBoxShang");
    m_xia = spin("spinBoxXia");
    m_zuo = spin("spinBoxZuo");
    m_you = spin("spinBoxYou");
    auto *outer = new QGridLayout;
    outer->setHorizontalSpacing(10);
    outer->setVerticalSpacing(8);
    outer->addWidget(label(tr("上")), 0, 0);
    outer->addWidget(m_shang, 0, 1);
    outer->addWidget(label(tr("下")), 0, 2);
    outer->addWidget(m_xia, 0, 3);
    outer->addWidget(label(tr("左")), 1, 0);
    outer->addWidget(m_zuo, 1, 1);
    outer->addWidget(label(tr("右")), 1, 2);
    outer->addWidget(m_you, 1, 3);
    fields->addLayout(outer);

    section(tr("内框-识别区"));
    m_kuan = spin("spinBoxKuan");
    m_gao = spin("spinBoxGao");
    auto *inner = new QGridLayout;
    inner->setHorizontalSpacing(10);
    inner->addWidget(label(tr("宽")), 0, 0);
    inner->addWidget(m_kuan, 0, 1);
    inner->addWidget(label(tr("高")), 0, 2);
    inner->addWidget(m_gao, 0, 3);
    fields->addLayout(inner);
    fields->addStretch(1);
    column->addLayout(fields, 1);
    addButtonBar(column, &m_btnCancel, &m_btnSave);

    resizeFrame(360, 310);
    setTitle(tr("框选微调"));
    centerFrame();
    connect(m_btnSave, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    // The boxes are connected after they are all built. An edge first moves the limits of its
    // opposite edge, then the frame is saved; the two option-size boxes bound nothing and go
    // straight to the save.
    for (QSpinBox *box : {m_shang, m_xia, m_zuo, m_you, m_kuan, m_gao}) {
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, [this, box] {
            if (box == m_shang || box == m_xia || box == m_zuo || box == m_you)
                keepEdgesInOrder();
            trySave();
        });
    }
}

KuangxuanAttrEditDlg::~KuangxuanAttrEditDlg() = default;

void KuangxuanAttrEditDlg::hook() {}

// Each edge is limited by the current value of the opposite one. With top 20, bottom 80 and a last
// page row of 999, top may run from 0 to 80 and bottom from 20 to 999. Equal edges are allowed and
// mean a frame one pixel high or wide.
void KuangxuanAttrEditDlg::keepEdgesInOrder()
{
    // Moving a bound never moves a value that lies within it, so no box
    // changes here because of another one.
    const QSignalBlocker a(m_shang), b(m_xia), c(m_zuo), d(m_you);
    m_shang->setRange(0, std::min(m_xia->value(), m_pageBottom));
    m_xia->setRange(m_shang->value(), m_pageBottom);
    m_zuo->setRange(0, std::min(m_you->value(), m_pageRight));
    m_you->setRange(m_zuo->value(), m_pageRight);
}

void KuangxuanAttrEditDlg::setObject(SchemaModel *model, const QModelIndex &index)
{
    // The old connection goes first, so that a second call neither follows the previous model nor
    // reacts twice to the same one. The new one is made after the base class has taken over the
    // region.
    QObject::disconnect(m_followFrame);
    AttrEditDlgBase::setObject(model, index);
    if (model)
        m_followFrame = connect(model, &QAbstractItemModel::dataChanged, this,
                                &KuangxuanAttrEditDlg::onModelDataChanged);
}

void KuangxuanAttrEditDlg::onModelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    // The dialog is not modal: the region's attribute panel and the mouse
    // may change the frame while it is open. The boxes show the frame as it
    // is, so that the next turn of a box does not write an older one back.
    const QModelIndex region = objectIndex();
    // Skipped are the dialog's own writes, changes that arrive while it loads, and changes under
    // another parent or in rows that do not include this region.
    if (saving() || loading() || !region.isValid() || topLeft.parent() != region.parent()
        || region.row() < topLeft.row() || region.row() > bottomRight.row())
        return;
    for (int column : {M::ObjectX, M::ObjectY, M::ObjectWidth, M::ObjectHeight, M::ObjectOptionWidth,
                       M::ObjectOptionHeight}) {
        // One frame column inside the changed range is enough. showFrame() reads all six cells
        // anyway, so the loop ends after the first hit.
        if (column >= topLeft.column() && column <= bottomRight.column()) {
            // The two option-size boxes are set without blocked signals, so their valueChanged
            // handler runs during showFrame(); the flag marks those calls as loading.
            setLoading(true);
            showFrame();
            setLoading(false);
            return;
        }
    }
}

void KuangxuanAttrEditDlg::loadFromModel()
{
    const QModelIndex region = objectIndex();
    if (!model() || !region.isValid())
        return;
    // The log belongs to the region loaded before; kept, its old values could be put into the
    // cells of the new one.
    m_written.clear();
    showFrame();
}

void KuangxuanAttrEditDlg::showFrame()
{
    const QModelIndex region = objectIndex();
    if (!model() || !region.isValid())
        return;

    // The page the region lies on bounds its edges.
    m_pageRight = kLargest;
    m_pageBottom = kLargest;
    // The region's row hangs under an item in the page's row, so the page size is read from the
    // siblings of the region's parent.
    const QModelIndex elements = region.parent();
    const QModelIndex page = elements.sibling(elements.row(), M::SurfaceWidth);
    const int pageWidth = page.data(Qt::EditRole).toInt();
    const int pageHeight = elements.sibling(elements.row(), M::SurfaceHeight).data(Qt::EditRole).toInt();
    // A size of 0 leaves the limit at the maximum. Otherwise the last pixel is size minus one: a
    // page 1600 wide ends at column 1599.
    if (pageWidth > 0)
        m_pageRight = std::min(pageWidth - 1, kLargest);
    if (pageHeight > 0)
        m_pageBottom = std::min(pageHeight - 1, kLargest);

    // Edges out of order (an empty or negative size) open as a frame one
    // pixel wide or high at the left or top edge.
    const int x = regionCell(M::ObjectX).toInt();
    const int y = regionCell(M::ObjectY).toInt();
    // Top and left are clamped first because they are the lower bounds for the other two edges.
    // With y 100 and height 50 the bottom is 149; with height 0 it would be 99 and is raised to
    // 100.
    const int top = std::clamp(y, 0, m_pageBottom);
    const int left = std::clamp(x, 0, m_pageRight);
    const int bottom = std::clamp(y + regionCell(M::ObjectHeight).toInt() - 1, top, m_pageBottom);
    const int right = std::clamp(x + regionCell(M::ObjectWidth).toInt() - 1, left, m_pageRight);
    {
        const QSignalBlocker a(m_shang), b(m_xia), c(m_zuo), d(m_you);
        // The ranges are opened to the whole page before any value is set. Limits left from the
        // last frame would cut the new values: with an old bottom of 80, a new top of 200 would
        // end up as 80.
        for (QSpinBox *box : {m_shang, m_xia})
            box->setRange(0, m_pageBottom);
        for (QSpinBox *box : {m_zuo, m_you})
            box->setRange(0, m_pageRight);
        m_shang->setValue(top);
        m_xia->setValue(bottom);
        m_zuo->setValue(left);
        m_you->setValue(right);
    }
    // Narrows the ranges again, now around the new edges.
    keepEdgesInOrder();
    m_kuan->setValue(regionCell(M::ObjectOptionWidth).toInt());
    m_gao->setValue(regionCell(M::ObjectOptionHeight).toInt());
}

// Nothing to refuse: the ranges of the boxes already exclude edges out of order or off the page.
int KuangxuanAttrEditDlg::check(QString &) { return 0; }

void KuangxuanAttrEditDlg::saveToModel()
{
    // All four edges are read before the first write. They are inclusive, hence the plus one: left
    // 10 and right 19 make a width of 10.
    const int left = m_zuo->value();
    const int top = m_shang->value();
    const int width = m_you->value() - left + 1;
    const int height = m_xia->value() - top + 1;
    writeCell(M::ObjectX, left);
    writeCell(M::ObjectY, top);
    writeCell(M::ObjectWidth, width);
    writeCell(M::ObjectHeight, height);
    writeCell(M::ObjectOptionWidth, m_kuan->value());
    writeCell(M::ObjectOptionHeight, m_gao->value());
}

// Writes one cell and updates its entry in the log. An equal value or a refused write leaves the
// log untouched, so the log holds only changes that took place.
void KuangxuanAttrEditDlg::writeCell(int column, const QVariant &value)
{
    const QVariant now = regionCell(column);
    if (sameCell(now, value) || !setRegionCell(column, value))
        return;
    auto noted =
        std::find_if(m_written.begin(), m_written.end(), [column](const Written &w) { return w.column == column; });
    // The first change of a column records the value found before it; later ones normally move
    // only `last`, so a cancel returns to the start and not to the previous step.
    if (noted == m_written.end()) {
        m_written.append({column, now, value});
        return;
    }
    // A cell changed elsewhere since the dialog's last write is back in the
    // dialog's hands from the value it found now.
    if (!sameCell(now, noted->last))
        noted->before = now;
    // Example: x is 10 and the dialog writes 12, noting before 10 and last 12. The mouse then sets
    // 30 and the dialog writes 31: as 30 is not 12, before becomes 30, and a cancel restores 30.
    noted->last = value;
}

void KuangxuanAttrEditDlg::revertModel()
{
    // Only what still holds the dialog's own last write goes back; a value
    // someone else wrote since stays theirs.
    for (const Written &w : qAsConst(m_written)) {
        if (sameCell(regionCell(w.column), w.last))
            setRegionCell(w.column, w.before);
    }
    // With the log empty, a second call changes nothing.
    m_written.clear();
}
