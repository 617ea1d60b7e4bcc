/*
 * Displays a template on a read-only canvas and turns clicks on the surrounding controls into
 * calls on that canvas or requests to the step wizard. onEnter() copies the chosen exam and
 * subject from the shared wizard values to the canvas and starts the download. The canvas reports
 * back through its surface signals, which rebuild the row of page buttons, and a click there
 * selects a surface in turn. The editable flag read in onEnter() decides whether editing and
 * deletion go ahead, so it has to be current before either is used.
 */
#include "ViewSchemaPage.h"

#include "Korvane.h"
#include "MyMessageBox.h"
#include "SchemaEditWidget.h"
#include "ToastTip.h"
#include "ZWStackedLayout.h"
#include "SmallWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// Builds the widgets first, because every connection below dereferences a member that buildForm()
// fills in. The page buttons are not made here: they appear when the canvas signals a change in
// its surfaces.
ViewSchemaPage::ViewSchemaPage(QWidget *parent) : StepNavgateContentWidget(parent)
{
    buildForm();
    // The tool bar floats over the content: both get the whole page.
    new ZWStackedLayout(this);
    // raise() reorders siblings only. It works here because the tool bar is a direct child of the
    // page, as the paper content is; inside the content widget it could not be lifted above it.
    m_widgetToolView->raise();

    m_schemaEditWidget->setReadOnly(true);
    // Both signals lead to the same slot, which brings the number of buttons and the checked one
    // up to date together, so it does not matter which of the two arrives first.
    connect(m_schemaEditWidget, &SchemaEditWidget::surfaceCountChanged, this, &ViewSchemaPage::refreshSurfaceButtons);
    connect(m_schemaEditWidget, &SchemaEditWidget::cureentSurfaceChanged, this, &ViewSchemaPage::refreshSurfaceButtons);
    // A signal is connected to a signal: the click leaves as this page's own requestPreStep, and
    // whoever listens to that performs the step back.
    connect(m_btnFanhui, &QToolButton::clicked, this, &StepNavgateContentWidget::requestPreStep);
    // A page whose images cannot be had offers the way back to the list.
    connect(m_schemaEditWidget, &SchemaEditWidget::backToListRequested, this, &StepNavgateContentWidget::requestPreStep);
    connect(m_btnZoominView, &QPushButton::clicked, this, [this] {
        m_schemaEditWidget->zoomOut();
        showScale();
    });
    connect(m_btnZoomoutView, &QPushButton::clicked, this, [this] {
        m_schemaEditWidget->zoomIn();
        showScale();
    });
    connect(m_btnEditTemplate, &QPushButton::clicked, this, &ViewSchemaPage::editTemplate);
    connect(m_btnDeleteTemplate, &QPushButton::clicked, this, &ViewSchemaPage::deleteTemplate);
    showScale();
}

ViewSchemaPage::~ViewSchemaPage() = default;

// Creates the header, the row of page buttons, the canvas and the tool bar. Object names are part
// of the styling, since the style sheet selects by them: renaming a widget here without its rule
// loses its look.
void ViewSchemaPage::buildForm()
{
    setObjectName(QStringLiteral("ViewSchemaPage"));
    resize(897, 689);
    // Set on the page, so it also reaches children created later. The page buttons rely on this:
    // they are styled as descendants of widgetSurfaceButtons. The 23 px left padding of the edit
    // and delete buttons keeps their text clear of the icon drawn at the left edge.
    setStyleSheet(QStringLiteral(
        "QLabel{font-family:\"微软雅黑\";font-size:12px;}"
        "#widgetHeader{background:#FFFFFF;}"
        "QLabel#labelExamInfo{font-size:22px;color:#2B3440;}"
        "QToolButton#btnFanhui{border:none;background:transparent;font-family:\"微软雅黑\";font-size:12px;color:#92A0AF;}"
        "#widgetContent{background:rgb(232,236,240);}"
        "QLabel#labelDi,QLabel#labelMian{color:#2B3440;}"
        "#widgetSurfaceButtons QPushButton{border:none;background:transparent;padding-left:5px;padding-right:5px;"
        "font-family:\"微软雅黑\";font-size:12px;color:#2B3440;}"
        "#widgetSurfaceButtons QPushButton:checked{color:#2BD48D;}"
        "#widgetToolView{background:rgba(0,0,0,153);border-radius:4px;}"
        "#widgetToolView QPushButton{border:none;color:#FFFFFF;font-family:\"微软雅黑\";font-size:12px;"
        "background-repeat:no-repeat;background-position:left center;}"
        "#widgetToolView QPushButton:hover{color:#2BD48D;}"
        "QPushButton#btnEditTemplate{padding-left:23px;background-image:url(:/Korvane/Resources/imgs/bianji.png);}"
        "QPushButton#btnEditTemplate:hover{background-image:url(:/Korvane/Resources/imgs/bianji-h.png);}"
        "QPushButton#btnDeleteTemplate{padding-left:23px;background-image:url(:/Korvane/Resources/imgs/shanchu.png);}"
        "QPushButton#btnDeleteTemplate:hover{background-image:url(:/Korvane/Resources/imgs/shanchu-h.png);}"
        "QPushButton#btnZoomoutView{background-position:center;background-image:url(:/Korvane/Resources/imgs/zoomout.png);}"
        "QPushButton#btnZoomoutView:hover{background-image:url(:/Korvane/Resources/imgs/zoomout-h.png);}"
        "QPushButton#btnZoominView{background-position:center;background-image:url(:/Korvane/Resources/imgs/zoomin.png);}"
        "QPushButton#btnZoominView:hover{background-image:url(:/Korvane/Resources/imgs/zoomin-h.png);}"
        "QLabel#labelScaleView{color:#FFFFFF;}"
        "QFrame#line1View,QFrame#line2View{border:none;background:#979797;min-width:1px;max-width:1px;}"));

    auto *top = new QVBoxLayout(this);
    top->setSpacing(0);
    top->setContentsMargins(0, 0, 0, 0);

    auto *paperContent = new QWidget(this);
    paperContent->setObjectName(QStringLiteral("widgetPaperContent"));
    auto *contentColumn = new QVBoxLayout(paperContent);
    contentColumn->setSpacing(0);
    contentColumn->setContentsMargins(0, 0, 0, 0);

    auto *header = new QWidget(paperContent);
    header->setObjectName(QStringLiteral("widgetHeader"));
    // Makes Qt paint the background given by the style sheet for this plain container widget.
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(90);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(40, 0, 40, 0);
    headerRow->addStretch(1);
    m_labelExamInfo = new QLabel(tr("考试名称 — 科目"), header);
    m_labelExamInfo->setObjectName(QStringLiteral("labelExamInfo"));
    headerRow->addWidget(m_labelExamInfo);
    headerRow->addStretch(1);
    auto *backColumn = new QVBoxLayout;
    backColumn->addStretch(1);
    m_btnFanhui = makeBackButton(header);
    backColumn->addWidget(m_btnFanhui);
    backColumn->addStretch(1);
    headerRow->addLayout(backColumn);
    contentColumn->addWidget(header);

    auto *content = new QWidget(paperContent);
    content->setObjectName(QStringLiteral("widgetContent"));
    content->setAttribute(Qt::WA_StyledBackground);
    auto *contentInner = new QVBoxLayout(content);
    contentInner->setSpacing(0);
    contentInner->setContentsMargins(0, 15, 0, 0);
    auto *pagesRow = new QWidget(content);
    pagesRow->setObjectName(QStringLiteral("widgetPaperViewTop"));
    pagesRow->setFixedHeight(19);
    auto *pagesLayout = new QHBoxLayout(pagesRow);
    pagesLayout->setSpacing(0);
    pagesLayout->setContentsMargins(20, 0, 20, 0);
    pagesLayout->addStretch(1);
    auto *labelDi = new QLabel(tr("第"), pagesRow);
    labelDi->setObjectName(QStringLiteral("labelDi"));
    pagesLayout->addWidget(labelDi);
    auto *buttons = new QWidget(pagesRow);
    buttons->setObjectName(QStringLiteral("widgetSurfaceButtons"));
    // Starts empty and must hold nothing but page buttons, because refreshSurfaceButtons() takes
    // the number of layout items as the number of buttons. A stretch or label added here would
    // shift the numbering.
    m_layoutButtons = new QHBoxLayout(buttons);
    m_layoutButtons->setObjectName(QStringLiteral("layoutButtons"));
    m_layoutButtons->setSpacing(0);
    m_layoutButtons->setContentsMargins(0, 0, 0, 0);
    pagesLayout->addWidget(buttons);
    auto *labelMian = new QLabel(tr("面"), pagesRow);
    labelMian->setObjectName(QStringLiteral("labelMian"));
    pagesLayout->addWidget(labelMian);
    contentInner->addWidget(pagesRow);
    contentInner->addSpacing(15);
    m_schemaEditWidget = new SchemaEditWidget(content);
    m_schemaEditWidget->setObjectName(QStringLiteral("schemaEditWidget"));
    // The stretch of 1 gives the canvas all the height left over by the fixed 19 px row and the
    // spacing.
    contentInner->addWidget(m_schemaEditWidget, 1);
    contentColumn->addWidget(content, 1);
    top->addWidget(paperContent);

    // The tool bar, centred at the bottom.
    auto *toolColumn = new QVBoxLayout;
    toolColumn->setObjectName(QStringLiteral("verticalLayoutTool"));
    toolColumn->setContentsMargins(0, 0, 0, 10);
    toolColumn->addStretch(1);
    auto *toolRow = new QHBoxLayout;
    toolRow->addStretch(1);
    // Parented to the page rather than to the paper content, which is what lets the constructor
    // raise it above the canvas.
    m_widgetToolView = new QWidget(this);
    m_widgetToolView->setObjectName(QStringLiteral("widgetToolView"));
    m_widgetToolView->setAttribute(Qt::WA_StyledBackground);
    // With margins of 8 px above and below, 40 - 16 leaves 24 px of height, which matches the 24
    // px maximum width of the two zoom buttons.
    m_widgetToolView->setFixedSize(320, 40);
    auto *tools = new QHBoxLayout(m_widgetToolView);
    tools->setContentsMargins(30, 8, 30, 8);
    // Parents each button to the tool bar, so m_widgetToolView must exist before the first call.
    // The name passed in is the one the style sheet uses to pick the icon.
    auto button = [this](const char *name, const QString &text) {
        auto *b = new QPushButton(text, m_widgetToolView);
        b->setObjectName(QLatin1String(name));
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    // The separator's 1 px width and its colour come from the style rules for line1View and
    // line2View, so a line with another name would need a rule of its own.
    auto line = [this](const char *name) {
        auto *l = new QFrame(m_widgetToolView);
        l->setObjectName(QLatin1String(name));
        l->setFrameShape(QFrame::VLine);
        return l;
    };
    m_btnEditTemplate = button("btnEditTemplate", tr("编辑"));
    m_btnZoomoutView = button("btnZoomoutView", QString());
    m_btnZoomoutView->setMaximumWidth(24);
    // The text is only a start value; showScale() replaces it at the end of the constructor.
    m_labelScaleView = new QLabel(QStringLiteral("25%"), m_widgetToolView);
    m_labelScaleView->setObjectName(QStringLiteral("labelScaleView"));
    m_labelScaleView->setAlignment(Qt::AlignCenter);
    m_btnZoominView = button("btnZoominView", QString());
    m_btnZoominView->setMaximumWidth(24);
    m_btnDeleteTemplate = button("btnDeleteTemplate", tr("删除"));
    tools->addWidget(m_btnEditTemplate);
    tools->addWidget(line("line1View"));
    tools->addWidget(m_btnZoomoutView);
    tools->addWidget(m_labelScaleView);
    tools->addWidget(m_btnZoominView);
    tools->addWidget(line("line2View"));
    tools->addWidget(m_btnDeleteTemplate);
    toolRow->addWidget(m_widgetToolView);
    toolRow->addStretch(1);
    toolColumn->addLayout(toolRow);
    top->addLayout(toolColumn);
}

// Only %1 is a placeholder; the second percent sign stays as text, so a zoom of 50 reads "50%".
// The label does not follow the canvas by itself, so code in this class that changes the zoom
// calls this afterwards.
void ViewSchemaPage::showScale()
{
    m_labelScaleView->setText(QStringLiteral("%1%").arg(m_schemaEditWidget->zoomPercent()));
}

// Reads the wizard values anew on every entry. A missing key yields an empty string, 0 or false,
// so without templateEditable both editing and deletion are refused.
void ViewSchemaPage::onEnter()
{
    const QMap<QString, QVariant> &values = wizardValues();
    const QString examName = values.value(QStringLiteral("examName")).toString();
    const QString courseName = values.value(QStringLiteral("courseName")).toString();
    const qint64 examId = values.value(QStringLiteral("examID")).toLongLong();
    const qint64 examSubjectId = values.value(QStringLiteral("examSubjectID")).toLongLong();
    m_templateEditable = values.value(QStringLiteral("templateEditable")).toBool();
    // The two-argument arg() fills both places in one pass. With chained calls, a "%2" inside an
    // exam name would itself be replaced by the subject.
    m_labelExamInfo->setText(QStringLiteral("%1 — %2").arg(examName, courseName));
    // The template viewed before never shows under this one's title: the
    // canvas stays empty until this one is read, and when it cannot be (the
    // download says why).
    m_schemaEditWidget->clearSchema();
    // downloadSchema() takes no arguments, so the canvas has to know the exam and subject before
    // it is called.
    m_schemaEditWidget->setExamInfo(examId, examName, examSubjectId, courseName);
    m_schemaEditWidget->downloadSchema();
}

// The canvas is not cleared here; onEnter() does that before the next template is loaded.
void ViewSchemaPage::onLeave() { m_schemaEditWidget->stopLoadingAnimation(); }

// Collects the buttons from the layout on each call, in page order. No separate list is kept that
// could fall out of step with the layout.
QList<QPushButton *> ViewSchemaPage::surfaceButtons() const
{
    QList<QPushButton *> out;
    for (int i = 0; i < m_layoutButtons->count(); ++i)
        if (auto *b = qobject_cast<QPushButton *>(m_layoutButtons->itemAt(i)->widget()))
            out << b;
    return out;
}

// Adds or removes buttons at the end only, so the numbers stay 1 to n without gaps and the
// remaining buttons keep their connections. Going from 2 surfaces to 4 creates buttons 3 and 4;
// going back to 1 removes 4, 3 and 2. With no surfaces the row ends up empty.
void ViewSchemaPage::refreshSurfaceButtons()
{
    const int n = m_schemaEditWidget->surfaceCount();
    while (m_layoutButtons->count() < n) {
        const int number = m_layoutButtons->count() + 1;
        auto *b = new QPushButton(QString::number(number), m_layoutButtons->parentWidget());
        b->setCheckable(true);
        // Auto-exclusive buttons with the same parent uncheck each other, so checking the current
        // one below is enough to clear the previous one.
        b->setAutoExclusive(true);
        b->setCursor(Qt::PointingHandCursor);
        // The number is captured by value, since the local is gone when the click comes. Labels
        // count from 1 and surfaces from 0: button 3 selects surface 2.
        connect(b, &QPushButton::clicked, this, [this, number] { m_schemaEditWidget->setCurrentSurface(number - 1); });
        m_layoutButtons->addWidget(b);
    }
    while (m_layoutButtons->count() > n) {
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget, so the two are disposed of separately.
        QLayoutItem *item = m_layoutButtons->takeAt(m_layoutButtons->count() - 1);
        if (QWidget *w = item->widget()) {
            // deleteLater() waits for the event loop, so the button is hidden at once to keep it
            // from showing until then. The delay also covers a removal that happens while the
            // button's own click is still being handled.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The index may lie outside the row, for example when there are no surfaces; then no button is
    // touched. setChecked() does not emit clicked, so this does not call back into
    // setCurrentSurface().
    const int current = m_schemaEditWidget->currentSurfaceIndex();
    if (current >= 0 && current < m_layoutButtons->count())
        if (auto *b = qobject_cast<QPushButton *>(m_layoutButtons->itemAt(current)->widget()))
            b->setChecked(true);
}

// The exam and subject passed on are read back from the canvas, where onEnter() put them, so the
// editor opens the template on show. Without a main window instance nothing happens.
void ViewSchemaPage::editTemplate()
{
    if (!m_templateEditable) {
        showToast(window(), tr("当前已扫描试卷，不可编辑模板！"), 3000);
        return;
    }
    if (Korvane *root = Korvane::instance())
        root->navigate(QStringLiteral("/korvane/schemapage/schemaeditorpage"),
                       {QStringLiteral("open"), m_schemaEditWidget->examId(), m_schemaEditWidget->examName(),
                        m_schemaEditWidget->examSubjectId(), m_schemaEditWidget->subjectName()});
}

// Asks for confirmation only after the editable check, so a locked template never gets as far as
// the question.
void ViewSchemaPage::deleteTemplate()
{
    if (!m_templateEditable) {
        showToast(window(), tr("当前已扫描试卷，不可删除模板！"), 3000);
        return;
    }
    // Unlike the list's, this question puts the grey "取消" first.
    const int answer = MyMessageBox::question(window(), tr("确认要删除题卡模板吗?\r\n题卡模板删除后不可恢复！"), QString(),
                                              {MyMessageBox::secondaryButton(tr("取消"), QMessageBox::Cancel),
                                               MyMessageBox::secondaryButton(tr("确定"), QMessageBox::Yes)});
    // Compares with Yes rather than with Cancel, so any other result leaves the template alone.
    if (answer != QMessageBox::Yes)
        return;
    // The page is left only when the deletion reports success; otherwise the user stays on the
    // template.
    if (m_schemaEditWidget->deleteSchema())
        emit requestPreStep();
}
