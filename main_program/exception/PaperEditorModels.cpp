/*
 * Filters, orders and labels the item models for choosing a paper, a page and a student, and
 * shapes the two tables of a student search field. The paper and surface proxies read fixed column
 * numbers from their source model and refilter when their setters run. The student proxy feeds
 * both the drop-down and the completer popup that setupStudentSearchField builds;
 * setStudentFieldArrangement can then swap the third visible column in both. Of the event filters,
 * one holds back unfinished input and the other sizes the popup.
 */
#include "PaperEditorModels.h"

#include "SmallWidgets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QTableView>

namespace {

constexpr int kCommittedStatus = 0x100000;
// Any one of the bits 12, 13, 15, 16, 17 and 19 is enough: a status of 0x1000 matches, 0x4000 does
// not. Bit 20, the committed flag, is not among them.
constexpr int kExceptionStatus = 0xbb000;

const char *const kPopupStyle =
    "QTableView#popupView{margin:4px;background:white;border-radius:4px;padding-top:4px;padding-bottom:4px;"
    "outline:none;font-family:\"微软雅黑\";font-size:12px;color:#495060;border:none;}"
    "QTableView#popupView::item{background:white;height:30px;padding-left:2px;padding-right:2px;}"
    "QTableView#popupView::item:hover,QTableView#popupView::item:selected{background:#2AD48D;color:white;}";

QTableView *makeStudentTable()
{
    auto *table = new QTableView;
    table->setObjectName(QStringLiteral("popupView"));
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(30);
    table->verticalHeader()->setMinimumSectionSize(30);
    table->horizontalHeader()->hide();
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setShowGrid(false);
    table->setStyleSheet(QString::fromUtf8(kPopupStyle));
    return table;
}

void layStudentColumns(QTableView *table, int columns)
{
    // The calls below address sections by number, so the table must already have its model, with
    // at least 20 columns.
    for (int c = 0; c < columns; ++c)
        table->setColumnHidden(c, c != 0 && c != 11 && c != 12);
    QHeaderView *header = table->horizontalHeader();
    // visual order 0, 12, 11
    header->moveSection(header->visualIndex(12), 1);
    header->moveSection(header->visualIndex(11), 2);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(11, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(12, QHeaderView::Fixed);
    header->resizeSection(12, 60);
    // Column 19 is hidden at this point, but gets its width now because setStudentFieldArrangement
    // may show it in place of column 11.
    header->setSectionResizeMode(19, QHeaderView::Fixed);
    header->resizeSection(19, 60);
}

} // namespace

BatchSameExamineeIdPaperModel::BatchSameExamineeIdPaperModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // This turns sorting on; lessThan ignores the column given here and compares columns 9 and 0
    // itself.
    sort(0, Qt::AscendingOrder);
}

void BatchSameExamineeIdPaperModel::setFilter(const QString &examineeId, int batchId, bool exceptionOnly)
{
    m_examineeId = examineeId;
    m_batchId = batchId;
    m_exceptionOnly = exceptionOnly;
    invalidateFilter();
}

int BatchSameExamineeIdPaperModel::columnCount(const QModelIndex &) const
{
    // data() reads column 9 through this proxy, so the count must stay above 9, or the committed
    // suffix disappears.
    return 11;
}

bool BatchSameExamineeIdPaperModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *src = sourceModel();
    const int status = src->index(sourceRow, 9, sourceParent).data().toInt();
    const QString examinee = src->index(sourceRow, 4, sourceParent).data().toString();
    // A committed paper of the examinee passes from whichever batch, even under exceptionOnly.
    // With batch 3 set, a paper of batch 5 is kept if committed and dropped otherwise. A batch id
    // below 1 switches the batch test off.
    if ((status & kCommittedStatus) && examinee == m_examineeId)
        return true;
    if (!m_exceptionOnly || (status & kExceptionStatus)) {
        const int batch = src->index(sourceRow, 1, sourceParent).data().toInt();
        return (m_batchId < 1 || batch == m_batchId) && examinee == m_examineeId;
    }
    return false;
}

bool BatchSameExamineeIdPaperModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QAbstractItemModel *src = sourceModel();
    const bool lc = src->index(left.row(), 9, left.parent()).data().toInt() & kCommittedStatus;
    const bool rc = src->index(right.row(), 9, right.parent()).data().toInt() & kCommittedStatus;
    // Committed papers come first whatever their number: a committed 9 sorts before an uncommitted
    // 2.
    if (lc != rc)
        return lc;
    return src->index(left.row(), 0, left.parent()).data().toInt()
         < src->index(right.row(), 0, right.parent()).data().toInt();
}

QVariant BatchSameExamineeIdPaperModel::data(const QModelIndex &index, int role) const
{
    if (index.isValid() && index.column() == 5) {
        if (role == Qt::DisplayRole) {
            // The number is the row after filtering and sorting, plus one, so it does not depend
            // on the source row.
            QString text = QStringLiteral("第%1个").arg(index.row() + 1);
            if (this->index(index.row(), 9).data().toInt() & kCommittedStatus)
                text += QStringLiteral("（已提交）");
            return text;
        }
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignHCenter | Qt::AlignVCenter);
    }
    return QSortFilterProxyModel::data(index, role);
}

PaperSurfaceModel::PaperSurfaceModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

void PaperSurfaceModel::setPaperId(int paperId)
{
    m_paperId = paperId;
    invalidateFilter();
}

bool PaperSurfaceModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    return sourceModel()->index(sourceRow, 1, sourceParent).data().toInt() == m_paperId;
}

ExStudentModel::ExStudentModel(QObject *parent)
    : QIdentityProxyModel(parent)
{
}

void ExStudentModel::setStudentIdType(int type)
{
    m_studentIdType = type;
    // Only the title of section 0 depends on the type.
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

int ExStudentModel::columnCount(const QModelIndex &) const
{
    // Fixed whatever the source holds, so that sections 11, 12 and 19 exist for the tables that
    // lay out columns by number.
    return 23;
}

QVariant ExStudentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0:
            return m_studentIdType == 1 ? QStringLiteral("考号")
                 : m_studentIdType == 2 ? QStringLiteral("学号")
                                        : QStringLiteral("NORVEL号");
        case 12: return QStringLiteral("考生姓名");
        case 11: return QStringLiteral("班级名称");
        case 19: return QStringLiteral("考场");
        default: break;
        }
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

bool PreEditFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::InputMethod) {
        auto *im = static_cast<QInputMethodEvent *>(event);
        if (!im->preeditString().isEmpty())
            return true;
        // Composition attributes without committed text are held back as well; an event with
        // committed text and no preedit string goes through to the field.
        if (!im->attributes().isEmpty() && im->commitString().isEmpty())
            return true;
    }
    return QObject::eventFilter(watched, event);
}

void ZWFilter::applyHeight(QWidget *view)
{
    auto *itemView = static_cast<QAbstractItemView *>(view);
    const int rows = itemView->model() ? itemView->model()->rowCount() : 0;
    // No match still gives n = 2, and 25 matches give 10. As the bottom of a QRect is inclusive,
    // the heights are then 76 and 316 pixels.
    const int n = std::max(2, std::min(10, rows));
    m_geometry.setBottom(m_geometry.top() + 30 * n + 15);
    // setGeometry sends Move and Resize back into eventFilter, which calls this again; the
    // comparison ends that loop.
    if (view->geometry() != m_geometry)
        view->setGeometry(m_geometry);
}

bool ZWFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto *view = qobject_cast<QAbstractItemView *>(watched);
    if (!view)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // The place chosen by the completer is read anew at each show. m_shown goes up before
        // applyHeight, so that later moves are held to this geometry.
        m_geometry = view->geometry();
        m_geometry.setLeft(m_geometry.left() - 4);
        m_geometry.setRight(m_geometry.right() + 4);
        m_shown = true;
        applyHeight(view);
        break;
    case QEvent::Hide:
        // While hidden, the popup can be placed freely; the next Show reads where it ended up.
        m_shown = false;
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // keep place and width whatever the completer does; only the height
        // follows the number of matches
        if (m_shown)
            applyHeight(view);
        break;
    default:
        break;
    }
    return false;
}

void setupStudentSearchField(QComboBox *combo, ExStudentModel *students, int column)
{
    // Two tables are needed, because the combo box and the completer each take ownership of the
    // view they are given.
    QTableView *dropDown = makeStudentTable();
    QTableView *completerView = makeStudentTable();

    auto *completer = new QCompleter;
    completer->setModel(students);
    completer->setCompletionColumn(column);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completerView->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    completerView->setFrameShape(QFrame::NoFrame);
    completerView->setAttribute(Qt::WA_TranslucentBackground);
    completer->setPopup(completerView);
    // The completer is the parent of both filters, so they go with it. ZWFilter, installed last,
    // sees each event first.
    completerView->installEventFilter(new ComboBoxViewContainerEventFilter(completer));
    completerView->installEventFilter(new ZWFilter(completer));
    // the completer has no parent: the field owns it
    QObject::connect(combo, &QObject::destroyed, completer, &QObject::deleteLater);

    combo->setModel(students);
    combo->setModelColumn(column);
    // The combo box must be editable by now: the completer belongs to its line edit, and without
    // one this call has no effect.
    combo->setCompleter(completer);
    combo->setView(dropDown);
    // Columns are laid last, since setView and setPopup give the tables their models and a header
    // has no sections before that.
    layStudentColumns(dropDown, students->columnCount());
    layStudentColumns(completerView, students->columnCount());
}

void setStudentFieldArrangement(QComboBox *combo, int arrangement)
{
    QList<QTableView *> tables;
    if (auto *t = qobject_cast<QTableView *>(combo->view()))
        tables << t;
    if (combo->completer())
        if (auto *t = qobject_cast<QTableView *>(combo->completer()->popup()))
            tables << t;
    for (QTableView *table : tables) {
        const int third = arrangement == 1 ? 19 : 11;
        const int other = arrangement == 1 ? 11 : 19;
        table->setColumnHidden(other, true);
        table->setColumnHidden(third, false);
        QHeaderView *header = table->horizontalHeader();
        // Position 2 comes right after columns 0 and 12. Arrangement 1 therefore shows 0, 12, 19;
        // switching back puts 11 there and pushes 19 one further.
        header->moveSection(header->visualIndex(third), 2);
    }
}
