/*
 * Lets the user set the kind of number and the digit count of a region in a dialog. loadFromModel
 * fills the controls from the region's cells, check judges what they hold, and saveToModel writes
 * them back together with the fixed row count. The two buttons only accept or reject; the base
 * class supplies the frame, the button bar and the access to the cells.
 */
#include "TiantukaohaoAttrEditDlg.h"

#include "SchemaModel.h"
#include "StudentIdTypeButtons.h"

#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using M = SchemaModel;

constexpr int kFewestDigits = 1;
constexpr int kMostDigits = 20;

} // namespace

TiantukaohaoAttrEditDlg::TiantukaohaoAttrEditDlg(QWidget *parent) : AttrEditDlgBase(parent)
{
    QWidget *form = contentWidget();
    form->setStyleSheet(formStyleSheet());
    auto *column = new QVBoxLayout(form);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(30, 24, 30, 16);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(24);
    auto *labelKind = new QLabel(tr("学生信息类型"), form);
    labelKind->setObjectName(QStringLiteral("label301"));
    grid->addWidget(labelKind, 0, 0);
    m_kinds = new StudentIdTypeButtons(form);
    grid->addLayout(m_kinds->layout(), 0, 1);
    auto *labelDigits = new QLabel(tr("学生信息位数"), form);
    labelDigits->setObjectName(QStringLiteral("label302"));
    grid->addWidget(labelDigits, 1, 0);
    m_lineEditKaohaoweishu = new QLineEdit(form);
    m_lineEditKaohaoweishu->setObjectName(QStringLiteral("lineEditKaohaoweishu"));
    m_lineEditKaohaoweishu->setPlaceholderText(tr("请输入1-20整数"));
    // setValidator takes no ownership, so the field is made the validator's parent and deletes it.
    m_lineEditKaohaoweishu->setValidator(new QIntValidator(kFewestDigits, kMostDigits, m_lineEditKaohaoweishu));
    grid->addWidget(m_lineEditKaohaoweishu, 1, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    column->addStretch(1);
    addButtonBar(column, &m_btnCancel, &m_btnSave);

    resizeFrame(360, 250);
    setTitle(tr("填涂区信息"));
    centerFrame();
    // These connections have to follow addButtonBar, which gets the addresses of the two button
    // fields; before it both are null.
    connect(m_btnSave, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TiantukaohaoAttrEditDlg::~TiantukaohaoAttrEditDlg() = default;

// Writes nothing early: in this class only saveToModel changes the region.
void TiantukaohaoAttrEditDlg::hook() {}

void TiantukaohaoAttrEditDlg::loadFromModel()
{
    const QModelIndex region = objectIndex();
    if (!model() || !region.isValid())
        return;
    // A cell without a number converts to 0 and shows as "0", which check then refuses.
    m_lineEditKaohaoweishu->setText(QString::number(regionCell(M::ObjectCols).toInt()));
    const QVariant kind = regionCell(M::ObjectStudentIdType);
    // An unset kind keeps the button checked so far, "学号" in a new dialog. Without this test it
    // would convert to 0 and check "NORVEL号".
    if (kind.isValid())
        m_kinds->setKind(kind.toInt());
}

int TiantukaohaoAttrEditDlg::check(QString &message)
{
    // The validator lets an unfinished entry such as a lone "0" stand in the
    // field; a grid needs 1 to 20 digits.
    bool number = false;
    // An empty field leaves number false, while "0" and "21" convert but fail the range. The
    // digits are tested before the kind, so their message wins when both are wrong.
    const int digits = m_lineEditKaohaoweishu->text().trimmed().toInt(&number);
    if (!number || digits < kFewestDigits || digits > kMostDigits) {
        message = tr("请输入学生信息位数");
        return 2;
    }
    if (!m_kinds->anyChecked()) {
        message = tr("请选择学生信息类型");
        return 2;
    }
    return 0;
}

// Expects check to have passed, as text that is no number would be written as 0 columns. An entry
// of "8" gives a grid of 10 rows by 8 columns.
void TiantukaohaoAttrEditDlg::saveToModel()
{
    setRegionCell(M::ObjectOrientation, 2);
    setRegionCell(M::ObjectRows, 10);
    setRegionCell(M::ObjectCols, m_lineEditKaohaoweishu->text().trimmed().toInt());
    setRegionCell(M::ObjectStudentIdType, m_kinds->kind());
}
