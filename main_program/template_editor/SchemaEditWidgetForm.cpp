/*
 * Builds the widget tree of a page editor: a hint bar on top, a graphics view with separate scroll
 * bars and page buttons below it, and a scrolling attribute column on the right. setupUi creates
 * everything, then fills in the texts through retranslateUi and connects slots by object name, so
 * names must be set before that last step. Two helper widgets support the layout. AttrPanelArea
 * watches one child frame and paints a shadow around it, while SteadyLabel reserves room for a
 * whole set of texts so that swapping them does not shift its neighbours.
 */
#include "SchemaEditWidgetForm.h"

#include "BorderShadow.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The selectors match object names, so each name here must stay identical to the setObjectName
// string in setupUi. The page buttons get both their picture and their fixed 52 by 52 size from
// these rules, which is why setupUi sets no size on them.
const char kEditorStyle[] =
    "#SchemaEditWidget,#widgetContent{background-color:rgb(232,236,240);}"
    "#widgetAttr{background-color:rgb(232,236,240);}"
    "#graphicsView{border:none;}"
    "#attrContainer{background-color:#FFFFFF;border-radius:5px;}"
    "#btnPre{border:none;min-width:52px;max-width:52px;min-height:52px;max-height:52px;"
    "image:url(:/Korvane/Resources/imgs/shangyimian.png);}"
    "#btnPre:hover{image:url(:/Korvane/Resources/imgs/shangyimian-h.png);}"
    "#btnPre:disabled{image:url(:/Korvane/Resources/imgs/shangyimian-d.png);}"
    "#btnNext{border:none;min-width:52px;max-width:52px;min-height:52px;max-height:52px;"
    "image:url(:/Korvane/Resources/imgs/xiayimian.png);}"
    "#btnNext:hover{image:url(:/Korvane/Resources/imgs/xiayimian-h.png);}"
    "#btnNext:disabled{image:url(:/Korvane/Resources/imgs/xiayimian-d.png);}"
    "#labelLoading{background-color:rgb(232,236,240);}";

// Set on widgetTop itself rather than on the editor. It contains a non-ASCII font name, so it has
// to be read with fromUtf8.
const char kTopStyle[] =
    "#widgetTop{background-color:#FFFFFF;}"
    "#widgetTop QLabel{font-family:\"微软雅黑\";font-size:12px;color:#2B3440;}"
    "#labelTipLogo{color:#FFFFFF;background-color:#FF994A;border-radius:9px;}"
    "#labelTipMsg{color:#8091A3;}"
    "#widgetTop QComboBox{padding-left:10px;border:1px solid #E1ECF2;border-radius:4px;min-height:30px;"
    "max-height:30px;font-family:\"微软雅黑\";font-size:12px;color:#474D5E;background-color:#FFFFFF;}"
    "#widgetTop QComboBox::drop-down{subcontrol-origin:padding;subcontrol-position:center right;border:none;"
    "width:16px;right:8px;}"
    "#widgetTop QComboBox::down-arrow{image:url(:/Korvane/Resources/imgs/xialasanjiao.png);}"
    "#widgetTop QComboBox QAbstractItemView{border:1px solid #E1ECF2;background-color:#FFFFFF;"
    "selection-background-color:#EAFBF3;selection-color:#2BD48D;outline:none;}";

// With a parent, the layout is installed on that widget at once. Without one it must be nested
// through addLayout, which hands it to the outer layout; a widget takes only one top-level layout.
// Spacing and margins are zeroed because a layout would otherwise take them from the style.
QVBoxLayout *column(QWidget *parent = nullptr)
{
    auto *l = new QVBoxLayout(parent);
    l->setSpacing(0);
    l->setContentsMargins(0, 0, 0, 0);
    return l;
}

QHBoxLayout *row(QWidget *parent = nullptr)
{
    auto *l = new QHBoxLayout(parent);
    l->setSpacing(0);
    l->setContentsMargins(0, 0, 0, 0);
    return l;
}

} // namespace

void SchemaEditWidgetForm::setupUi(QWidget *editor)
{
    // A name given by the caller is kept, but the #SchemaEditWidget background rule then no longer
    // matches the editor.
    if (editor->objectName().isEmpty())
        editor->setObjectName(QStringLiteral("SchemaEditWidget"));
    editor->resize(1167, 644);
    editor->setStyleSheet(QString::fromUtf8(kEditorStyle));

    horizontalLayout_2 = row(editor);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    widgetContent = new QWidget(editor);
    widgetContent->setObjectName(QStringLiteral("widgetContent"));
    horizontalLayout = row(widgetContent);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));

    // Created without a parent because widgetContent already has horizontalLayout; it is nested
    // into that one further down.
    verticalLayout = column();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    // The hint bar.
    widgetTop = new QWidget(widgetContent);
    widgetTop->setObjectName(QStringLiteral("widgetTop"));
    widgetTop->setAttribute(Qt::WA_StyledBackground);
    widgetTop->setStyleSheet(QString::fromUtf8(kTopStyle));
    horizontalLayout_4 = new QHBoxLayout(widgetTop);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(6);
    horizontalLayout_4->setContentsMargins(11, 11, 11, 11);
    labelTipLogo = new QLabel(widgetTop);
    labelTipLogo->setObjectName(QStringLiteral("labelTipLogo"));
    // At 19 pixels high, the 9 pixel radius in kTopStyle is about half the height, which gives the
    // badge round ends.
    labelTipLogo->setFixedSize(38, 19);
    labelTipLogo->setAlignment(Qt::AlignCenter);
    horizontalLayout_4->addWidget(labelTipLogo);
    labelTipMsg = new SteadyLabel(widgetTop);
    labelTipMsg->setObjectName(QStringLiteral("labelTipMsg"));
    labelTipMsg->setWordWrap(true);
    labelTipMsg->setTextFormat(Qt::RichText);
    // Links react to mouse and keyboard. Opening external links is not switched on, so activating
    // one emits linkActivated with its href instead of launching a browser.
    labelTipMsg->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The stretch of 1 gives the hint the spare width. Its wrapping, and so the height of the bar,
    // therefore depends on the window width.
    horizontalLayout_4->addWidget(labelTipMsg, 1);
    horizontalSpacer = new QSpacerItem(118, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    horizontalLayout_4->addItem(horizontalSpacer);
    // label_8, the combo box and label_9 read as one sentence with the page number in the middle,
    // so they must be added in this order. The combo box starts without entries.
    label_8 = new QLabel(widgetTop);
    label_8->setObjectName(QStringLiteral("label_8"));
    horizontalLayout_4->addWidget(label_8);
    cbxSufaceSetting = new QComboBox(widgetTop);
    cbxSufaceSetting->setObjectName(QStringLiteral("cbxSufaceSetting"));
    cbxSufaceSetting->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    cbxSufaceSetting->setFixedWidth(50);
    horizontalLayout_4->addWidget(cbxSufaceSetting);
    label_9 = new QLabel(widgetTop);
    label_9->setObjectName(QStringLiteral("label_9"));
    horizontalLayout_4->addWidget(label_9);
    verticalLayout->addWidget(widgetTop);

    // The page, the loading label and the page buttons.
    verticalLayoutContent = column();
    verticalLayoutContent->setObjectName(QStringLiteral("verticalLayoutContent"));
    graphicsViewContainer = new QWidget(widgetContent);
    graphicsViewContainer->setObjectName(QStringLiteral("graphicsViewContainer"));
    graphicsViewContainer->setMinimumHeight(100);
    horizontalLayout_3 = row(graphicsViewContainer);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    verticalLayout_2 = column();
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_4 = column();
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    {
        // Only the side margins are fixed, at 25. Top and bottom are what a fresh layout reports,
        // read from a temporary one because column() has already set this layout's own margins to
        // 0.
        const QMargins standard = QVBoxLayout().contentsMargins();
        verticalLayout_4->setContentsMargins(25, standard.top(), 25, standard.bottom());
    }
    graphicsView = new QGraphicsView(graphicsViewContainer);
    graphicsView->setObjectName(QStringLiteral("graphicsView"));
    // The view's own bars are off because separate ones are placed outside the 25 pixel margins,
    // below and to the right. Nothing in setupUi sets their range.
    graphicsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    graphicsView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalLayout_4->addWidget(graphicsView);
    verticalLayout_2->addLayout(verticalLayout_4);
    horizontalScrollBar = new QScrollBar(Qt::Horizontal, graphicsViewContainer);
    horizontalScrollBar->setObjectName(QStringLiteral("horizontalScrollBar"));
    verticalLayout_2->addWidget(horizontalScrollBar);
    horizontalLayout_3->addLayout(verticalLayout_2);
    verticalScrollBar = new QScrollBar(Qt::Vertical, graphicsViewContainer);
    verticalScrollBar->setObjectName(QStringLiteral("verticalScrollBar"));
    horizontalLayout_3->addWidget(verticalScrollBar);
    verticalLayoutContent->addWidget(graphicsViewContainer);

    // Shares the column with graphicsViewContainer instead of covering it. setupUi hides neither
    // of them.
    labelLoading = new QLabel(widgetContent);
    labelLoading->setObjectName(QStringLiteral("labelLoading"));
    labelLoading->setAlignment(Qt::AlignCenter);
    verticalLayoutContent->addWidget(labelLoading);

    verticalLayoutTool = column();
    verticalLayoutTool->setObjectName(QStringLiteral("verticalLayoutTool"));
    // This spacer and its twin below the buttons share the spare height, which centres the button
    // row vertically in its part of the column.
    verticalLayoutTool->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout_5 = row();
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    {
        const QMargins standard = QHBoxLayout().contentsMargins();
        horizontalLayout_5->setContentsMargins(10, standard.top(), 10, standard.bottom());
    }
    btnPre = new QPushButton(widgetContent);
    btnPre->setObjectName(QStringLiteral("btnPre"));
    btnPre->setCursor(Qt::PointingHandCursor);
    horizontalLayout_5->addWidget(btnPre);
    horizontalLayout_5->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnNext = new QPushButton(widgetContent);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnNext->setCursor(Qt::PointingHandCursor);
    horizontalLayout_5->addWidget(btnNext);
    verticalLayoutTool->addLayout(horizontalLayout_5);
    verticalLayoutTool->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayoutContent->addLayout(verticalLayoutTool);
    verticalLayout->addLayout(verticalLayoutContent);
    horizontalLayout->addLayout(verticalLayout);

    // The attribute area.
    widgetAttr = new QWidget(widgetContent);
    widgetAttr->setObjectName(QStringLiteral("widgetAttr"));
    // With 170 here, a left margin of 10 and no scroll bar taking up width, the frame inside is
    // 160 pixels wide.
    widgetAttr->setFixedWidth(170);
    widgetAttr->setAttribute(Qt::WA_StyledBackground);
    verticalLayout_3 = column(widgetAttr);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    // The scrolling area takes the whole height; its content holds the frame
    // 10 pixels from the left and keeps room for the frame's shadow.
    scrollAreaAttr = new QScrollArea(widgetAttr);
    scrollAreaAttr->setObjectName(QStringLiteral("scrollAreaAttr"));
    scrollAreaAttr->setFrameShape(QFrame::NoFrame);
    scrollAreaAttr->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollAreaAttr->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets attrArea grow to the viewport's height, so the two expanding spacers can centre a short
    // frame. A taller frame makes the area scroll instead.
    scrollAreaAttr->setWidgetResizable(true);
    scrollAreaAttr->viewport()->setAutoFillBackground(false);
    // Has no parent yet; setWidget below hands it to the scroll area, which then owns it.
    attrArea = new AttrPanelArea;
    attrArea->setObjectName(QStringLiteral("attrArea"));
    verticalLayoutAttrArea = column(attrArea);
    verticalLayoutAttrArea->setObjectName(QStringLiteral("verticalLayoutAttrArea"));
    // The 5 pixels at top and bottom match the reach of the shadow painted in paintEvent. The
    // right margin is 0 because the shadow is clipped at that edge.
    verticalLayoutAttrArea->setContentsMargins(10, 5, 0, 5);
    verticalLayoutAttrArea->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    attrContainer = new QWidget(attrArea);
    attrContainer->setObjectName(QStringLiteral("attrContainer"));
    attrContainer->setAttribute(Qt::WA_StyledBackground);
    verticalLayoutAttr = column(attrContainer);
    verticalLayoutAttr->setObjectName(QStringLiteral("verticalLayoutAttr"));
    verticalLayoutAttrArea->addWidget(attrContainer);
    verticalLayoutAttrArea->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    attrArea->setFrame(attrContainer);
    scrollAreaAttr->setWidget(attrArea);
    // The area's grey shows around the frame.
    attrArea->setAutoFillBackground(false);
    verticalLayout_3->addWidget(scrollAreaAttr);
    horizontalLayout->addWidget(widgetAttr);

    horizontalLayout_2->addWidget(widgetContent);

    retranslateUi(editor);
    // Looks up children by object name to connect slots called on_name_signal on the editor, so it
    // has to run after all the widgets exist and are named.
    QMetaObject::connectSlotsByName(editor);
}

AttrPanelArea::AttrPanelArea(QWidget *parent) : QWidget(parent) {}

AttrPanelArea::~AttrPanelArea() = default;

// Watches one frame at a time; null stops the watching and the shadow. The cached pixmap can stay,
// since paintEvent compares its size with the new frame's.
void AttrPanelArea::setFrame(QWidget *frame)
{
    if (frame_)
        frame_->removeEventFilter(this);
    frame_ = frame;
    if (frame_)
        frame_->installEventFilter(this);
    update();
}

// Only observes: the event goes on to the base class, so the frame still receives it.
bool AttrPanelArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == frame_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            // The shadow lies outside the frame, where its own repaints do
            // not reach.
            update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Paints on the parent beneath the frame. Child widgets are drawn over their parent, so the frame
// covers the middle and the shadow shows only around it.
void AttrPanelArea::paintEvent(QPaintEvent *)
{
    if (!frame_ || frame_->isHidden())
        return;
    const QRect at = frame_->geometry();
    const qreal dpr = devicePixelRatioF();
    // The pixmap is rebuilt only for a new size or a new pixel ratio, for instance after moving to
    // another screen. A frame that merely moves reuses it.
    if (rings_.isNull() || ringsSize_ != at.size() || !qFuzzyCompare(rings_.devicePixelRatioF(), dpr)) {
        rings_ = BorderShadow::rings(at.width(), at.height(), dpr);
        ringsSize_ = at.size();
    }
    QPainter painter(this);
    // Where the frame's BorderShadow would draw: 5 pixels beyond its left,
    // top and bottom edges.
    painter.setClipRect(at.adjusted(-5, -5, 0, 5));
    painter.drawPixmap(at.topLeft() - QPoint(5, 5), rings_);
}

SteadyLabel::SteadyLabel(QWidget *parent) : QLabel(parent) {}

SteadyLabel::~SteadyLabel() = default;

// Sets the texts to reserve room for, not the one shown, which still comes from setText. With an
// empty list the size hints are those of a plain QLabel. updateGeometry makes the surrounding
// layout ask for the sizes again.
void SteadyLabel::setTexts(const QStringList &texts)
{
    texts_ = texts;
    heights_.clear();
    updateGeometry();
}

void SteadyLabel::changeEvent(QEvent *event)
{
    // A new font (the style sheet's, once polished) or style sizes the texts anew.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::ContentsRectChange)
        heights_.clear();
    QLabel::changeEvent(event);
}

// Measures with one spare label, created on first use and never shown. It has no parent, so the
// editor's style sheet does not reach it, and the font and layout settings are copied on each call
// to pick up changes. The next call replaces the text, so measure before calling again.
QLabel &SteadyLabel::probe(const QString &text) const
{
    if (!probe_)
        probe_ = std::make_unique<QLabel>();
    probe_->setFont(font());
    probe_->setWordWrap(wordWrap());
    probe_->setTextFormat(textFormat());
    probe_->setAlignment(alignment());
    probe_->setMargin(margin());
    probe_->setIndent(indent());
    probe_->setContentsMargins(contentsMargins());
    probe_->setText(text);
    return *probe_;
}

// Caches the tallest reserved text for each width, while the shown text is measured anew on each
// call. If the reserved texts need 16 and 32 pixels at some width, 32 is stored; a shown text
// needing 48 returns 48 and leaves the 32 in place.
int SteadyLabel::heightForWidth(int width) const
{
    // Has to precede the lookup: polishing can apply the style sheet's font, and the resulting
    // changeEvent empties heights_.
    const_cast<SteadyLabel *>(this)->ensurePolished();
    const auto known = heights_.constFind(width);
    if (known != heights_.constEnd())
        return std::max(*known, QLabel::heightForWidth(width));
    int tallest = 0;
    for (const QString &text : texts_)
        tallest = std::max(tallest, probe(text).heightForWidth(width));
    heights_.insert(width, tallest);
    return std::max(tallest, QLabel::heightForWidth(width));
}

// Width and height grow independently, so hints of 300 by 20 and 100 by 40 combine to 300 by 40.
// Nothing is cached here; each call measures every text.
QSize SteadyLabel::sizeHint() const
{
    const_cast<SteadyLabel *>(this)->ensurePolished();
    QSize size = QLabel::sizeHint();
    for (const QString &text : texts_)
        size = size.expandedTo(probe(text).sizeHint());
    return size;
}

// Raises the minimum in the same way, so a layout squeezing the label still leaves room for the
// largest of the texts.
QSize SteadyLabel::minimumSizeHint() const
{
    const_cast<SteadyLabel *>(this)->ensurePolished();
    QSize size = QLabel::minimumSizeHint();
    for (const QString &text : texts_)
        size = size.expandedTo(probe(text).minimumSizeHint());
    return size;
}

// The sentence is inserted as HTML, so a literal < or & in it must be escaped beforehand. The href
// "viewsample" is the string that linkActivated delivers, and a handler has to compare against
// exactly that.
QString SchemaEditWidgetForm::hintWithExampleLink(const QString &sentence)
{
    return QStringLiteral("<html><head/><body><p>%1<a href=\"viewsample\"><span style=\" text-decoration: none; "
                          "color: #2BD48D;\">查看示例</span></a></p></body></html>")
        .arg(sentence);
}

// Needs the widgets from setupUi and can be called again later. Each call puts the default hint
// back in labelTipMsg, whatever it showed before, and leaves the texts given to setTexts as they
// were.
void SchemaEditWidgetForm::retranslateUi(QWidget *editor)
{
    editor->setWindowTitle(QCoreApplication::translate("SchemaEditWidget", "SchemaPage"));
    labelTipLogo->setText(QCoreApplication::translate("SchemaEditWidget", "提示"));
    labelTipMsg->setText(hintWithExampleLink(QCoreApplication::translate(
        "SchemaEditWidget", "择客观题填涂区域，勿框入题号，框选结果不精确时可点击边框手动调整。")));
    label_8->setText(QCoreApplication::translate("SchemaEditWidget", "当前页修改为第"));
    label_9->setText(QCoreApplication::translate("SchemaEditWidget", "页题卡"));
    // Kept empty so that only the style sheet's image appears on the buttons.
    btnPre->setText(QString());
    btnNext->setText(QString());
}
