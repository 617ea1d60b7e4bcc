/*
 * Builds a row of exclusive radio buttons and translates between the checked one and the number
 * stored for it, in both directions. The form is the parent of the buttons, while the row starts
 * without a parent and gets one when a dialog adds it to its own layout.
 */
#include "StudentIdTypeButtons.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>

StudentIdTypeButtons::StudentIdTypeButtons(QWidget *form) : QObject(form)
{
    m_row = new QHBoxLayout;
    m_row->setSpacing(20);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    auto add = [&](const char *name, const QString &text) {
        auto *button = new QRadioButton(text, form);
        button->setObjectName(QString::fromLatin1(name));
        button->setCursor(Qt::PointingHandCursor);
        m_group->addButton(button);
        m_row->addWidget(button);
        return button;
    };
    m_xuehao = add("radioXuehao", tr("学号"));
    m_norvel = add("radioNorvel", tr("NORVEL号"));
    m_kaohao = add("radioKaohao", tr("考号"));
    m_row->addStretch(1);
    m_xuehao->setChecked(true);
}

void StudentIdTypeButtons::setKind(int kind)
{
    switch (kind) {
    case 0:
        m_norvel->setChecked(true);
        break;
    case 1:
        m_kaohao->setChecked(true);
        break;
    case 2:
        m_xuehao->setChecked(true);
        break;
    default:
        break;
    }
}

// Falls through to 1 for "考号" and equally when no button is checked, so anyChecked has to be asked
// first where that difference matters.
int StudentIdTypeButtons::kind() const
{
    if (m_norvel->isChecked())
        return 0;
    if (m_xuehao->isChecked())
        return 2;
    return 1;
}

bool StudentIdTypeButtons::anyChecked() const { return m_group->checkedButton() != nullptr; }
