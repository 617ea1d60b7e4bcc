/*
 * Builds the side panel of a subjective answer area and moves its choices between the widgets and
 * the region's cells. Loading checks the stored kind, selects the stored area number and fills the
 * picker; a later change of kind refills the picker without saving, while a new area number goes
 * to trySave(). check() and saveToModel() read the same widgets, so what was checked is what gets
 * written. The number box has to keep its entries in order from 1, because both methods work out
 * the number from the entry's index.
 */
#include "ZhuguantiAttr.h"

#include "AnswerAreaChecks.h"
#include "AttrEditDlgBase.h"
#include "QuestionConflicts.h"
#include "SchemaModel.h"
#include "TihaoComboBox.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

using M = SchemaModel;

} // namespace

ZhuguantiAttr::ZhuguantiAttr(QWidget *parent) : ObjAttrEditor(parent)
{
    QVBoxLayout *column = beginForm(
        "ZhuguantiAttr", QSize(152, 243), tr("主观题属性"),
        QStringLiteral("QPushButton#btnFeixuanzuo{border-top-left-radius:4px;border-bottom-left-radius:4px;}"
                       "QPushButton#btnXuanzuo{border-top-right-radius:4px;border-bottom-right-radius:4px;}"));
    auto *kinds = new QWidget(this);
    // autoExclusive works among buttons with the same parent, so the two kind buttons must stay
    // children of this widget to switch each other off.
    kinds->setObjectName(QStringLiteral("widget"));
    auto *kindRow = new QHBoxLayout(kinds);
    kindRow->setSpacing(0);
    kindRow->setContentsMargins(0, 0, 0, 0);
    auto kindButton = [kinds, kindRow](const char *name, const QString &text) {
        auto *button = new QPushButton(text, kinds);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setAutoExclusive(true);
        button->setCursor(Qt::PointingHandCursor);
        kindRow->addWidget(button, 1);
        return button;
    };
    m_btnFeixuanzuo = kindButton("btnFeixuanzuo", tr("非选做题"));
    m_btnXuanzuo = kindButton("btnXuanzuo", tr("选做题"));
    m_btnFeixuanzuo->setChecked(true);
    column->addWidget(kinds);

    m_cbxTihao = addQuestionPicker(column);
    addLabel(column, "label302", tr("作答区编号"));
    m_cbxZuodaquhao = new QComboBox(this);
    m_cbxZuodaquhao->setObjectName(QStringLiteral("cbxZuodaquhao"));
    // Entry i stands for number i + 1: index 0 is area 1 and index 9 is area 10. check() and
    // saveToModel() count on this and add 1 to the index.
    for (int number = 1; number <= 10; ++number)
        m_cbxZuodaquhao->addItem(QString::number(number));
    column->addWidget(m_cbxZuodaquhao);
    m_label399 = addLabel(column, "label399", tr("编号重复！"));
    m_label399->hide();
    QLabel *hint = addLabel(column, "label305", tr("说明：当同一题号试题需框选多个作答区时，请按顺序对作答区编号。"));
    hint->setWordWrap(true);
    column->addStretch(1);

    // Connected after the first setChecked() and the filling of the number box, so building the
    // panel runs none of these slots. Later a change of kind toggles both buttons of the pair, and
    // the picker is then rebuilt once for each.
    connect(m_btnXuanzuo, &QAbstractButton::toggled, this, [this] { switchQuestionKind(); });
    connect(m_btnFeixuanzuo, &QAbstractButton::toggled, this, [this] { switchQuestionKind(); });
    connect(m_cbxZuodaquhao, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { trySave(); });
}

ZhuguantiAttr::~ZhuguantiAttr() = default;

void ZhuguantiAttr::loadFromModel()
{
    const int isOption = M::cellInt(regionCell(M::ObjectIsOption));
    const int areaNumber = M::cellInt(regionCell(M::ObjectAnswerAreaNum));
    const QVariantList numbers = regionCell(M::ObjectQuestionMcsns).toList();

    // A freshly loaded area has not been checked yet.
    m_label399->hide();
    // Checking the optional kind rebuilds the picker right away, inside the
    // load; the area number is set after it, still without saving.
    (isOption == 0 ? m_btnFeixuanzuo : m_btnXuanzuo)->setChecked(true);
    // A stored number outside 1 to 10, say 12, has no entry: findText() gives -1, the box shows 1,
    // and the next accepted save writes 1.
    const int entry = m_cbxZuodaquhao->findText(QString::number(areaNumber));
    m_cbxZuodaquhao->setCurrentIndex(entry >= 0 ? entry : 0);
    // Needed even if a toggle above has filled the picker: that rebuild ticks the stored numbers
    // only for question type 1, and there is no toggle when the right kind was already checked.
    showQuestions(isOption != 0, numbers);
}

// Other subjective areas are not asked for here, since several of them may cover one question as
// long as their area numbers differ; check() tests that.
void ZhuguantiAttr::showQuestions(bool optional, const QVariantList &numbers)
{
    QStandardItemModel *questions =
        optional ? optionalQuestionModel(model(), numbers) : subjectiveQuestionModel(model(), numbers);
    // Numbers that objective areas hold are refused here.
    markHeldNumbers(questions, heldQuestionPages(model(), objectIndex(), {M::Keguanti}));
    setPickerModel(m_cbxTihao, questions);
}

void ZhuguantiAttr::reloadQuestionPicker() { switchQuestionKind(); }

void ZhuguantiAttr::switchQuestionKind()
{
    // The old value is put back at the end instead of false, because a toggle fired by
    // loadFromModel() runs this inside a load that is still going on.
    const bool wasLoading = loading;
    loading = true;
    const QVariantList numbers = M::cellInt(regionCell(M::ObjectQuestionType)) == 1
                                     ? regionCell(M::ObjectQuestionMcsns).toList()
                                     : QVariantList();
    showQuestions(!m_btnFeixuanzuo->isChecked(), numbers);
    loading = wasLoading;
}

void ZhuguantiAttr::hook() {}

int ZhuguantiAttr::check(QString &message)
{
    // Hidden before the first test, so a return for a reused question does not leave the mark of
    // an earlier repeat showing.
    m_label399->hide();
    const QVariantList chosen = m_cbxTihao->checkedValues();
    const int reuse = checkSubjectiveQuestionReuse(model(), objectIndex(), chosen, message);
    if (reuse != 0)
        return reuse;
    const AnswerAreaConflict conflict =
        findAnswerAreaConflict(model(), objectIndex(), chosen, m_cbxZuodaquhao->currentIndex() + 1);
    if (conflict.found) {
        m_label399->show();
        message = answerAreaConflictMessage(model(), conflict);
        return 2;
    }
    return 0;
}

void ZhuguantiAttr::saveToModel()
{
    const QVariantList chosen = m_cbxTihao->checkedValues();
    const bool required = m_btnFeixuanzuo->isChecked();
    // Type 1 is what lets switchQuestionKind() tick these numbers again later.
    setRegionCell(M::ObjectQuestionType, 1);
    setRegionCell(M::ObjectIsOption, required ? 0 : 1);
    setRegionCell(M::ObjectAnswerAreaNum, m_cbxZuodaquhao->currentIndex() + 1);
    saveQuestionNumbers(chosen, AttrEditDlgBase::questionsText(required ? AttrEditDlgBase::QuestionList::Subjective
                                                                        : AttrEditDlgBase::QuestionList::Optional,
                                                               model(), chosen));
    // Emitted last, so whoever listens finds the kind, area number and questions already written.
    emit objectAttrSaved();
}
