/*
 * Builds the template editor's wizard: three pages in a QStackedWidget with a green step bar laid
 * over them. The overrides that switch steps move the stack, check the matching step buttons and
 * call updateNavBar, which decides whether the bar pushes the page down or floats above it. Routes
 * enter through activate, which either stores ids in the shared values() map and jumps to a step,
 * or starts over. Leave questions are handed to the page showing in the stack.
 */
#include "SchemaEditorPage.h"

#include "SchemaEditCompletePage.h"
#include "SchemaEditPage.h"
#include "SchemaImportPage.h"
#include "SaveImage.h"
#include "ZWStackedLayout.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

// buildForm must run first, since the rest uses the stack, the fold button and the pages it
// creates. The addStep order matches the order in which buildForm fills the stack, so step 0 is
// the import, 1 the framing and 2 the completion in both.
SchemaEditorPage::SchemaEditorPage(QWidget *parent)
    : StepNavgateWidget(parent), ParentNavigatableBase(QStringLiteral("/korvane/schemapage/schemaeditorpage"))
{
    buildForm();
    updateNavBar(false, false);
    // A checkable button has already flipped when clicked arrives, so isChecked() is the wanted
    // state. setChecked in updateNavBar emits no clicked, so the handler does not call itself
    // again.
    connect(m_btnNavCtrl, &QPushButton::clicked, this,
            [this] { updateNavBar(currentStep() == 1, m_btnNavCtrl->isChecked()); });
    // The steps' pass-through effect, owned by the stack. It paints only
    // where the steps would be painted without it (see SaveImage), so the
    // window's rounded corners and the bar floating over the canvas stay as
    // they are, and a small repaint of the canvas stays small.
    m_saveImage = SaveImage::install(m_stack, QStringLiteral("stackedWidget"));
    addStep(m_importPage);
    addStep(m_editPage);
    addStep(m_completePage);
}

SchemaEditorPage::~SchemaEditorPage() = default;

void SchemaEditorPage::buildForm()
{
    setObjectName(QStringLiteral("SchemaEditorPage"));
    resize(1150, 771);
    setAttribute(Qt::WA_StyledBackground);
    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    m_widgetContent = new QWidget(this);
    m_widgetContent->setObjectName(QStringLiteral("widgetContent"));
    m_widgetContent->setAttribute(Qt::WA_StyledBackground);
    verticalLayout->addWidget(m_widgetContent);
    auto *layoutMain = new QVBoxLayout(m_widgetContent);
    layoutMain->setSpacing(0);
    layoutMain->setContentsMargins(0, 0, 0, 0);

    // The step bar.
    m_widgetNav = new QWidget(m_widgetContent);
    m_widgetNav->setObjectName(QStringLiteral("widgetNav"));
    m_widgetNav->setAttribute(Qt::WA_StyledBackground);
    auto *navColumn = new QVBoxLayout(m_widgetNav);
    navColumn->setSpacing(0);
    navColumn->setContentsMargins(0, 0, 0, 0);
    m_widgetNavContainer = new QWidget(m_widgetNav);
    m_widgetNavContainer->setObjectName(QStringLiteral("widgetNavContainer"));
    m_widgetNavContainer->setFixedHeight(90);
    auto *steps = new QHBoxLayout(m_widgetNavContainer);
    steps->setSpacing(0);
    // Of the fixed height of 90, margins of 30 above and below leave 30 for the round buttons,
    // which need 29: 28 from the style sheet plus 1 of bottom padding.
    steps->setContentsMargins(0, 30, 0, 30);
    // Step buttons are indicators: disabled so that they take no clicks, with the checked state
    // showing the current step. The style sheet therefore matches :checked:disabled.
    const auto stepButton = [this](const char *name, const QString &text, bool checked) {
        auto *b = new QPushButton(text, m_widgetNavContainer);
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(true);
        b->setChecked(checked);
        b->setEnabled(false);
        return b;
    };
    m_pushButtonStep1 = stepButton("pushButtonStep1", QStringLiteral("1"), true);
    m_pushButtonStep1Name = stepButton("pushButtonStep1Name", QStringLiteral("导入题卡模板"), true);
    m_pushButtonStep2 = stepButton("pushButtonStep2", QStringLiteral("2"), false);
    m_pushButtonStep2Name = stepButton("pushButtonStep2Name", QStringLiteral("框选题卡"), false);
    m_lineStep12 = new QFrame(m_widgetNavContainer);
    m_lineStep12->setObjectName(QStringLiteral("lineStep12"));
    m_lineStep12->setFrameShape(QFrame::HLine);
    m_lineStep12->setFixedSize(140, 1);
    steps->addItem(new QSpacerItem(90, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    steps->addWidget(m_pushButtonStep1);
    steps->addSpacing(10);
    steps->addWidget(m_pushButtonStep1Name);
    steps->addSpacing(30);
    steps->addWidget(m_lineStep12, 0, Qt::AlignVCenter);
    steps->addSpacing(30);
    steps->addWidget(m_pushButtonStep2);
    steps->addSpacing(10);
    steps->addWidget(m_pushButtonStep2Name);
    steps->addItem(new QSpacerItem(90, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    navColumn->addWidget(m_widgetNavContainer);

    m_widgetNavCtrl = new QWidget(m_widgetNav);
    m_widgetNavCtrl->setObjectName(QStringLiteral("widgetNavCtrl"));
    m_widgetNavCtrl->setCursor(Qt::PointingHandCursor);
    auto *ctrlRow = new QHBoxLayout(m_widgetNavCtrl);
    ctrlRow->setSpacing(0);
    ctrlRow->setContentsMargins(0, 0, 0, 0);
    m_btnNavCtrl = new QPushButton(m_widgetNavCtrl);
    m_btnNavCtrl->setObjectName(QStringLiteral("btnNavCtrl"));
    m_btnNavCtrl->setCheckable(true);
    m_btnNavCtrl->setChecked(true);
    m_btnNavCtrl->setFixedSize(80, 10);
    ctrlRow->addStretch();
    ctrlRow->addWidget(m_btnNavCtrl);
    ctrlRow->addStretch();
    navColumn->addWidget(m_widgetNavCtrl);

    m_layoutNav = new QVBoxLayout;
    m_layoutNav->setSpacing(0);
    m_layoutNav->addWidget(m_widgetNav);
    m_layoutNav->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The steps.
    m_stack = new QStackedWidget(m_widgetContent);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    m_importPage = new SchemaImportPage(m_stack);
    m_importPage->setObjectName(QStringLiteral("schemaImportPage"));
    m_stack->addWidget(m_importPage);
    m_editPage = new SchemaEditPage(m_stack);
    m_editPage->setObjectName(QStringLiteral("schemaEditPage"));
    m_stack->addWidget(m_editPage);
    m_completePage = new SchemaEditCompletePage(m_stack);
    m_completePage->setObjectName(QStringLiteral("schemaEditCompletePage"));
    m_stack->addWidget(m_completePage);
    m_layoutContent = new QVBoxLayout;
    m_layoutContent->setSpacing(0);
    // This gap equals the bar's fixed height and keeps the steps below it; updateNavBar sets it to
    // 0 for the framing step.
    m_contentSpacer = new QSpacerItem(0, 90, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_layoutContent->addItem(m_contentSpacer);
    m_layoutContent->addWidget(m_stack);

    // The bar lies over the steps: both columns get the whole page.
    auto *overlay = new ZWStackedLayout;
    overlay->addItem(m_layoutNav);
    overlay->addItem(m_layoutContent);
    layoutMain->addLayout(overlay);
    // m_stack was created after the bar under the same parent and would lie above it; raise() puts
    // the bar back on top.
    m_widgetNav->raise();

    setStyleSheet(QStringLiteral("#SchemaEditorPage,#schemaEditorPage,#widgetContent{background:rgb(255, 255, 255);}"
                                 "#widgetNav{background:#2BD48D;}"
                                 "#btnNavCtrl{border:none;background:transparent;"
                                 "background-image:url(:/Korvane/Resources/imgs/nav-open.png);"
                                 "background-position:center;background-repeat:no-repeat;}"
                                 "#btnNavCtrl:checked{background-image:url(:/Korvane/Resources/imgs/nav-close.png);}"));
    m_widgetNavContainer->setStyleSheet(QStringLiteral(
        "#pushButtonStep1,#pushButtonStep2{min-width:28px;max-width:28px;min-height:28px;max-height:28px;"
        "border:none;border-radius:14px;background:rgba(255,255,255,128);color:#2BD48D;"
        "font:16px \"微软雅黑\";padding-bottom:1px;}"
        "#pushButtonStep1:checked:disabled,#pushButtonStep2:checked:disabled{background:#FFFFFF;color:#2BD48D;}"
        "#pushButtonStep1Name,#pushButtonStep2Name{border:none;background:transparent;font:16px \"微软雅黑\";"
        "color:rgba(255,255,255,128);}"
        "#pushButtonStep1Name:checked:disabled,#pushButtonStep2Name:checked:disabled{color:#FFFFFF;}"
        "#lineStep12{background:rgba(255,255,255,51);border:none;}"));
}

// A size set with changeSize takes effect once the layout holding the spacer is invalidated, so
// updateNavBar ends with this call.
void SchemaEditorPage::relayout()
{
    m_contentSpacer->invalidate();
    if (QLayout *importLayout = m_importPage->layout())
        importLayout->invalidate();
    m_layoutContent->invalidate();
}

// Chooses between two arrangements. In the framing step the gap is 0, the fold strip shows and
// expanded decides whether the step buttons are visible; elsewhere the strip is hidden, the
// buttons show, the gap is 90 and expanded is ignored. Example: (true, false) leaves just the 10
// high strip over the canvas.
void SchemaEditorPage::updateNavBar(bool editStep, bool expanded)
{
    m_widgetNavCtrl->setVisible(editStep);
    if (editStep) {
        m_widgetNavContainer->setVisible(expanded);
        m_btnNavCtrl->setChecked(expanded);
        m_contentSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        if (expanded) {
            // setGraphicsEffect takes ownership and deletes the effect set before, so repeated
            // calls do not pile up shadows. Passing nullptr deletes the shadow once the bar is
            // folded or no longer floats.
            auto *shadow = new QGraphicsDropShadowEffect(m_widgetNav);
            shadow->setBlurRadius(6);
            shadow->setColor(QColor(128, 128, 128, 64));
            shadow->setOffset(0, 6);
            m_widgetNav->setGraphicsEffect(shadow);
        } else {
            m_widgetNav->setGraphicsEffect(nullptr);
        }
    } else {
        m_widgetNavContainer->setVisible(true);
        m_contentSpacer->changeSize(0, 90, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_widgetNav->setGraphicsEffect(nullptr);
    }
    relayout();
}

// Both pairs are set outright, so 2, the completion page, unchecks them both.
void SchemaEditorPage::markStep(int step)
{
    for (QPushButton *b : {m_pushButtonStep1, m_pushButtonStep1Name})
        b->setChecked(step == 0);
    for (QPushButton *b : {m_pushButtonStep2, m_pushButtonStep2Name})
        b->setChecked(step == 1);
}

void SchemaEditorPage::resetSteps()
{
    m_stack->setCurrentWidget(m_importPage);
    markStep(0);
    updateNavBar(false, false);
}

// Does nothing on the first page. The code counts on currentStep() still giving the step being
// left: from the framing step, 1 - 1 = 0 marks the import and restores the gap of 90.
void SchemaEditorPage::showPreStep()
{
    if (m_stack->currentIndex() < 1)
        return;
    m_stack->setCurrentIndex(m_stack->currentIndex() - 1);
    const int step = currentStep() - 1;
    markStep(step);
    updateNavBar(step == 1, false);
}

// On the last of the three pages 2 + 1 >= 3 returns early. From the import, 0 + 1 = 1 marks the
// framing step and shows it with the bar folded.
void SchemaEditorPage::showNextStep()
{
    if (m_stack->currentIndex() + 1 >= m_stack->count())
        return;
    m_stack->setCurrentIndex(m_stack->currentIndex() + 1);
    const int step = currentStep() + 1;
    markStep(step);
    updateNavBar(step == 1, false);
}

void SchemaEditorPage::showStep(int index)
{
    if (index >= 0 && index < 3 && index < m_stack->count())
        m_stack->setCurrentIndex(index);
    markStep(index);
    updateNavBar(index == 1, false);
}

void SchemaEditorPage::cancelStep() {}

// The cast goes sideways from QWidget to the Leaveable interface. A page that does not implement
// it gives null and cannot hold up leaving.
bool SchemaEditorPage::canLeave()
{
    auto *step = dynamic_cast<Leaveable *>(m_stack->currentWidget());
    return step ? step->canLeave() : true;
}

void SchemaEditorPage::onLeave()
{
    if (auto *step = dynamic_cast<Leaveable *>(m_stack->currentWidget()))
        step->onLeave();
}

void SchemaEditorPage::onEnter() { restart(); }

// The parameter count is checked along with the action, which keeps the at() calls in range:
// ("open", 7) has two entries instead of five and falls through to onEnter, as does an empty list.
void SchemaEditorPage::activate(const QVariantList &params)
{
    const QString action = params.isEmpty() ? QString() : params.at(0).toString();
    if (params.size() == 5 && action == QLatin1String("open")) {
        openSchema(params.at(1).toLongLong(), params.at(2).toString(), params.at(3).toLongLong(),
                   params.at(4).toString());
    } else if (params.size() == 3 && action == QLatin1String("schemaimport")) {
        readyImportSchema(params.at(1).toLongLong(), params.at(2).toLongLong());
    } else {
        onEnter();
    }
}

// The values are stored before goToStep so that they are in place when the framing step is shown.
// The "action" entry tells this route from the import one, which writes to the same map.
void SchemaEditorPage::openSchema(qint64 examID, const QString &examName, qint64 examSubjectID,
                                  const QString &courseName)
{
    QMap<QString, QVariant> &v = values();
    v.insert(QStringLiteral("action"), QStringLiteral("open"));
    v.insert(QStringLiteral("examID"), examID);
    v.insert(QStringLiteral("examName"), examName);
    v.insert(QStringLiteral("courseName"), courseName);
    v.insert(QStringLiteral("examSubjectID"), examSubjectID);
    goToStep(1);
}

// Writes the action and the two ids; examName and courseName are not touched, so entries left by
// an earlier openSchema are not replaced here.
void SchemaEditorPage::readyImportSchema(qint64 examID, qint64 examSubjectID)
{
    QMap<QString, QVariant> &v = values();
    v.insert(QStringLiteral("action"), QStringLiteral("ready_import_schema"));
    v.insert(QStringLiteral("examID"), examID);
    v.insert(QStringLiteral("examSubjectID"), examSubjectID);
    goToStep(0);
}
