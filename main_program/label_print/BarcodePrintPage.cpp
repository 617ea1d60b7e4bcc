/*
 * Builds the barcode section, a green header with two tool buttons above the label wizard, and
 * routes navigation into it. Activation and a click on the section's tab both end in
 * showBarcodePrint, which restarts the wizard, so steps in progress do not survive either. The
 * home button and the wizard's requestGoHome share one slot that navigates away through the main
 * window object.
 */
#include "BarcodePrintPage.h"

#include "BarcodePrint.h"
#include "Korvane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

BarcodePrintPage::BarcodePrintPage(QWidget *parent)
    : QWidget(parent), ParentNavigatableBase(QStringLiteral("/korvane/barcodeprintpage"))
{
    setObjectName(QStringLiteral("BarcodePrintPage"));
    setWindowTitle(QStringLiteral("MainPage"));
    setMinimumSize(1024, 700);
    resize(1073, 768);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("widgetTopHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    header->setFixedHeight(60);
    auto *row = new QHBoxLayout(header);
    // The main window's account button and caption buttons float over the
    // right end of the header.
    row->setContentsMargins(33, 0, 270, 0);
    row->setSpacing(0);
    auto *logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("label"));
    logo->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/logo.png")));
    row->addWidget(logo);
    row->addSpacing(27);
    m_btnHome = new QToolButton(header);
    // The object names of both buttons are part of the wiring: connectSlotsByName finds the slots
    // by them.
    m_btnHome->setObjectName(QStringLiteral("btnHome"));
    m_btnHome->setText(QStringLiteral("首页"));
    row->addWidget(m_btnHome);
    row->addSpacing(63);
    m_btnTiaomadayin = new QToolButton(header);
    m_btnTiaomadayin->setObjectName(QStringLiteral("btnTiaomadayin"));
    m_btnTiaomadayin->setText(QStringLiteral("条码打印"));
    m_btnTiaomadayin->setCheckable(true);
    m_btnTiaomadayin->setAutoExclusive(true);
    row->addWidget(m_btnTiaomadayin);
    // Both buttons are as high as the header, so the line under the checked tab lies on the
    // header's lower edge.
    for (QToolButton *b : {m_btnHome, m_btnTiaomadayin}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(60);
    }
    row->addStretch();
    layout->addWidget(header);

    m_wizard = new BarcodePrint(this);
    m_wizard->setObjectName(QStringLiteral("barcodePrint"));
    // Presses on the wizard's plain widgets must not drag the frameless window.
    m_wizard->setProperty("contain_caption", false);
    layout->addWidget(m_wizard, 1);
    // The unchecked tab has a transparent border of the same 2 px, so its text does not shift when
    // the tab is checked.
    setStyleSheet(QStringLiteral(
        "#widgetTopHeader{background:#2BD48D;}"
        "#widgetTopHeader QToolButton{background:transparent;border:none;border-bottom:2px solid transparent;"
        "color:white;font:14px \"微软雅黑\";}"
        "#widgetTopHeader QToolButton:checked{border-bottom:2px solid white;}"
        "#widgetTopHeader QToolButton:hover{color:rgba(255,255,255,178);}"
        "#widgetTopHeader QToolButton:checked:hover{border-bottom:2px solid rgba(255,255,255,178);}"));
    // Must run after the buttons exist and are named. It connects their clicked signals to the
    // on_..._clicked slots; a further explicit connect would run a slot twice per click.
    QMetaObject::connectSlotsByName(this);
    connect(m_wizard, &BarcodePrint::requestGoHome, this, &BarcodePrintPage::on_btnHome_clicked);
}

BarcodePrintPage::~BarcodePrintPage() = default;

void BarcodePrintPage::activate(const QVariantList &) { showBarcodePrint(); }

void BarcodePrintPage::showBarcodePrint()
{
    // Navigation can arrive here without a click, so the tab is checked in code.
    m_btnTiaomadayin->setChecked(true);
    m_wizard->restart();
}

void BarcodePrintPage::on_btnTiaomadayin_clicked() { showBarcodePrint(); }

void BarcodePrintPage::on_btnHome_clicked()
{
    // With no main window object the request is dropped.
    if (Korvane *main = Korvane::instance())
        main->navigate(QStringLiteral("/korvane/homepage"));
}
