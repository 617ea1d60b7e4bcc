/*
 * Lets the user choose the kind of number for a region in a dialog with a single row of radio
 * buttons. The kind travels from the region's cell to the buttons in loadFromModel and back in
 * saveToModel, with check in between to make sure that one is chosen.
 */
#include "TiaomaAttrEditDlg.h"

#include "SchemaModel.h"
#include "StudentIdTypeButtons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TiaomaAttrEditDlg::TiaomaAttrEditDlg(QWidget *parent) : AttrEditDlgBase(parent)
{
    QWidget *form = contentWidget();
    form->setStyleSheet(formStyleSheet());
    auto *column = new QVBoxLayout(form);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(30, 28, 30, 16);
    row->setSpacing(16);
    auto *labelKind = new QLabel(tr("学生信息类型"), form);
    labelKind->setObjectName(QStringLiteral("label301"));
    row->addWidget(labelKind);
    m_kinds = new StudentIdTypeButtons(form);
    // Adding the row hands its ownership to this layout; the stretch of 1 gives it the width the
    // label leaves.
    row->addLayout(m_kinds->layout(), 1);
    column->addLayout(row);
    column->addStretch(1);
    addButtonBar(column, &m_btnCancel, &m_btnSave);

    resizeFrame(360, 193);
    setTitle(tr("条形码信息"));
    centerFrame();
    connect(m_btnSave, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TiaomaAttrEditDlg::~TiaomaAttrEditDlg() = default;

void TiaomaAttrEditDlg::hook() {}

void TiaomaAttrEditDlg::loadFromModel()
{
    const QModelIndex region = objectIndex();
    if (!model() || !region.isValid())
        return;
    const QVariant kind = regionCell(SchemaModel::ObjectStudentIdType);
    // Reached only for a stored kind, so a region without one keeps the default button; a number
    // setKind doesn't know changes nothing either.
    if (kind.isValid())
        m_kinds->setKind(kind.toInt());
}

// Has to come before saveToModel, because kind() returns 1 even with no button checked.
int TiaomaAttrEditDlg::check(QString &message)
{
    if (!m_kinds->anyChecked()) {
        message = tr("请选择学生信息类型");
        return 2;
    }
    return 0;
}

void TiaomaAttrEditDlg::saveToModel() { setRegionCell(SchemaModel::ObjectStudentIdType, m_kinds->kind()); }
