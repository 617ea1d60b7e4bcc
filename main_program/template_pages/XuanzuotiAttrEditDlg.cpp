/*
 * Lets the user choose the questions of a marks region in a dialog, with a grid to pick from and a
 * label view for the text of the choice. loadFromModel() fills both views from the region's row,
 * and check() and saveToModel() read the selection back from the grid. The reuse check and the box
 * count come from XuanzuotiAttr.
 */
#include "XuanzuotiAttrEditDlg.h"

#include "SchemaModel.h"
#include "TihaoLabelView.h"
#include "TihaoSelectView.h"
#include "XuanzuotiAttr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

using M = SchemaModel;

} // namespace

XuanzuotiAttrEditDlg::XuanzuotiAttrEditDlg(QWidget *parent) : AttrEditDlgBase(parent)
{
    QWidget *form = contentWidget();
    // The name is given to the form inside the dialog, and the background rule below selects it,
    // so the two must change together.
    form->setObjectName(QStringLiteral("XuanzuotiAttrEditDlg"));
    form->resize(420, 300);
    form->setMinimumWidth(420);
    form->setAttribute(Qt::WA_StyledBackground);
    form->setStyleSheet(formStyleSheet() + QStringLiteral("#XuanzuotiAttrEditDlg{background:#FFFFFF;}"));
    auto *column = new QVBoxLayout(form);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto *content = new QVBoxLayout;
    content->setSpacing(0);
    content->setContentsMargins(24, 20, 24, 0);
    auto *captionRow = new QWidget(form);
    captionRow->setMinimumHeight(32);
    auto *caption = new QHBoxLayout(captionRow);
    caption->setSpacing(0);
    caption->setContentsMargins(0, 0, 0, 0);
    auto *label304 = new QLabel(tr("试题题号"), captionRow);
    label304->setObjectName(QStringLiteral("label304"));
    caption->addWidget(label304, 0, Qt::AlignTop);
    caption->addSpacing(8);
    m_tihaoLabelView = new TihaoLabelView(captionRow);
    m_tihaoLabelView->setObjectName(QStringLiteral("tihaoLabelView"));
    m_tihaoLabelView->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_tihaoLabelView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    caption->addWidget(m_tihaoLabelView, 1);
    content->addWidget(captionRow);
    content->addSpacing(18);

    m_tihaoSelectView = makeQuestionPicker(form);
    content->addWidget(m_tihaoSelectView, 1);
    column->addLayout(content, 1);
    // Fills in both button pointers, so it has to run before the connections at the end.
    addButtonBar(column, &m_btnCancel, &m_btnSave);

    resizeFrame(420, 295);
    setTitle(tr("选做题设置"));
    centerFrame();
    connect(m_btnSave, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

XuanzuotiAttrEditDlg::~XuanzuotiAttrEditDlg() = default;

void XuanzuotiAttrEditDlg::hook() {}

// Without a model or a valid region it returns early and leaves the views as they are.
void XuanzuotiAttrEditDlg::loadFromModel()
{
    const QModelIndex region = objectIndex();
    if (!model() || !region.isValid())
        return;
    const QVariantList chosen = regionCell(M::ObjectQuestionMcsns).toList();
    // Numbers that other marks regions hold come disabled.
    showQuestionList(m_tihaoSelectView, m_tihaoLabelView, xuanzuotiTihaoModel(model(), region, true), true, chosen);
}

// Only the choice is checked; this dialog has no frame fields.
int XuanzuotiAttrEditDlg::check(QString &message)
{
    return XuanzuotiAttr::checkReuse(model(), objectIndex(), m_tihaoSelectView->selectedValues(), message);
}

// Writes one row of boxes: questions with shown numbers 21, 22 and 23 give 1 row and 3 columns.
// The frame cells are not written here.
void XuanzuotiAttrEditDlg::saveToModel()
{
    // Holds enabled items only, in row order, so a number disabled because another region holds it
    // is not saved.
    const QVariantList chosen = m_tihaoSelectView->selectedValues();
    QVariantList numbers;
    // Stores plain integers whatever type the items carry; a value that cannot be converted would
    // become 0.
    for (const QVariant &v : chosen)
        numbers.append(v.toInt());
    setRegionCell(M::ObjectOrientation, 1);
    setRegionCell(M::ObjectRows, 1);
    setRegionCell(M::ObjectCols, XuanzuotiAttr::markColumns(model(), chosen));
    setRegionCell(M::ObjectQuestionMcsns, numbers);
    // The text is taken from the label view, not built from the list above, so the view has to
    // show the current selection at this point.
    setRegionCell(M::ObjectQuestionsText, m_tihaoLabelView->text());
}
