/*
 * Builds the two page previews of the print step and works out how many pages each needs. A shared
 * base owns the page surface, the page-turn buttons and the page number, and passes the surface's
 * paint requests on through its own signal, so the panels draw no label themselves. The derived
 * constructors arrange these parts on a canvas; setPrintConfig then sets the controls and counts
 * the pages. User changes take the same route, updatePages for the count and updatePageLabel for
 * number and buttons. The config pointer is kept and read at each recount, so it must outlive the
 * panels' use of it.
 */
#include "PrintPreviewPanels.h"

#include "BarcodeLabel.h"
#include "BarcodePrintPreviewWidget.h"
#include "QBigBarcodePreview.h"
#include "ZWStackedLayout.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The # selectors match object names set in the constructors below, so renaming a widget there
// silently drops its rule.
const char kPanelStyle[] =
    "#widgetCanvas{background:#E8ECF0;}"
    "#labelYema{font:12px \"微软雅黑\";color:#56686E;}"
    "QLabel{font:14px \"微软雅黑\";color:#4A4A4A;}"
    "#labelZhouqiExample,#labelChongfuExample,#labelClickTip{font:12px \"微软雅黑\";color:#92A0AF;}"
    "QSpinBox{border:1px solid #E1ECF2;border-radius:4px;min-height:28px;min-width:80px;font:14px \"微软雅黑\";}"
    "QRadioButton{font:14px \"微软雅黑\";color:#2B3440;}"
    "QRadioButton::indicator{width:16px;height:16px;}"
    "QRadioButton::indicator:unchecked{image:url(:/Korvane/Resources/imgs/radio_normal.png);}"
    "QRadioButton::indicator:checked{image:url(:/Korvane/Resources/imgs/radio_checked.png);}"
    "QRadioButton::indicator:unchecked:disabled{image:url(:/Korvane/Resources/imgs/radio_disabled.png);}"
    "#btnSingle,#btnMutil{min-width:138px;max-width:138px;min-height:34px;max-height:34px;border:1px solid #2BD48D;"
    "background:#FFFFFF;color:#8091A3;font:14px \"微软雅黑\";}"
    "#btnSingle{border-top-left-radius:4px;border-bottom-left-radius:4px;}"
    "#btnMutil{border-top-right-radius:4px;border-bottom-right-radius:4px;}"
    "#btnSingle:checked,#btnMutil:checked{background:#2BD48D;color:#FFFFFF;}"
    "#btnSingle:disabled,#btnMutil:disabled{border-color:#BDC5CD;}"
    "#btnSingle:checked:disabled,#btnMutil:checked:disabled{background:#BDC5CD;}";

// FuzzyMatch turns a size within a small tolerance of a standard one into that standard size, so
// 210 x 297 mm is taken as A4, while a 40 x 20 mm label stays a custom size.
QPageSize mmPage(const QSizeF &mm) { return QPageSize(mm, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch); }

} // namespace

// Creates the shared widgets without a parent, since the canvas they belong on is made later by
// the derived constructor, which must reparent each of them.
PrintPreviewPanel::PrintPreviewPanel(QWidget *parent) : QWidget(parent)
{
    setStyleSheet(QLatin1String(kPanelStyle) + pageTurnButtonStyle());
    m_widgetPreview = new BarcodePrintPreviewWidget;
    m_widgetPreview->setObjectName(QStringLiteral("widgetPreview"));
    m_labelYema = new QLabel(QStringLiteral("1/50"));
    m_labelYema->setObjectName(QStringLiteral("labelYema"));
    m_labelYema->setAlignment(Qt::AlignCenter);
    m_btnPrePage = new QPushButton;
    m_btnPrePage->setObjectName(QStringLiteral("btnPrePage"));
    m_btnNextPage = new QPushButton;
    m_btnNextPage->setObjectName(QStringLiteral("btnNextPage"));
    for (QPushButton *b : {m_btnPrePage, m_btnNextPage}) {
        b->setFixedSize(52, 52);
        b->setCursor(Qt::PointingHandCursor);
    }
    // Signal to signal: whoever answers the panel's requestPaint also answers the surface, with
    // painter and page number passed through unchanged.
    connect(m_widgetPreview, &BarcodePrintPreviewWidget::requestPaint, this, &PrintPreviewPanel::requestPaint);
    connect(m_widgetPreview, &BarcodePrintPreviewWidget::currentPageChanged, this, &PrintPreviewPanel::updatePageLabel);
    connect(m_widgetPreview, &BarcodePrintPreviewWidget::previwSizeChanged, this, &PrintPreviewPanel::updatePageLabel);
    connect(m_btnPrePage, &QPushButton::clicked, this, [this] {
        m_widgetPreview->prevPage();
        updatePageLabel();
    });
    connect(m_btnNextPage, &QPushButton::clicked, this, [this] {
        m_widgetPreview->nextPage();
        updatePageLabel();
    });
}

int PrintPreviewPanel::pageCount() const { return m_widgetPreview->pageCount(); }

int PrintPreviewPanel::currentPage() const { return m_widgetPreview->currentPage(); }

// Puts both buttons on the canvas and returns the row for the caller to add to its stacked layout.
// The equal expanding spacers at the two ends keep the pair centred, so only the middle gap has to
// follow the page.
QLayout *PrintPreviewPanel::makePageTurnRow(QWidget *canvas)
{
    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("layoutPreNextBtn"));
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnPrePage->setParent(canvas);
    row->addWidget(m_btnPrePage, 0, Qt::AlignVCenter);
    m_buttonGap = new QSpacerItem(400, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->addItem(m_buttonGap);
    m_btnNextPage->setParent(canvas);
    row->addWidget(m_btnNextPage, 0, Qt::AlignVCenter);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return row;
}

// Brings the number, the buttons and the gap in line with the surface's present page. The gap is
// 132 wider than the page, which leaves 66 pixels between a centred page and the button on each
// side: a page 300 wide gets a gap of 432.
void PrintPreviewPanel::updatePageLabel()
{
    const QRect page = m_widgetPreview->pageRect();
    const int n = m_widgetPreview->pageCount();
    const int k = m_widgetPreview->currentPage();
    m_labelYema->setText(QStringLiteral("%1/%2").arg(k).arg(n));
    if (m_buttonGap)
        m_buttonGap->changeSize(page.width() + 132, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    placePageNumber(page);
    // Pages count from 1. Of 5 pages, page 1 allows only next and page 5 only back, since 6 <= 5
    // fails; with no pages both buttons are off.
    m_btnPrePage->setEnabled(n >= 1 && k >= 2);
    m_btnNextPage->setEnabled(n >= 1 && k + 1 <= n);
    // Resizing a spacer does not tell its layout, so the layouts below the canvas are invalidated
    // by hand; otherwise the old gap would stay until something else forced a new layout. The
    // canvas is null until a derived constructor has made it.
    if (m_canvas && m_canvas->layout()) {
        for (QLayout *layout : m_canvas->findChildren<QLayout *>())
            layout->invalidate();
        m_canvas->layout()->invalidate();
    }
}

// Stacks a settings bar above the canvas. On the canvas three layouts lie over one another: the
// page surface, the page-turn row and the page number, whose height is set by a spacer.
PrintPreviewLabel::PrintPreviewLabel(QWidget *parent) : PrintPreviewPanel(parent)
{
    setObjectName(QStringLiteral("PrintPreviewLabel"));
    resize(1006, 688);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_settings = new QWidget(this);
    m_settings->setObjectName(QStringLiteral("widgetPrintSettingLabel"));
    m_settings->setStyleSheet(QStringLiteral("#widgetPrintSettingLabel{background:#FFFFFF;}"));
    m_settings->setAttribute(Qt::WA_StyledBackground);
    auto *settingsRow = new QHBoxLayout(m_settings);
    settingsRow->setContentsMargins(90, 0, 0, 0);
    auto *copiesRow = new QHBoxLayout;
    copiesRow->setContentsMargins(0, 40, 0, 55);
    auto *copiesLabel = new QLabel(QStringLiteral("打印份数："), m_settings);
    copiesLabel->setObjectName(QStringLiteral("labelDayinfenshu"));
    copiesRow->addWidget(copiesLabel);
    m_spinBoxCopies = new QSpinBox(m_settings);
    m_spinBoxCopies->setObjectName(QStringLiteral("spinBoxCopies"));
    m_spinBoxCopies->setRange(1, 100);
    copiesRow->addWidget(m_spinBoxCopies);
    copiesRow->addSpacing(80);
    settingsRow->addLayout(copiesRow);
    m_widget3 = new QWidget(m_settings);
    m_widget3->setObjectName(QStringLiteral("widget_3"));
    auto *modes = new QGridLayout(m_widget3);
    modes->setContentsMargins(0, 0, 0, 0);
    auto *modeLabel = new QLabel(QStringLiteral("打印模式："), m_widget3);
    modeLabel->setObjectName(QStringLiteral("labelDayinmoshi"));
    modes->addWidget(modeLabel, 0, 3);
    // Both radio buttons need the same parent widget: that is what makes Qt treat them as
    // exclusive.
    m_radBtnRound = new QRadioButton(QStringLiteral("周期循环打印"), m_widget3);
    m_radBtnRound->setObjectName(QStringLiteral("radBtnRound"));
    m_radBtnRound->setChecked(true);
    modes->addWidget(m_radBtnRound, 0, 4, 1, 2);
    m_radBtnRepeat = new QRadioButton(QStringLiteral("同内容重复打印"), m_widget3);
    m_radBtnRepeat->setObjectName(QStringLiteral("radBtnRepeat"));
    modes->addWidget(m_radBtnRepeat, 0, 7, 1, 2);
    auto *roundExample = new QLabel(QStringLiteral("例：1234 1234 1234 1234"), m_widget3);
    roundExample->setObjectName(QStringLiteral("labelZhouqiExample"));
    modes->addWidget(roundExample, 1, 5);
    auto *repeatExample = new QLabel(QStringLiteral("例：111 222 333 444"), m_widget3);
    repeatExample->setObjectName(QStringLiteral("labelChongfuExample"));
    modes->addWidget(repeatExample, 1, 8);
    modes->setColumnMinimumWidth(6, 40);
    modes->setColumnMinimumWidth(4, 24);
    modes->setColumnMinimumWidth(7, 24);
    settingsRow->addWidget(m_widget3, 0, Qt::AlignVCenter);
    settingsRow->addStretch(1);
    for (QRadioButton *radio : {m_radBtnRound, m_radBtnRepeat})
        radio->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_settings);

    m_canvas = new QWidget(this);
    m_canvas->setObjectName(QStringLiteral("widgetCanvas"));
    m_canvas->setAttribute(Qt::WA_StyledBackground);
    auto *stack = new ZWStackedLayout(m_canvas);
    auto *previewLayout = new QVBoxLayout;
    previewLayout->setObjectName(QStringLiteral("layoutPreview"));
    m_widgetPreview->setParent(m_canvas);
    previewLayout->addWidget(m_widgetPreview);
    stack->addItem(previewLayout);
    stack->addItem(makePageTurnRow(m_canvas));
    auto *numberLayout = new QVBoxLayout;
    numberLayout->setObjectName(QStringLiteral("layoutYema"));
    m_pageNumberGap = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Fixed);
    numberLayout->addItem(m_pageNumberGap);
    m_labelYema->setParent(m_canvas);
    numberLayout->addWidget(m_labelYema);
    numberLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    stack->addItem(numberLayout);
    column->addWidget(m_canvas, 1);
    // The surface shares its area with these three widgets, so they are raised to stay visible and
    // clickable above it.
    m_labelYema->raise();
    m_btnPrePage->raise();
    m_btnNextPage->raise();

    // One copy has no order to choose, so the mode block starts hidden and appears from two copies
    // on.
    m_widget3->hide();
    connect(m_spinBoxCopies, QOverload<int>::of(&QSpinBox::valueChanged), this, &PrintPreviewLabel::onCopiesChanged);
    connect(m_radBtnRound, &QRadioButton::clicked, this, &PrintPreviewLabel::updatePages);
    connect(m_radBtnRepeat, &QRadioButton::clicked, this, &PrintPreviewLabel::updatePages);
    updatePageLabel();
}

// An order other than 0 or 1 leaves the radio buttons as they are. A null config leaves the
// controls alone and makes updatePages return early.
void PrintPreviewLabel::setPrintConfig(BarcodePrintConfig *config)
{
    m_config = config;
    if (config) {
        if (config->printOrderType == 1)
            m_radBtnRound->setChecked(true);
        else if (config->printOrderType == 0)
            m_radBtnRepeat->setChecked(true);
        // Without the blocker setValue could run onCopiesChanged and count the pages twice. The
        // spin box clamps to 1..100, so a stored count of 0 becomes 1.
        const QSignalBlocker block(m_spinBoxCopies);
        m_spinBoxCopies->setValue(config->countPerStudent);
    }
    m_widget3->setVisible(m_spinBoxCopies->value() > 1);
    updatePages();
    updatePageLabel();
}

// The order is reported even while the mode block is hidden; with one copy both orders give the
// same sequence.
QPair<int, int> PrintPreviewLabel::copiesAndOrder() const
{
    return {m_spinBoxCopies->value(), m_radBtnRound->isChecked() ? 1 : 0};
}

void PrintPreviewLabel::setSettingsEnabled(bool enabled) { m_settings->setEnabled(enabled); }

// Does nothing for sheet paper, so the surface keeps its previous pages. Each label is a page of
// its own: 30 labels with 3 copies make 90 pages, whichever order is chosen.
void PrintPreviewLabel::updatePages()
{
    if (!m_config || m_config->paper.isLabelPaper == 0)
        return;
    m_widgetPreview->setPages(mmPage(labelSizeMm(m_config->paper.labelType)),
                              m_config->labels.size() * m_spinBoxCopies->value());
}

void PrintPreviewLabel::onCopiesChanged(int copies)
{
    m_widget3->setVisible(copies > 1);
    updatePages();
    updatePageLabel();
}

// QRect::bottom() is top + height - 1, so a page at y 20 with height 200 gives a spacer of 219 +
// 10 = 229, which puts the number just under the page.
void PrintPreviewLabel::placePageNumber(const QRect &page)
{
    if (m_pageNumberGap)
        m_pageNumberGap->changeSize(20, page.bottom() + 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
}

// Here the page number shares a column with the settings and the surface, so it stays under the
// preview without a movable spacer. Only the page-turn row lies over that column.
PrintPreviewA4::PrintPreviewA4(QWidget *parent) : PrintPreviewPanel(parent)
{
    setObjectName(QStringLiteral("PrintPreviewA4"));
    resize(1079, 633);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_canvas = new QWidget(this);
    m_canvas->setObjectName(QStringLiteral("widgetCanvas"));
    m_canvas->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(m_canvas);
    auto *stack = new ZWStackedLayout(m_canvas);

    auto *previewColumn = new QVBoxLayout;
    previewColumn->setObjectName(QStringLiteral("verticalLayoutPreview"));
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(0);
    m_settings = new QWidget(m_canvas);
    m_settings->setObjectName(QStringLiteral("widgetPrintSettingA4"));
    auto *settingsColumn = new QVBoxLayout(m_settings);
    settingsColumn->setContentsMargins(0, 20, 0, 5);
    settingsColumn->setSpacing(5);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    segments->addStretch(1);
    m_btnSingle = new QPushButton(QStringLiteral("单人整页打印"), m_settings);
    m_btnSingle->setObjectName(QStringLiteral("btnSingle"));
    m_btnMutil = new QPushButton(QStringLiteral("多人混排打印"), m_settings);
    m_btnMutil->setObjectName(QStringLiteral("btnMutil"));
    // autoExclusive among buttons of one parent makes the pair a switch: checking one unchecks the
    // other, and a click on the checked one leaves it checked.
    for (QPushButton *b : {m_btnSingle, m_btnMutil}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setCursor(Qt::PointingHandCursor);
        segments->addWidget(b);
    }
    m_btnSingle->setChecked(true);
    segments->addStretch(1);
    settingsColumn->addLayout(segments);
    auto *tip = new QLabel(QStringLiteral("点击图片可查看大图"), m_settings);
    tip->setObjectName(QStringLiteral("labelClickTip"));
    tip->setAlignment(Qt::AlignCenter);
    settingsColumn->addWidget(tip);
    previewColumn->addWidget(m_settings);
    m_widgetPreview->setParent(m_canvas);
    previewColumn->addWidget(m_widgetPreview, 1);
    previewColumn->addSpacing(10);
    m_labelYema->setParent(m_canvas);
    previewColumn->addWidget(m_labelYema);
    previewColumn->addSpacing(5);
    stack->addItem(previewColumn);
    QLayout *turns = makePageTurnRow(m_canvas);
    turns->setObjectName(QStringLiteral("horizontalLayoutNextPreBtn"));
    stack->addItem(turns);
    m_btnPrePage->raise();
    m_btnNextPage->raise();

    connect(m_widgetPreview, &BarcodePrintPreviewWidget::clicked, this, &PrintPreviewA4::showEnlargedPreview);
    for (QPushButton *b : {m_btnSingle, m_btnMutil})
        connect(b, &QPushButton::clicked, this, [this] {
            updatePages();
            updatePageLabel();
        });
    updatePageLabel();
}

// A page type other than 0 or 1 keeps the current mode. The recount comes after the buttons are
// set because it reads the mode from them, not from the config.
void PrintPreviewA4::setPrintConfig(BarcodePrintConfig *config)
{
    m_config = config;
    if (config) {
        if (config->pageStudentType == 1)
            m_btnMutil->setChecked(true);
        else if (config->pageStudentType == 0)
            m_btnSingle->setChecked(true);
    }
    updatePages();
    updatePageLabel();
}

bool PrintPreviewA4::isMixed() const { return m_btnMutil->isChecked(); }

void PrintPreviewA4::setSettingsEnabled(bool enabled) { m_settings->setEnabled(enabled); }

void PrintPreviewA4::updatePages()
{
    if (!m_config || m_config->paper.isLabelPaper != 0)
        return;
    const int entries = m_config->labels.size();
    // At least 1, because a layout without a single cell would otherwise cause a division by zero
    // below.
    const int perPage = qMax(1, labelSheetLayout(m_config->paper).perPage());
    // One page for each entry, or the entries divided by the cells and rounded up: 50 entries at
    // 21 a page give (50 + 20) / 21 = 3. No entries give 0 pages either way.
    const int count = m_btnSingle->isChecked() ? entries : (entries + perPage - 1) / perPage;
    m_widgetPreview->setPages(mmPage(QSizeF(210, 297)), count);
}

// Opens the current page in a modal dialog whose paint requests go out through this panel's
// signal, so the enlarged page is drawn by the same code as the small one. Nothing is read back
// from the dialog, so page turns made in it do not move the panel.
void PrintPreviewA4::showEnlargedPreview()
{
    QBigBarcodePreview dialog;
    connect(&dialog, &QBigBarcodePreview::requestPaint, this, &PrintPreviewA4::requestPaint);
    dialog.setPages(m_widgetPreview->pageSize(), m_widgetPreview->pageCount(), m_widgetPreview->currentPage());
    const QPoint centre = dialog.geometry().center();
    // Gives the dialog the free area of the screen its centre lies on before maximising it, so
    // that it opens there. If no screen holds the centre, the geometry stays as it was.
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(centre)) {
            dialog.setGeometry(screen->availableGeometry());
            break;
        }
    }
    dialog.showMaximized();
    dialog.exec();
}
