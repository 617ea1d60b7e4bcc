/*
 * Puts a header with tabs above a stack of two pages, the template editor and the template list. A
 * page change comes either from a tab click, which runs through switchTo() with its leave and
 * enter calls, or from navigation, which ends in activate() or showChild(). The stack's current
 * widget is the one record of where the user is: the leave checks ask it, and the header is set
 * back from it when a page refuses to be left.
 */
#include "SchemaPage.h"

#include "Korvane.h"
#include "SchemaEditorPage.h"
#include "SchemaList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

SchemaPage::SchemaPage(QWidget *parent) : QWidget(parent), ParentNavigatableBase(QStringLiteral("/korvane/schemapage"))
{
    buildForm();
    m_stack->setProperty("contain_caption", false);
    // The children are registered after buildForm() has made them; showChild() later gets one of
    // them back and compares it with these two.
    addChild(m_schemaEditorPage);
    addChild(m_schemaList);
    // Connects the on_..._clicked slots by the buttons' object names, so the buttons must exist by
    // now. Renaming a button without its slot cuts the connection, and the compiler does not
    // notice.
    QMetaObject::connectSlotsByName(this);
}

SchemaPage::~SchemaPage() = default;

void SchemaPage::buildForm()
{
    setObjectName(QStringLiteral("SchemaPage"));
    resize(1073, 768);
    setMinimumSize(1024, 700);
    // The look is set before the children are built, so that they take it
    // as they are made instead of being styled over again afterwards.
    setStyleSheet(QStringLiteral(
        "#widgetTopHeader{background:#2BD48D;}"
        "#widgetTopHeader QToolButton,#widgetTopHeader QPushButton{border:none;background:transparent;color:white;"
        "font:14px \"微软雅黑\";}"
        "#btnHome,#btnSchemaEdit,#btnSchemaList{padding:4px -2px 13px -2px;height:12px;"
        "border-bottom:2px solid transparent;}"
        "#btnHome:hover,#btnSchemaEdit:hover,#btnSchemaList:hover{color:rgba(255,255,255,178);}"
        "#btnSchemaEdit:checked,#btnSchemaList:checked{border-bottom:2px solid white;}"
        "#btnSchemaEdit:checked:hover,#btnSchemaList:checked:hover{border-bottom:2px solid rgba(255,255,255,178);}"));

    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("widgetTopHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setSpacing(0);
    headerRow->setContentsMargins(33, 20, 0, 3);
    auto *logoColumn = new QVBoxLayout;
    logoColumn->setSpacing(0);
    logoColumn->setContentsMargins(0, 3, 0, 0);
    auto *logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("label"));
    logo->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/logo.png")));
    logoColumn->addWidget(logo);
    logoColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    headerRow->addLayout(logoColumn);

    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    tabs->setContentsMargins(27, 3, 0, 0);
    const auto tab = [header](const char *name, const QString &text, bool checkable) {
        auto *b = new QToolButton(header);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setCheckable(checkable);
        // Auto-exclusive buttons with the same parent form a group, so checking one tab unchecks
        // the other. The home button is not checkable and stays out of it.
        b->setAutoExclusive(checkable);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    m_btnHome = tab("btnHome", QStringLiteral("首页"), false);
    m_btnSchemaEdit = tab("btnSchemaEdit", QStringLiteral("框选题卡"), true);
    m_btnSchemaEdit->setChecked(true);
    m_btnSchemaList = tab("btnSchemaList", QStringLiteral("我的模板记录"), true);
    tabs->addWidget(m_btnHome);
    tabs->addItem(new QSpacerItem(53, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    tabs->addWidget(m_btnSchemaEdit);
    tabs->addItem(new QSpacerItem(53, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    tabs->addWidget(m_btnSchemaList);
    headerRow->addLayout(tabs);
    headerRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addWidget(header);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    m_schemaEditorPage = new SchemaEditorPage(m_stack);
    m_schemaEditorPage->setObjectName(QStringLiteral("schemaEditorPage"));
    // The first page added becomes the stack's current one, which fits the tab checked above.
    m_stack->addWidget(m_schemaEditorPage);
    m_schemaList = new SchemaList(m_stack);
    m_stack->addWidget(m_schemaList);
    verticalLayout->addWidget(m_stack);

}

bool SchemaPage::canLeave() { return CanLeaveCurrentChild(); }

void SchemaPage::onLeave() { LeaveCurrentChild(); }

void SchemaPage::onEnter() {}

bool SchemaPage::CanLeaveCurrentChild()
{
    // A cross-cast from the widget to its Leaveable side; a page without one can always be left.
    auto *child = dynamic_cast<Leaveable *>(m_stack->currentWidget());
    return child ? child->canLeave() : true;
}

void SchemaPage::LeaveCurrentChild()
{
    if (auto *child = dynamic_cast<Leaveable *>(m_stack->currentWidget()))
        child->onLeave();
}

// A click checks a tab before its slot runs. When the page then refuses to be left, the header
// already marks the wrong tab, and this sets it back to the page still shown.
void SchemaPage::UpdateHeaderState()
{
    QWidget *current = m_stack->currentWidget();
    if (current == m_schemaEditorPage)
        m_btnSchemaEdit->setChecked(true);
    else if (current && current == m_schemaList)
        m_btnSchemaList->setChecked(true);
}

// Navigation to the section's own path lands on the editor, whichever page was shown before.
void SchemaPage::activate(const QVariantList &)
{
    m_btnSchemaEdit->setChecked(true);
    m_stack->setCurrentWidget(m_schemaEditorPage);
    m_schemaEditorPage->onEnter();
}

// Only brings the child to the front and marks its tab. It does not call onEnter(): SchemaList,
// for one, does that in its own activate().
void SchemaPage::showChild(Navigatable *child, const QVariantList &)
{
    // Both sides are compared as Navigatable pointers, since with several base classes that part
    // of an object can have another address than the widget itself.
    if (child == static_cast<Navigatable *>(m_schemaEditorPage)) {
        m_btnSchemaEdit->setChecked(true);
        m_stack->setCurrentWidget(m_schemaEditorPage);
    } else if (m_schemaList && child == dynamic_cast<Navigatable *>(m_schemaList)) {
        m_btnSchemaList->setChecked(true);
        m_stack->setCurrentWidget(m_schemaList);
    }
}

void SchemaPage::on_btnHome_clicked()
{
    // Asked before navigating, so a refusal keeps the user on the page.
    if (!canLeave()) {
        UpdateHeaderState();
        return;
    }
    if (Korvane *root = Korvane::instance())
        root->navigate(QStringLiteral("/korvane/homepage"));
}

// The order matters: LeaveCurrentChild() goes by the stack's current widget, so it must run before
// the stack changes, and the new page is entered once it is shown. Clicking the tab of the page
// already shown takes the same path: the page is left and entered again, so the list starts over.
void SchemaPage::switchTo(QToolButton *tab, QWidget *page)
{
    if (!CanLeaveCurrentChild()) {
        UpdateHeaderState();
        return;
    }
    LeaveCurrentChild();
    tab->setChecked(true);
    m_stack->setCurrentWidget(page);
    if (auto *entered = dynamic_cast<Leaveable *>(page))
        entered->onEnter();
}

void SchemaPage::on_btnSchemaEdit_clicked() { switchTo(m_btnSchemaEdit, m_schemaEditorPage); }

void SchemaPage::on_btnSchemaList_clicked()
{
    if (m_schemaList)
        switchTo(m_btnSchemaList, m_schemaList);
}
