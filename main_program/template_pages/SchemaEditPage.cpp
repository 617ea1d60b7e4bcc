/*
 * Builds the framing step of the template editor, with page buttons and region tools on the left
 * and the canvas with its view bar on the right, and keeps those controls in step with the
 * SchemaEditWidget that holds the template. Clicks are turned into calls on that widget, and its
 * signals come back to refresh the page buttons, the tool states and the tools shown. The widget's
 * state is the reference: a refused click is undone by reading it again. onEnter() loads a
 * template from the wizard values, submitSchema() checks it and asks before saving, and the wizard
 * moves on only when the widget reports a successful save.
 */
#include "SchemaEditPage.h"

#include "AutoExpandScrollArea.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "PopupTip.h"
#include "QFlowLayout.h"
#include "SchemaEditWidget.h"
#include "ToastTip.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// These literals hold UTF-8 bytes, so they are turned into text with QString::fromUtf8; a Latin-1
// conversion would garble them.
const char kFramingToast[] = "请先完成或删除当前正在创建的对象。";
const char kExamNumberExists[] = "当前已经存在一个考号标识,如需重新框选，请先删除已有考号标识。";
const char kAbsenceExists[] = "当前已经存在一个缺考标识,如需重新框选，请先删除已有缺考标识。";

// Element types of the object tools.
enum ToolType {
    // These numbers are handed to setCreateType() and compared with what currentCreateType()
    // returns, so they have to stay equal to the editor's own element types.
    Absence = 4,
    ExamNumber = 5,
    Barcode = 6,
    Objective = 7,
    Subjective = 8,
    Optional = 9,
    Seal = 10,
    Locating = 11,
};

// Style sheet rules that select on a dynamic property, such as complete_error or image_error, are
// not matched again when the property changes. Unpolishing and polishing makes the style evaluate
// them anew; without it the button would keep its old colours.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// A one pixel wide separator. A plain VLine frame is drawn in the widget's foreground colour,
// which the "#widgetViewTools QFrame" rule of the page's style sheet sets.
QFrame *verticalLine(QWidget *parent, const char *name)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setMaximumWidth(1);
    return line;
}

} // namespace

// buildForm() has to run first, since the connections below use the editor and the buttons it
// creates. Where one signal has two slots, as cureentSurfaceChanged has, Qt runs them in the order
// connected: the page buttons first, then the tools.
SchemaEditPage::SchemaEditPage(QWidget *parent) : StepNavgateContentWidget(parent)
{
    buildForm();
    SchemaEditWidget *e = m_schemaEditWidget;
    connect(e, &SchemaEditWidget::surfaceCountChanged, this, &SchemaEditPage::updatePageButtons);
    connect(e, &SchemaEditWidget::cureentSurfaceChanged, this, &SchemaEditPage::updatePageButtons);
    connect(e, &SchemaEditWidget::cureentSurfaceChanged, this, &SchemaEditPage::updateToolStates);
    connect(e, &SchemaEditWidget::kaohaoBiaoshiStateChanged, this, &SchemaEditPage::updateToolStates);
    connect(e, &SchemaEditWidget::queKaoStateChanged, this, &SchemaEditPage::updateToolStates);
    connect(e, &SchemaEditWidget::schemaSaveSuccessed, this, &SchemaEditPage::onSchemaSaved);
    connect(e, &SchemaEditWidget::paperStructChanged, this, &SchemaEditPage::updateToolVisibility);
    connect(e, &SchemaEditWidget::surfaceImageProblemsChanged, this, &SchemaEditPage::updatePageButtons);
    connect(e, &SchemaEditWidget::backToListRequested, this, &SchemaEditPage::backToList);

    // clicked arrives after the button has already checked itself, so the handler either confirms
    // that check or has updateToolStates() take it back. The type passed with each button must
    // match the case for that button in updateToolStates().
    connect(m_btnDingweiquTool, &QPushButton::clicked, this, [this] { onObjectToolClicked(m_btnDingweiquTool, Locating); });
    connect(m_btnKaohaoTool, &QPushButton::clicked, this, [this] { onObjectToolClicked(m_btnKaohaoTool, ExamNumber); });
    connect(m_btnTiaomaTool, &QPushButton::clicked, this, [this] { onObjectToolClicked(m_btnTiaomaTool, Barcode); });
    connect(m_btnQuekaoTool, &QPushButton::clicked, this, [this] { onObjectToolClicked(m_btnQuekaoTool, Absence); });
    connect(m_btnKeguantiTool, &QPushButton::clicked, this, [this] { onObjectToolClicked(m_btnKeguantiTool, Objective); });
    connect(m_btnZhuguantiTool, &QPushButton::clicked, this, [this] { onObjectToolClicked(m_btnZhuguantiTool, Subjective); });
    connect(m_btnXuanzuotiTool, &QPushButton::clicked, this, [this] { onObjectToolClicked(m_btnXuanzuotiTool, Optional); });
    connect(m_btnInfomaskareaTool, &QPushButton::clicked, this, [this] { onObjectToolClicked(m_btnInfomaskareaTool, Seal); });
    connect(m_btnSubmit, &QPushButton::clicked, this, &SchemaEditPage::submitSchema);
    // The button is checkable, so a second click would uncheck it. The handler asks for drag mode
    // regardless of the check and then refreshes, which checks the button again: drag mode is left
    // by choosing a tool, not by clicking here twice.
    connect(m_btnDrag, &QToolButton::clicked, this, [this] {
        m_schemaEditWidget->setDragMode(true);
        updateToolStates();
    });
    connect(m_btnLeft, &QToolButton::clicked, e, &SchemaEditWidget::rotateCurrentSurfaceLeft);
    connect(m_btnRight, &QToolButton::clicked, e, &SchemaEditWidget::rotateCurrentSurfaceRight);
    // "zoomout" enlarges and "zoomin" shrinks.
    connect(m_btnZoomout, &QToolButton::clicked, this, [this] {
        m_schemaEditWidget->zoomIn();
        updateScaleLabel();
    });
    connect(m_btnZoomin, &QToolButton::clicked, this, [this] {
        m_schemaEditWidget->zoomOut();
        updateScaleLabel();
    });
    connect(m_btnClear, &QToolButton::clicked, this, &SchemaEditPage::onClearPage);
    connect(m_btnDelete, &QToolButton::clicked, this, &SchemaEditPage::onDeletePage);
}

SchemaEditPage::~SchemaEditPage() = default;

// Assembles the widgets and then sets one style sheet on the page for all of them. Its rules
// select by object name, so renaming a child here or in the two panel builders silently drops its
// styling.
void SchemaEditPage::buildForm()
{
    setObjectName(QStringLiteral("SchemaEditPage"));
    resize(1167, 830);
    auto *horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addWidget(buildLeftPanel());

    auto *right = new QWidget(this);
    right->setObjectName(QStringLiteral("widgetRight"));
    right->setAttribute(Qt::WA_StyledBackground);
    auto *rightColumn = new QVBoxLayout(right);
    rightColumn->setSpacing(0);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(right);
    content->setObjectName(QStringLiteral("widgetContent"));
    content->setAttribute(Qt::WA_StyledBackground);
    auto *contentRow = new QHBoxLayout(content);
    contentRow->setContentsMargins(0, 0, 0, 0);
    m_schemaEditWidget = new SchemaEditWidget(content);
    m_schemaEditWidget->setObjectName(QStringLiteral("schemaEditWidget"));
    contentRow->addWidget(m_schemaEditWidget);
    rightColumn->addWidget(content, 1);
    rightColumn->addWidget(buildViewTools(right));
    horizontalLayout->addWidget(right, 1);

    setAttribute(Qt::WA_StyledBackground);
    // The complete_error rule follows the :checked rule and is equally specific, so it wins when
    // both match. The image_error rule for page buttons has its own :checked variant, so a page
    // with a problem stays red when it is the current one.
    setStyleSheet(QStringLiteral(
        "#widgetLeft,#widgetYema,#scrollAreaYema{background:white;}"
        "#scrollAreaYema{border:none;}"
        "#labelYema,#labelKuangxuan{font:12px \"微软雅黑\";color:#92A0AF;}"
        "#widgetYema QPushButton{font:13px \"微软雅黑\";min-width:23px;max-width:23px;min-height:20px;max-height:20px;"
        "border:1px solid #D2E2E5;border-radius:2px;background:white;color:#2BD48D;}"
        "#widgetYema QPushButton:checked{min-width:25px;max-width:25px;min-height:22px;max-height:22px;"
        "background:#2BD48D;color:white;}"
        "#widgetYema QPushButton[image_error=true]{border:1px solid #FF6C59;color:#FF6C59;}"
        "#widgetYema QPushButton[image_error=true]:checked{background:#FF6C59;color:white;}"
        "#widgetTools QPushButton{font:12px \"微软雅黑\";border-radius:14px;min-height:28px;border:1px solid #D2E2E5;"
        "background:white;color:#2BD48D;}"
        "#widgetTools QPushButton:disabled{background:#E3EEF3;color:#92A0AF;}"
        "#widgetTools QPushButton:checked{border:1px solid #2BD48D;background:#2BD48D;color:white;}"
        "#widgetTools QPushButton[complete_error=true]{background:rgba(255,108,89,20);"
        "border:1px solid rgba(255,108,89,102);color:#FF6C59;}"
        "#btnKaohaoTool{border-top-right-radius:0px;border-bottom-right-radius:0px;}"
        "#btnTiaomaTool{border-top-left-radius:0px;border-bottom-left-radius:0px;border-left:none;}"
        "#btnSubmit{font:14px \"微软雅黑\";color:white;background:#FF994A;border:1px solid #FF994A;border-radius:4px;"
        "min-height:32px;}"
        "#btnSubmit:hover{background:rgba(255,153,74,216);border:1px solid rgba(255,153,74,216);}"
        "#widgetRight,#widgetContent{background:rgb(232, 236, 240);}"
        "#widgetViewTools{background:rgba(0,0,0,153);}"
        "#widgetViewTools QToolButton{font:12px \"微软雅黑\";color:white;border:none;background-color:transparent;"
        "background-position:left center;background-repeat:no-repeat;padding-left:23px;}"
        "#widgetViewTools QToolButton:hover{color:#2BD48D;}"
        "#btnDrag{background-image:url(:/Korvane/Resources/imgs/tuodong.png);}"
        "#btnDrag:hover,#btnDrag:checked{color:#2BD48D;background-image:url(:/Korvane/Resources/imgs/tuodong-h.png);}"
        "#btnLeft{background-image:url(:/Korvane/Resources/imgs/left.png);}"
        "#btnLeft:hover{background-image:url(:/Korvane/Resources/imgs/left-h.png);}"
        "#btnRight{background-image:url(:/Korvane/Resources/imgs/right.png);}"
        "#btnRight:hover{background-image:url(:/Korvane/Resources/imgs/right-h.png);}"
        "#btnZoomout{background-image:url(:/Korvane/Resources/imgs/zoomout.png);}"
        "#btnZoomout:hover{background-image:url(:/Korvane/Resources/imgs/zoomout-h.png);}"
        "#btnZoomin{background-image:url(:/Korvane/Resources/imgs/zoomin.png);}"
        "#btnZoomin:hover{background-image:url(:/Korvane/Resources/imgs/zoomin-h.png);}"
        "#btnClear{background-image:url(:/Korvane/Resources/imgs/qingkong.png);}"
        "#btnClear:hover{background-image:url(:/Korvane/Resources/imgs/qingkong-h.png);}"
        "#btnDelete{background-image:url(:/Korvane/Resources/imgs/shanchu.png);}"
        "#btnDelete:hover{background-image:url(:/Korvane/Resources/imgs/shanchu-h.png);}"
        "#widgetViewTools QFrame{color:rgba(151,151,151,255);}"
        "#labelScale{font:14px \"微软雅黑\";color:white;background:transparent;}"));
}

// Stacks the page buttons over the region tools and the submit button. The expanding spacer at the
// bottom takes the spare height, which keeps everything above it together at the top.
QWidget *SchemaEditPage::buildLeftPanel()
{
    auto *left = new QWidget(this);
    left->setObjectName(QStringLiteral("widgetLeft"));
    left->setAttribute(Qt::WA_StyledBackground);
    left->setFixedWidth(160);
    auto *column = new QVBoxLayout(left);
    column->setSpacing(0);
    column->setContentsMargins(0, 27, 0, 0);

    auto *yemaHead = new QVBoxLayout;
    yemaHead->setSpacing(6);
    yemaHead->setContentsMargins(15, 0, 15, 0);
    auto *labelYema = new QLabel(QStringLiteral("页码"), left);
    labelYema->setObjectName(QStringLiteral("labelYema"));
    yemaHead->addWidget(labelYema);
    yemaHead->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));
    column->addLayout(yemaHead);

    m_scrollAreaYema = new AutoExpandScrollArea(left);
    m_scrollAreaYema->setObjectName(QStringLiteral("scrollAreaYema"));
    m_scrollAreaYema->setFrameShape(QFrame::NoFrame);
    // The vertical policy Maximum caps the area at its size hint, so it does not take the panel's
    // spare height and push the tools down.
    m_scrollAreaYema->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    m_scrollAreaYema->setWidgetResizable(true);
    m_scrollAreaYema->setAlignment(Qt::AlignCenter);
    m_widgetYema = new QWidget;
    m_widgetYema->setObjectName(QStringLiteral("widgetYema"));
    m_widgetYema->setAttribute(Qt::WA_StyledBackground);
    // The panel is 160 wide and the tools column below has margins of 15 on both sides: 160 - 15 -
    // 15 = 130, so the page buttons get the same width as the tools.
    m_widgetYema->setMaximumWidth(130);
    m_flowYema = new QFlowLayout(m_widgetYema, 10, 12);
    m_flowYema->setContentsMargins(0, 0, 0, 0);
    // The scroll area takes ownership of the widget, which was made without a parent. The layout
    // is installed before this call, as QScrollArea requires for the widget to be sized properly.
    m_scrollAreaYema->setWidget(m_widgetYema);
    column->addWidget(m_scrollAreaYema);

    auto *toolsColumn = new QVBoxLayout;
    toolsColumn->setSpacing(0);
    toolsColumn->setContentsMargins(15, 0, 15, 0);
    toolsColumn->addItem(new QSpacerItem(20, 30, QSizePolicy::Fixed, QSizePolicy::Fixed));
    auto *labelKuangxuan = new QLabel(QStringLiteral("框选模板"), left);
    labelKuangxuan->setObjectName(QStringLiteral("labelKuangxuan"));
    toolsColumn->addWidget(labelKuangxuan);
    toolsColumn->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto *tools = new QWidget(left);
    tools->setObjectName(QStringLiteral("widgetTools"));
    tools->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *toolColumn = new QVBoxLayout(tools);
    toolColumn->setContentsMargins(7, 0, 7, 0);
    toolColumn->setSpacing(4);
    // Auto-exclusive buttons form a group with their siblings, so the shared parent makes these
    // tools one group in which checking one unchecks the others. Such a group does not let its
    // checked button be unchecked, which is why code that wants none checked lifts the flag first.
    const auto tool = [tools](const char *name, const QString &text) {
        auto *b = new QPushButton(text, tools);
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    const auto arrow = [tools](const char *name) {
        auto *l = new QLabel(tools);
        l->setObjectName(QString::fromLatin1(name));
        l->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/xiayibu.png")));
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    m_btnDingweiquTool = tool("btnDingweiquTool", QStringLiteral("识别定位区域"));
    m_btnKaohaoTool = tool("btnKaohaoTool", QStringLiteral("考号填涂"));
    m_btnTiaomaTool = tool("btnTiaomaTool", QStringLiteral("条形码"));
    m_btnQuekaoTool = tool("btnQuekaoTool", QStringLiteral("缺考标记"));
    m_btnKeguantiTool = tool("btnKeguantiTool", QStringLiteral("客观题填涂区"));
    m_btnZhuguantiTool = tool("btnZhuguantiTool", QStringLiteral("主观题答题区"));
    m_btnXuanzuotiTool = tool("btnXuanzuotiTool", QStringLiteral("选做题号填涂区"));
    m_btnInfomaskareaTool = tool("btnInfomaskareaTool", QStringLiteral("框选密封区"));
    toolColumn->addWidget(m_btnDingweiquTool);
    toolColumn->addWidget(arrow("labelYanzhengquNext"));
    // The exam number and barcode buttons sit side by side without spacing and look like one pill:
    // the style sheet squares their inner corners and drops the barcode button's left border, so a
    // single line divides them.
    auto *examNumberRow = new QHBoxLayout;
    examNumberRow->setSpacing(0);
    examNumberRow->addWidget(m_btnKaohaoTool);
    examNumberRow->addWidget(m_btnTiaomaTool);
    toolColumn->addLayout(examNumberRow);
    toolColumn->addWidget(arrow("labelKaohaoNext"));
    toolColumn->addWidget(m_btnQuekaoTool);
    toolColumn->addWidget(arrow("labelQuekaoNext"));
    toolColumn->addWidget(m_btnKeguantiTool);
    // This arrow and the two made below are kept in members because updateToolVisibility() hides
    // them along with the tool they follow; the other arrows stay visible.
    m_labelKeguantiNext = arrow("labelKeguantiNext");
    toolColumn->addWidget(m_labelKeguantiNext);
    toolColumn->addWidget(m_btnZhuguantiTool);
    m_labelZhuguantiNext = arrow("labelZhuguantiNext");
    toolColumn->addWidget(m_labelZhuguantiNext);
    toolColumn->addWidget(m_btnXuanzuotiTool);
    m_labelXuanzuotiNext = arrow("labelXuanzuotiNext");
    toolColumn->addWidget(m_labelXuanzuotiNext);
    toolColumn->addWidget(m_btnInfomaskareaTool);
    toolsColumn->addWidget(tools);
    toolsColumn->addItem(new QSpacerItem(0, 50, QSizePolicy::Fixed, QSizePolicy::Fixed));
    m_btnSubmit = new QPushButton(QStringLiteral("提交模板"), left);
    m_btnSubmit->setObjectName(QStringLiteral("btnSubmit"));
    m_btnSubmit->setCursor(Qt::PointingHandCursor);
    toolsColumn->addWidget(m_btnSubmit);
    toolsColumn->addItem(new QSpacerItem(0, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    column->addLayout(toolsColumn);
    return left;
}

// Builds the dark bar under the canvas. Only a leading spacer expands, so the tools are pushed to
// the right end. The drag button alone is checkable, because it shows a mode while the others act
// once.
QWidget *SchemaEditPage::buildViewTools(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("widgetViewTools"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(44);
    auto *row = new QHBoxLayout(bar);
    const auto button = [bar](const char *name, const QString &text) {
        auto *b = new QToolButton(bar);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    m_btnDrag = button("btnDrag", QStringLiteral("拖动"));
    m_btnDrag->setCheckable(true);
    m_btnLeft = button("btnLeft", QStringLiteral("左旋90°"));
    m_btnLeft->setIconSize(QSize(24, 24));
    m_btnRight = button("btnRight", QStringLiteral("右旋90°"));
    m_btnRight->setIconSize(QSize(24, 24));
    m_btnZoomout = button("btnZoomout", QString());
    m_btnZoomout->setMaximumWidth(24);
    m_btnZoomin = button("btnZoomin", QString());
    m_btnZoomin->setMaximumWidth(24);
    m_btnClear = button("btnClear", QStringLiteral("清空本页框选"));
    m_btnDelete = button("btnDelete", QStringLiteral("删除"));

    auto *zoom = new QWidget(bar);
    zoom->setObjectName(QStringLiteral("horizontalWidget"));
    auto *zoomRow = new QHBoxLayout(zoom);
    zoomRow->setContentsMargins(0, 0, 0, 0);
    zoomRow->setSpacing(0);
    m_labelScale = new QLabel(QStringLiteral("100%"), zoom);
    m_labelScale->setObjectName(QStringLiteral("labelScale"));
    m_labelScale->setFixedWidth(40);
    m_labelScale->setAlignment(Qt::AlignCenter);
    // The zoom buttons' icons take no text indent.
    m_btnZoomout->setStyleSheet(QStringLiteral("padding-left:0px;"));
    // A widget's own style sheet takes precedence over an ancestor's, so this beats the 23 pixel
    // padding the page's sheet gives the bar's buttons. With that padding a 24 pixel wide button
    // would have almost no content area left.
    m_btnZoomin->setStyleSheet(QStringLiteral("padding-left:0px;"));
    m_btnZoomout->setFixedSize(24, 24);
    m_btnZoomin->setFixedSize(24, 24);
    zoomRow->addWidget(verticalLine(zoom, "line_5"));
    zoomRow->addSpacing(13);
    zoomRow->addWidget(m_btnZoomout);
    zoomRow->addSpacing(10);
    zoomRow->addWidget(m_labelScale);
    zoomRow->addSpacing(11);
    zoomRow->addWidget(m_btnZoomin);
    zoomRow->addSpacing(13);
    zoomRow->addWidget(verticalLine(zoom, "line_6"));

    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_btnDrag);
    row->addWidget(verticalLine(bar, "line_3"));
    row->addWidget(m_btnLeft);
    row->addWidget(verticalLine(bar, "line_4"));
    row->addWidget(m_btnRight);
    row->addWidget(zoom);
    row->addWidget(m_btnClear);
    row->addWidget(verticalLine(bar, "line_7"));
    row->addWidget(m_btnDelete);
    return bar;
}

// Lists the buttons in layout order, so an index in the result is a page index. A removed button
// has left the layout before its delayed deletion, so it is not listed while it still exists as a
// child.
QList<QPushButton *> SchemaEditPage::pageButtons() const
{
    QList<QPushButton *> buttons;
    for (int i = 0; i < m_flowYema->count(); ++i)
        if (auto *b = qobject_cast<QPushButton *>(m_flowYema->itemAt(i)->widget()))
            buttons << b;
    return buttons;
}

// Starts the step from the wizard values. The first tool is selected on every entry, but the
// template is replaced only when "action" is "import" or "open"; with any other value, or none,
// the editor keeps what it holds. "import" hands over the image paths, while "open" downloads a
// stored template.
void SchemaEditPage::onEnter()
{
    selectTool(m_btnDingweiquTool, Locating);
    const QMap<QString, QVariant> &values = wizardValues();
    if (!values.contains(QStringLiteral("action")))
        return;
    const QString action = values.value(QStringLiteral("action")).toString();
    if (action != QLatin1String("import") && action != QLatin1String("open"))
        return;
    // The ids are read through text, so a number or a string of digits gives the same value; a
    // missing or non-numeric one gives 0.
    const qint64 examId = values.value(QStringLiteral("examID")).toString().toLongLong();
    const qint64 subjectId = values.value(QStringLiteral("examSubjectID")).toString().toLongLong();
    // Nothing of the template edited before shows, nor can be submitted,
    // while this one loads (or when it cannot be loaded); nor is any of its
    // tools marked incomplete.
    m_schemaEditWidget->clearSchema();
    clearCompleteErrors();
    m_schemaEditWidget->setExamInfo(examId, values.value(QStringLiteral("examName")).toString(), subjectId,
                                    values.value(QStringLiteral("courseName")).toString());
    // The zoom handlers refresh the label themselves and no signal is connected for it, so it is
    // also brought up to date here after the reset.
    updateScaleLabel();
    if (action == QLatin1String("import")) {
        m_schemaEditWidget->importImages(values.value(QStringLiteral("imgpaths")).toStringList());
        return;
    }
    if (m_schemaEditWidget->downloadSchema())
        return;
    // The download said why it failed; without a template this step has
    // nothing to offer, so the user is taken back to the template list
    // (after this entry, which a route is still running).
    const QPointer<SchemaEditPage> self(this);
    // The conditions are tested when the queued call runs, since things may have changed
    // meanwhile. If subject 7 failed to load and the step was entered again for subject 9 before
    // the call ran, the ids differ and the user is not sent away from subject 9. The same goes for
    // a page that is hidden or has got surfaces by then.
    QMetaObject::invokeMethod(
        this,
        [self, subjectId] {
            if (!self || !self->isVisible() || self->m_schemaEditWidget->surfaceCount() > 0
                || self->m_schemaEditWidget->examSubjectId() != subjectId)
                return;
            if (Korvane *root = Korvane::instance())
                root->navigate(QStringLiteral("/korvane/schemapage/schemalist"));
        },
        Qt::QueuedConnection);
}

// A load begun by onEnter() may still be showing its animation when the user moves to another
// step; the editor widget outlives the visit, so it is stopped here.
void SchemaEditPage::onLeave() { m_schemaEditWidget->stopLoadingAnimation(); }

// Undoes what the drag branch of updateToolStates() does. It has to run before a tool is checked,
// or the tool checked earlier would stay checked beside the new one.
void SchemaEditPage::restoreToolExclusivity()
{
    for (QPushButton *b : {m_btnDingweiquTool, m_btnKaohaoTool, m_btnTiaomaTool, m_btnQuekaoTool, m_btnKeguantiTool,
                           m_btnZhuguantiTool, m_btnXuanzuotiTool, m_btnInfomaskareaTool})
        b->setAutoExclusive(true);
}

void SchemaEditPage::setCompleteError(QAbstractButton *button, bool error)
{
    button->setProperty("complete_error", error);
    repolish(button);
}

// Buttons not marked are skipped, which saves repolishing them. A property that was never set
// reads as an invalid QVariant, hence false.
void SchemaEditPage::clearCompleteErrors()
{
    for (QPushButton *b : {m_btnDingweiquTool, m_btnKaohaoTool, m_btnTiaomaTool, m_btnQuekaoTool, m_btnKeguantiTool,
                           m_btnZhuguantiTool, m_btnXuanzuotiTool, m_btnInfomaskareaTool})
        if (b->property("complete_error").toBool())
            setCompleteError(b, false);
}

// Makes one tool current in both the buttons and the editor: exclusivity comes back first, so that
// checking the button unchecks the others, then drag mode ends and the editor receives the type.
// Choosing a tool also removes its incomplete mark. It performs none of the checks of
// onObjectToolClicked(), so callers decide beforehand whether the choice is allowed.
void SchemaEditPage::selectTool(QAbstractButton *button, int type)
{
    restoreToolExclusivity();
    m_schemaEditWidget->setDragMode(false);
    m_btnDrag->setChecked(false);
    button->setChecked(true);
    setCompleteError(button, false);
    // Either kind of exam number mark will do, and a failed check marks both buttons for it, so
    // choosing one clears the mark on the other too.
    if (button == m_btnTiaomaTool)
        setCompleteError(m_btnKaohaoTool, false);
    else if (button == m_btnKaohaoTool)
        setCompleteError(m_btnTiaomaTool, false);
    m_schemaEditWidget->setCreateType(type);
    updateJoinedBorder();
}

// The line between the joined buttons is the right border of the exam number button, as the
// barcode button has no left border. It turns green when the exam number tool is checked,
// disappears when the barcode tool is, and otherwise an empty sheet brings back the grey border of
// the page's style sheet.
void SchemaEditPage::updateJoinedBorder()
{
    if (m_btnKaohaoTool->isChecked())
        m_btnKaohaoTool->setStyleSheet(QStringLiteral("border-right:1px solid #2BD48D;"));
    else if (m_btnTiaomaTool->isChecked())
        m_btnKaohaoTool->setStyleSheet(QStringLiteral("border-right:none;"));
    else
        m_btnKaohaoTool->setStyleSheet(QString());
}

// Returns true when the action must not go on, after telling the user why. The caller still has to
// restore any check the click has changed.
bool SchemaEditPage::refuseWhileFraming()
{
    if (!m_schemaEditWidget->isCreatingObject())
        return false;
    showToast(window(), QString::fromUtf8(kFramingToast), 3000);
    return true;
}

// Handles a click on a region tool. It is refused while a region is still being created, and also
// when the template already holds the exam number mark or absence mark that the tool would add a
// second time. The first reason that applies is the one shown.
void SchemaEditPage::onObjectToolClicked(QPushButton *button, int type)
{
    QString refusal;
    if (m_schemaEditWidget->isCreatingObject())
        refusal = QString::fromUtf8(kFramingToast);
    else if ((type == ExamNumber || type == Barcode) && m_schemaEditWidget->hasKaohaoBiaoshi())
        refusal = QString::fromUtf8(kExamNumberExists);
    else if (type == Absence && m_schemaEditWidget->hasQueKao())
        refusal = QString::fromUtf8(kAbsenceExists);
    if (!refusal.isEmpty()) {
        showToast(window(), refusal, 3000);
        // The clicked button is already checked although the editor still has its former type or
        // drag mode; the refresh puts the check back where the editor stands.
        updateToolStates();
        return;
    }
    if (type == Seal) {
        restoreToolExclusivity();
        button->setChecked(true);
        m_schemaEditWidget->setDragMode(false);
        m_btnDrag->setChecked(false);
        m_schemaEditWidget->setCreateType(Seal);
        return;
    }
    selectTool(button, type);
}

// Derives the tool buttons from the editor's state, in three stages: which of the two exam number
// tools is enabled, which tool or drag mode is checked, and whether to advance to the next region.
// It runs on the editor's signals as well as after a refused click, so it must give the same
// result when repeated.
void SchemaEditPage::updateToolStates()
{
    SchemaEditWidget *e = m_schemaEditWidget;
    const bool hasMark = e->hasKaohaoBiaoshi();
    const bool isBarcode = e->isKaohaoBiaoshiTiaoma();
    // With no exam number mark both tools are enabled. Once there is one, only the tool of its
    // kind stays enabled: a barcode disables the exam number tool, and a filled-in number disables
    // the barcode tool.
    m_btnKaohaoTool->setEnabled(!(hasMark && isBarcode));
    m_btnTiaomaTool->setEnabled(!(hasMark && !isBarcode));

    const QList<QPushButton *> tools = {m_btnDingweiquTool, m_btnKaohaoTool,  m_btnTiaomaTool,    m_btnQuekaoTool,
                                        m_btnKeguantiTool,  m_btnZhuguantiTool, m_btnXuanzuotiTool, m_btnInfomaskareaTool};
    if (e->isDragMode()) {
        // Drag mode has no current tool. Exclusivity stays off for as long as the mode lasts, and
        // restoreToolExclusivity() turns it on again when a tool is chosen or this method finds
        // the mode ended.
        for (QPushButton *b : tools) {
            b->setAutoExclusive(false);
            b->setChecked(false);
        }
        m_btnDrag->setChecked(true);
        return;
    }
    restoreToolExclusivity();
    QPushButton *current = nullptr;
    switch (e->currentCreateType()) {
    case Absence: current = m_btnQuekaoTool; break;
    case ExamNumber: current = m_btnKaohaoTool; break;
    case Barcode: current = m_btnTiaomaTool; break;
    case Objective: current = m_btnKeguantiTool; break;
    case Subjective: current = m_btnZhuguantiTool; break;
    case Optional: current = m_btnXuanzuotiTool; break;
    case Seal: current = m_btnInfomaskareaTool; break;
    case Locating: current = m_btnDingweiquTool; break;
    default: break;
    }
    if (current) {
        current->setChecked(true);
    } else {
        // No tool of the create type: none checked (auto-exclusivity keeps a
        // checked button checked, so it is lifted for the moment).
        for (QPushButton *b : tools) {
            b->setAutoExclusive(false);
            b->setChecked(false);
            b->setAutoExclusive(true);
        }
    }

    // Automatic advance through the regions of a page. A region still
    // waiting for its dialog is not framed yet: the advance follows when the
    // dialog has decided (the editor tells again then), so a refused click
    // meanwhile gives back the previous check and nothing else.
    if (e->isCreatingObject()) {
        updateJoinedBorder();
        return;
    }
    const bool markNow = e->hasKaohaoBiaoshi();
    const bool absentNow = e->hasQueKao();
    bool advance = false;
    // The exam number mark leads to the absence tool, or past it when an absence mark exists
    // already; the absence mark leads on by itself. The checked tool is part of each test, so a
    // user who has gone on to another tool is not pulled back.
    if (markNow && (m_btnKaohaoTool->isChecked() || m_btnTiaomaTool->isChecked())) {
        if (!absentNow)
            selectTool(m_btnQuekaoTool, Absence);
        else
            advance = true;
    } else if (absentNow && m_btnQuekaoTool->isChecked()) {
        advance = true;
    }
    if (advance) {
        // Takes the first question type the paper has. On a paper with only subjective questions,
        // framing the absence mark selects the subjective tool; with no questions of the three
        // types, the seal tool is next.
        if (e->hasObjectiveQuestions())
            selectTool(m_btnKeguantiTool, Objective);
        else if (e->hasSubjectiveQuestions())
            selectTool(m_btnZhuguantiTool, Subjective);
        else if (e->hasOptionalQuestions())
            selectTool(m_btnXuanzuotiTool, Optional);
        else
            selectTool(m_btnInfomaskareaTool, Seal);
    }
    updateJoinedBorder();
}

// Hides the tools for question types the paper lacks. The arrow after a tool goes with it, so the
// chain shows no two arrows in a row.
void SchemaEditPage::updateToolVisibility()
{
    const bool objective = m_schemaEditWidget->hasObjectiveQuestions();
    const bool subjective = m_schemaEditWidget->hasSubjectiveQuestions();
    const bool optional = m_schemaEditWidget->hasOptionalQuestions();
    m_btnKeguantiTool->setVisible(objective);
    m_labelKeguantiNext->setVisible(objective);
    m_btnZhuguantiTool->setVisible(subjective);
    m_labelZhuguantiNext->setVisible(subjective);
    m_btnXuanzuotiTool->setVisible(optional);
    m_labelXuanzuotiNext->setVisible(optional);
}

// Brings the row of buttons to one per page, then refreshes their marks and the current check.
// Buttons are added and removed at the end only, so the numbers always run from 1. If page 2 of 5
// is deleted, button 5 goes and buttons 2 to 4 stand for the pages that moved up.
void SchemaEditPage::updatePageButtons()
{
    const int n = m_schemaEditWidget->surfaceCount();
    int c = m_flowYema->count();
    while (c < n) {
        auto *b = new QPushButton(QString::number(c + 1), m_widgetYema);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setFixedSize(25, 22);
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QPushButton::clicked, this, &SchemaEditPage::onPageButtonClicked);
        m_flowYema->addWidget(b);
        ++c;
    }
    while (c > n) {
        // takeAt() hands the layout item to the caller, who must delete it; the widget is
        // separate. It is hidden at once because deleteLater() acts only when control returns to
        // the event loop.
        QLayoutItem *item = m_flowYema->takeAt(c - 1);
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
        --c;
    }
    m_flowYema->setGeometry(QRect(0, 0, 130, 150));
    const int current = m_schemaEditWidget->currentSurfaceIndex();
    const QList<QPushButton *> buttons = pageButtons();
    // A page whose images cannot be had is marked red, its reason in the tip.
    for (int i = 0; i < buttons.size(); ++i) {
        const QString problem = m_schemaEditWidget->surfaceImageProblem(i);
        QPushButton *b = buttons.at(i);
        b->setToolTip(problem.isEmpty() ? QString() : QStringLiteral("第%1页题卡图片无法获取：%2").arg(i + 1).arg(problem));
        // The style is evaluated again only when the mark really changes; this method runs on
        // several signals, and repolishing each button every time would be wasted work.
        if (b->property("image_error").toBool() != !problem.isEmpty()) {
            b->setProperty("image_error", !problem.isEmpty());
            repolish(b);
        }
    }
    // The index is tested because an editor without pages has no valid one. setChecked() does not
    // emit clicked, so this does not lead back into onPageButtonClicked().
    if (current >= 0 && current < buttons.size())
        buttons.at(current)->setChecked(true);
}

void SchemaEditPage::onPageButtonClicked()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    const int index = m_flowYema->indexOf(button);
    // Clicking the current page changes nothing, since an exclusive button stays checked, so this
    // comes before the framing test and shows no toast.
    if (index == m_schemaEditWidget->currentSurfaceIndex())
        return;
    // The click has already moved the check to the new page's button; the refresh gives it back to
    // the page still shown.
    if (refuseWhileFraming()) {
        updatePageButtons();
        return;
    }
    m_schemaEditWidget->setCurrentSurface(index);
}

void SchemaEditPage::updateScaleLabel()
{
    // The number is padded with spaces to three characters, so 75 shows as " 75%" and 100 as
    // "100%"; a longer number is not cut.
    m_labelScale->setText(QStringLiteral("%1%").arg(m_schemaEditWidget->zoomPercent(), 3, 10, QLatin1Char(' ')));
}

bool SchemaEditPage::confirm(const QString &question)
{
    const int answer = MyMessageBox::question(window(), question, QString(),
                                              {MyMessageBox::primaryButton(QStringLiteral("确定"), QMessageBox::Yes),
                                               MyMessageBox::secondaryButton(QStringLiteral("取消"), QMessageBox::Cancel)});
    // Only "确定" goes on; closing the box any other way keeps the work.
    return answer == QMessageBox::Yes;
}

// With no regions on the page the count test ends the method before any question is asked.
void SchemaEditPage::onClearPage()
{
    // Framed regions would be lost: the user confirms first.
    if (m_schemaEditWidget->currentRegionCount() == 0
        || !confirm(QStringLiteral("是否确认清空本页框选?\r\n本页已框选的内容将全部删除！")))
        return;
    m_schemaEditWidget->clearCurrentSurface();
}

// Asks where needed, lets the editor delete the page, then looks at what is left. The page count
// tells whether to leave, so a deletion that did not happen, or one that leaves other pages, keeps
// the user here.
void SchemaEditPage::onDeletePage()
{
    // A downloaded template's page is confirmed by the editor itself. Of a
    // new template, the only page (whose removal leaves the editor) and a
    // page with framed regions are confirmed here.
    if (!m_schemaEditWidget->isServerSchema() && m_schemaEditWidget->currentSurfaceIndex() >= 0) {
        const bool only = m_schemaEditWidget->surfaceCount() == 1;
        if (only && !confirm(QStringLiteral("是否确认删除当前页题卡?\r\n删除后将返回导入图片的步骤。")))
            return;
        if (!only && m_schemaEditWidget->currentRegionCount() > 0
            && !confirm(QStringLiteral("是否确认删除当前页题卡?\r\n本页已框选的内容将一并删除！")))
            return;
    }
    m_schemaEditWidget->deleteCurrentSurface();
    if (m_schemaEditWidget->surfaceCount() > 0)
        return;
    // No page is left: a new template goes back to the previous step of the wizard, a downloaded
    // one to the template list.
    if (!m_schemaEditWidget->isServerSchema()) {
        emit requestPreStep();
    } else if (Korvane *root = Korvane::instance()) {
        root->navigate(QStringLiteral("/korvane/schemapage/schemalist"));
    }
}

// Passes three gates before saving: no page image may be missing, the editor's check must return
// 0, and the user must confirm. The confirmation box is opened without waiting, so this method
// returns before the answer comes, and saving starts from the box's finished signal.
void SchemaEditPage::submitSchema()
{
    // A refusal is said above the middle of the button, within the window;
    // the tip takes no click, so the next one (on "重新下载", say) works.
    const auto tellAboveTheButton = [this](const QString &text) {
        SimplePopupTip::popupMessageOver(window(), text, m_btnSubmit->mapToGlobal(QPoint(m_btnSubmit->width() / 2, 0)),
                                         1);
    };
    QString message = m_schemaEditWidget->missingImagesMessage();
    if (!message.isEmpty()) {
        // Nothing is marked and nothing sent.
        tellAboveTheButton(message);
        return;
    }
    // The message is filled by the check and shown further down if the code is not 0.
    const int code = m_schemaEditWidget->checkSchema(message);
    if (code == 0) {
        // The answer that submits is the secondary button, while the primary one means checking
        // again. Only Yes starts the save, so any other result leaves the template as it is.
        const MyMessageBox::Buttons buttons = {MyMessageBox::primaryButton(QStringLiteral("我再检查一遍"), QMessageBox::No),
                                               MyMessageBox::secondaryButton(QStringLiteral("检查好了，提交"), QMessageBox::Yes)};
        auto *box = new MyMessageBox(window());
        box->setObjectName(QStringLiteral("submitConfirmation"));
        box->setQuestion(QStringLiteral("请仔细检查每页题卡的框选设置，\r\n否则任何错误都将导致无法正确切割 / 识别学生作答！"),
                         QString(), buttons);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The connection is kept so that it can be cut after the first finished signal.
        const QMetaObject::Connection save = connect(box, &MaskDialog::finished, this, [this](int result) {
            // The save runs once the box has finished closing: it turns the
            // event loop behind its overlay, which may delete the box.
            if (result == QMessageBox::Yes)
                QMetaObject::invokeMethod(
                    this, [this] { m_schemaEditWidget->saveSchema(); }, Qt::QueuedConnection);
        });
        // Connected after the save handler and so run after it: the answer has been handled by the
        // time the connection is cut. Should finished be emitted again before the box is deleted,
        // no second save is queued.
        connect(box, &MaskDialog::finished, box, [box, save](int) {
            QObject::disconnect(save);
            box->deleteLater();
        });
        box->execAsyn();
        return;
    }
    QList<QAbstractButton *> marked;
    // Maps the check's code to the tools to mark. Code 5 marks both exam number tools, as either
    // would settle it, and 9 and 10 mark the same tool. Other codes mark nothing, and the message
    // alone tells the reason.
    switch (code) {
    case 5: marked = {m_btnKaohaoTool, m_btnTiaomaTool}; break;
    case 6: marked = {m_btnKeguantiTool}; break;
    case 7: marked = {m_btnZhuguantiTool}; break;
    case 9:
    case 10: marked = {m_btnXuanzuotiTool}; break;
    default: break;
    }
    for (QAbstractButton *b : marked)
        setCompleteError(b, true);
    tellAboveTheButton(message);
}

// Reached through the editor's schemaSaveSuccessed signal, so a save that does not report success
// leaves the wizard on this step.
void SchemaEditPage::onSchemaSaved() { emit requestNextStep(); }

void SchemaEditPage::backToList()
{
    // Changes on the pages that could be had would be lost: asked first.
    if (!canLeave())
        return;
    if (Korvane *root = Korvane::instance())
        root->navigate(QStringLiteral("/korvane/schemapage/schemalist"));
}

// Returns true at once when nothing has changed. Otherwise only the confirming button allows
// leaving; cancelling or closing the box any other way keeps the user on the page. backToList()
// relies on this before it navigates.
bool SchemaEditPage::canLeave()
{
    if (!m_schemaEditWidget->isSchemaChanged())
        return true;
    const int answer = MyMessageBox::question(window(), QStringLiteral("题卡模板还未提交,是否确认离开?"), QString(),
                                              {MyMessageBox::secondaryButton(QStringLiteral("取消"), QMessageBox::Cancel),
                                               MyMessageBox::primaryButton(QStringLiteral("确定"), QMessageBox::Yes)});
    return answer == QMessageBox::Yes;
}
