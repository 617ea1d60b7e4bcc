/*
 * Edits the column count and the frame of a region. Choosing another count runs trySave at once;
 * loading goes the other way, from the model's cells to the controls. hook and saveToModel share
 * writeRow, but only hook checks the frame itself before writing.
 */
#include "TiantukaohaoAttr.h"

#include "SchemaModel.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace {

using M = SchemaModel;

} // namespace

TiantukaohaoAttr::TiantukaohaoAttr(QWidget *parent) : ObjAttrEditor(parent)
{
    QVBoxLayout *column = beginForm("TiantukaohaoAttr", QSize(157, 379), tr("考号属性"));
    addLabel(column, "label302", tr("考号位数"));
    m_cbxKaohaoweishu = new QComboBox(this);
    m_cbxKaohaoweishu->setObjectName(QStringLiteral("cbxKaohaoweishu"));
    for (int digits = 2; digits <= 10; ++digits)
        m_cbxKaohaoweishu->addItem(QString::number(digits));
    column->addWidget(m_cbxKaohaoweishu);
    column->addSpacing(6);
    m_frame = addFrameSection(column);
    column->addStretch(1);

    // Connected after the list is filled, since the first addItem moves the index from -1 to 0 and
    // would already start a save.
    connect(m_cbxKaohaoweishu, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { trySave(); });
}

TiantukaohaoAttr::~TiantukaohaoAttr() = default;

void TiantukaohaoAttr::loadFromModel()
{
    const int digits = m_cbxKaohaoweishu->findText(QString::number(M::cellInt(regionCell(M::ObjectCols))));
    if (digits >= 0)
        m_cbxKaohaoweishu->setCurrentIndex(digits);
    loadFrame(m_frame);
}

void TiantukaohaoAttr::hook()
{
    QString message;
    if (checkFrame(m_frame, message) == 0)
        writeRow();
}

int TiantukaohaoAttr::check(QString &message) { return checkFrame(m_frame, message); }

void TiantukaohaoAttr::saveToModel()
{
    writeRow();
    emit objectAttrSaved();
}

void TiantukaohaoAttr::writeRow()
{
    setRegionCell(M::ObjectOrientation, 2);
    setRegionCell(M::ObjectRows, 10);
    // The list starts at 2, so index 0 means 2 digits and index 8 means 10; this offset has to
    // follow the loop's first value.
    setRegionCell(M::ObjectCols, m_cbxKaohaoweishu->currentIndex() + 2);
    saveFrame(m_frame);
}
