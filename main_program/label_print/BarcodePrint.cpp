/*
 * Runs label printing as three pages, choosing classes, label settings and preview, in a stack
 * below a bar of numbered circles. A single BarcodePrintConfig is owned here, and each page gets a
 * plain pointer to it when it is entered going forward, so the pages work on the same data. The
 * constructor only builds the widgets: resetSteps fills the config and hands it to the first page,
 * so it has to run before a printing session starts. Page changes then end in updateStepButtons,
 * which matches the circles to the stack's index.
 */
#include "BarcodePrint.h"

#include "PrintPreview.h"
#include "PrintSetting.h"
#include "SelectStudent.h"

#include "DQLaunchContext.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

BarcodePrint::BarcodePrint(QWidget *parent) : StepNavgateWidget(parent), m_config(std::make_unique<BarcodePrintConfig>())
{
    setObjectName(QStringLiteral("BarcodePrint"));
    resize(1036, 637);
    // A QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#BarcodePrint{background:#FFFFFF;}"
        "#widgetNav{background:#2BD48D;}"
        "#pushButtonStep1,#pushButtonStep2,#pushButtonStep3{min-width:28px;max-width:28px;min-height:28px;"
        "max-height:28px;border:none;border-radius:14px;color:#2BD48D;font:16px \"微软雅黑\";"
        "background:rgba(255,255,255,128);}"
        "#pushButtonStep1:checked,#pushButtonStep2:checked,#pushButtonStep3:checked{background:rgba(255,255,255,255);}"
        "#pushButtonStep1:checked:disabled,#pushButtonStep2:checked:disabled,#pushButtonStep3:checked:disabled"
        "{background:#FFFFFF;}"
        "#pushButtonStep1Name,#pushButtonStep2Name,#pushButtonStep3Name{border:none;background:transparent;"
        "color:rgba(255,255,255,128);font:16px \"微软雅黑\";}"
        "#pushButtonStep1Name:checked{color:#FFFFFF;}"
        "#lineStep12,#lineStep23{background:rgba(255,255,255,51);border:none;}"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *nav = new QWidget(this);
    nav->setObjectName(QStringLiteral("widgetNav"));
    nav->setAttribute(Qt::WA_StyledBackground);
    nav->setFixedHeight(90);
    auto *row = new QHBoxLayout(nav);
    row->setContentsMargins(0, 30, 0, 30);
    row->setSpacing(0);
    // This spacer and its twin after the loop expand equally and so keep the steps centred in the
    // bar.
    row->addItem(new QSpacerItem(90, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    const QStringList names = {QStringLiteral("勾选班级"), QStringLiteral("标签设置"), QStringLiteral("打印预览")};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            row->addSpacing(30);
            auto *line = new QFrame(nav);
            // The line is made before the step on its right: i = 1 gives lineStep12 between steps
            // 1 and 2, and i = 2 gives lineStep23.
            line->setObjectName(i == 1 ? QStringLiteral("lineStep12") : QStringLiteral("lineStep23"));
            line->setFrameShape(QFrame::HLine);
            line->setFixedSize(120, 1);
            row->addWidget(line, 0, Qt::AlignVCenter);
            row->addSpacing(30);
        }
        auto *number = new QPushButton(QString::number(i + 1), nav);
        // These names, with numbers from 1, are what the style sheet selects on, while
        // m_stepButtons and the stack count from 0.
        number->setObjectName(QStringLiteral("pushButtonStep%1").arg(i + 1));
        number->setCheckable(true);
        // The circles show progress and have no click handler connected here. They all start
        // disabled, and updateStepButtons later enables the current one.
        number->setEnabled(false);
        number->setChecked(i == 0);
        row->addWidget(number);
        row->addSpacing(10);
        auto *name = new QPushButton(names.at(i), nav);
        name->setObjectName(QStringLiteral("pushButtonStep%1Name").arg(i + 1));
        name->setEnabled(false);
        name->setCheckable(i == 0);
        name->setChecked(i == 0);
        row->addWidget(name);
        // Only the circles are kept, so updateStepButtons leaves the step names as they were
        // built.
        m_stepButtons.append(number);
    }
    row->addItem(new QSpacerItem(90, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addWidget(nav);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    m_selectStudent = new SelectStudent(m_stack);
    m_selectStudent->setObjectName(QStringLiteral("pageStudentSelect"));
    m_printSetting = new PrintSetting(m_stack);
    m_printSetting->setObjectName(QStringLiteral("pagePrintSetting"));
    m_printPreview = new PrintPreview(m_stack);
    m_printPreview->setObjectName(QStringLiteral("pagePrintPreview"));
    // The order of this list sets the stack index of each page, and it has to match the order of
    // the circles and names above. A further page also needs its own circle, name and style rules.
    // The casts give the braced list one common element type.
    for (BarcodePrintNavContentWidget *step :
         {static_cast<BarcodePrintNavContentWidget *>(m_selectStudent),
          static_cast<BarcodePrintNavContentWidget *>(m_printSetting),
          static_cast<BarcodePrintNavContentWidget *>(m_printPreview)}) {
        m_stack->addWidget(step);
        addStep(step);
    }
    column->addWidget(m_stack, 1);
}

// The config is freed before the base class deletes the child pages, so a page's destructor must
// not use the pointer it was given.
BarcodePrint::~BarcodePrint() = default;

BarcodePrintNavContentWidget *BarcodePrint::stepAt(int index) const
{
    // The result is null for an index outside the stack or a page of another type, so callers test
    // it.
    return qobject_cast<BarcodePrintNavContentWidget *>(m_stack->widget(index));
}

void BarcodePrint::resetSteps()
{
    m_stack->setCurrentIndex(0);
    BarcodePrintConfig &c = *m_config;
    // Drops the labels of an earlier run and puts defaults in place before the saved settings are
    // read. The order matters: setting the defaults after the getters would overwrite the saved
    // values, and a setting that a getter leaves untouched keeps its default.
    c.labels.clear();
    c.paper.printerName.clear();
    c.paper.labelType = 0;
    c.paper.leftMargin = c.paper.topMargin = c.paper.horSpace = c.paper.verSpace = 0.0;
    c.countPerStudent = 1;
    c.printOrderType = 0;
    c.pageStudentType = 0;
    DQLaunchContext *settings = DQLaunchContext::GetInstance();
    settings->GetPrinterName(c.paper.printerName);
    settings->GetLabelType(c.paper.labelType);
    settings->GetLeftMargin(c.paper.leftMargin);
    settings->GetTopMargin(c.paper.topMargin);
    settings->GetHorSpace(c.paper.horSpace);
    settings->GetVerSpace(c.paper.verSpace);
    settings->GetCountPerStudent(c.countPerStudent);
    settings->GetPrintOrderType(c.printOrderType);
    settings->GetPageStudentType(c.pageStudentType);
    // Comes after the settings are loaded, so the first page starts from the complete config.
    if (BarcodePrintNavContentWidget *first = stepAt(0))
        first->setPrintConfig(m_config.get());
    updateStepButtons();
}

void BarcodePrint::showNextStep()
{
    // On the last page, index 2 of 3, next is 3 and the call does nothing.
    const int next = m_stack->currentIndex() + 1;
    if (m_stack->count() == 0 || next >= m_stack->count())
        return;
    m_stack->setCurrentIndex(next);
    // Handing over the config on each forward move gives the page a chance to take in what the
    // earlier steps changed, such as new margins before the preview.
    if (BarcodePrintNavContentWidget *step = stepAt(next))
        step->setPrintConfig(m_config.get());
    updateStepButtons();
}

void BarcodePrint::showPreStep()
{
    // Also covers an empty stack, whose index is -1. Going back does not call setPrintConfig, so
    // the earlier page is not told to load the config again.
    if (m_stack->currentIndex() <= 0)
        return;
    m_stack->setCurrentIndex(m_stack->currentIndex() - 1);
    updateStepButtons();
}

void BarcodePrint::showStep(int index) { m_stack->setCurrentIndex(index); }

// Leaves the config and the current page as they are; clearing them is the work of resetSteps.
void BarcodePrint::cancelStep() { emit requestGoHome(); }

// Circles up to the current step are checked, and only the current one is enabled. At index 1,
// circles 1 and 2 are checked, 2 alone is enabled, and 3 is neither.
void BarcodePrint::updateStepButtons()
{
    const int current = m_stack->currentIndex();
    for (int i = 0; i < m_stepButtons.size(); ++i) {
        m_stepButtons.at(i)->setEnabled(i == current);
        m_stepButtons.at(i)->setChecked(current >= i);
    }
}
