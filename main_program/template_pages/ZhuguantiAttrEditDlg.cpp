/*
 * Lets the user set the kind, questions and area number of a subjective answer area in a dialog of
 * its own. Loading builds the lists of both kinds, because their row counts decide which buttons
 * show and which list opens; a click on a kind button later builds just the list of that kind. The
 * select view holds the picked questions and the label view their text, and nothing reaches the
 * region's cells until saveToModel(). check() reads the same selection and number box that
 * saveToModel() writes.
 */
#include "ZhuguantiAttrEditDlg.h"

#include "AnswerAreaChecks.h"
#include "SchemaModel.h"
#include "TihaoLabelView.h"
#include "TihaoPopupTip.h"
#include "TihaoSelectView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using M = SchemaModel;

} // namespace

ZhuguantiAttrEditDlg::ZhuguantiAttrEditDlg(QWidget *parent) : AttrEditDlgBase(parent)
{
    QWidget *form = contentWidget();
    form->setObjectName(QStringLiteral("ZhuguantiAttrEditDlg"));
    form->setMinimumWidth(420);
    // Has the style paint the background that the #ZhuguantiAttrEditDlg rule sets on this widget.
    form->setAttribute(Qt::WA_StyledBackground);
    // The rules find their widgets by object name, so a name changed here or below without its
    // selector loses its look.
    form->setStyleSheet(
        formStyleSheet()
        + QStringLiteral(
            "#ZhuguantiAttrEditDlg{background:#FFFFFF;}"
            "QPushButton#btnFeixuanzuo,QPushButton#btnXuanzuo{min-width:65px;max-width:65px;min-height:30px;"
            "max-height:30px;border-radius:4px;border:1px solid #D2E2E5;background:#FFFFFF;font-family:\"微软雅黑\";"
            "font-size:12px;color:#8091A3;}"
            "QPushButton#btnFeixuanzuo:checked,QPushButton#btnXuanzuo:checked{border:1px solid #2BD48D;"
            "background:#2BD48D;color:#FFFFFF;}"
            "QLabel#labelTip{color:#92A0AF;}"));
    auto *column = new QVBoxLayout(form);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto *fields = new QVBoxLayout;
    fields->setSpacing(12);
    fields->setContentsMargins(24, 20, 24, 10);

    auto *kindRow = new QHBoxLayout;
    kindRow->setSpacing(12);
    auto *label302 = new QLabel(tr("试题类型"), form);
    label302->setObjectName(QStringLiteral("label302"));
    kindRow->addWidget(label302);
    auto *kinds = new QWidget(form);
    kinds->setObjectName(QStringLiteral("widgetQuestionType"));
    auto *kindButtons = new QHBoxLayout(kinds);
    kindButtons->setSpacing(10);
    kindButtons->setContentsMargins(0, 0, 0, 0);
    auto kindButton = [kinds, kindButtons](const char *name, const QString &text) {
        auto *button = new QPushButton(text, kinds);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setAutoExclusive(true);
        button->setCursor(Qt::PointingHandCursor);
        kindButtons->addWidget(button);
        return button;
    };
    m_btnFeixuanzuo = kindButton("btnFeixuanzuo", tr("必答题"));
    m_btnXuanzuo = kindButton("btnXuanzuo", tr("选做题"));
    m_btnFeixuanzuo->setChecked(true);
    kindRow->addWidget(kinds);
    kindRow->addStretch(1);
    fields->addLayout(kindRow);

    // Fills m_tihaoLabelView and m_btnTihaoTip through the pointers, so it has to come before the
    // tip button is connected below.
    fields->addLayout(makeQuestionNumberRow(form, &m_tihaoLabelView, &m_btnTihaoTip, 32));
    m_tihaoSelectView = makeQuestionPicker(form);
    fields->addWidget(m_tihaoSelectView, 1);

    auto *numberRow = new QHBoxLayout;
    numberRow->setSpacing(12);
    auto *label302_2 = new QLabel(tr("作答区编号"), form);
    label302_2->setObjectName(QStringLiteral("label302_2"));
    numberRow->addWidget(label302_2);
    m_cbxZuodaquhao = new QComboBox(form);
    m_cbxZuodaquhao->setObjectName(QStringLiteral("cbxZuodaquhao"));
    m_cbxZuodaquhao->setMinimumWidth(100);
    // The index is the number less one: entry 0 reads 1, entry 9 reads 10. Checking and saving
    // turn it back with + 1.
    for (int number = 1; number <= 10; ++number)
        m_cbxZuodaquhao->addItem(QString::number(number));
    numberRow->addWidget(m_cbxZuodaquhao);
    numberRow->addStretch(1);
    fields->addLayout(numberRow);
    auto *labelTip = new QLabel(tr("*当同一题号试题需框选多个作答区时，请按顺序对应作答区编号。"), form);
    labelTip->setObjectName(QStringLiteral("labelTip"));
    labelTip->setWordWrap(true);
    fields->addWidget(labelTip);
    column->addLayout(fields, 1);
    addButtonBar(column, &m_btnCancel, &m_btnSave);

    resizeFrame(420, 418);
    setTitle(tr("主观题设置"));
    centerFrame();
    connect(m_btnSave, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    // Only a user's click switches the list; buttons set in code do not.
    connect(m_btnFeixuanzuo, &QPushButton::clicked, this, &ZhuguantiAttrEditDlg::switchQuestionKind);
    connect(m_btnXuanzuo, &QPushButton::clicked, this, &ZhuguantiAttrEditDlg::switchQuestionKind);
    connect(m_btnTihaoTip, &QToolButton::clicked, this, &ZhuguantiAttrEditDlg::showTihaoTip);
}

ZhuguantiAttrEditDlg::~ZhuguantiAttrEditDlg() = default;

void ZhuguantiAttrEditDlg::loadFromModel()
{
    // Without a region the dialog stays as the constructor left it: required kind checked, area
    // number 1.
    if (!model() || !objectIndex().isValid())
        return;
    const int isOption = M::cellInt(regionCell(M::ObjectIsOption));
    const int areaNumber = M::cellInt(regionCell(M::ObjectAnswerAreaNum));
    const QVariantList numbers = regionCell(M::ObjectQuestionMcsns).toList();

    // Both lists are built first, since the row count of the required one also settles the kind
    // when the region itself is not marked optional.
    QStandardItemModel *required = zhuguantiTihaoModel(model());
    QStandardItemModel *optional = xuanzuotiTihaoModel(model(), objectIndex(), false);
    // If neither kind has questions both buttons are hidden; showOptional then comes out true and
    // the empty optional list is shown.
    m_btnFeixuanzuo->setVisible(required->rowCount() > 0);
    m_btnXuanzuo->setVisible(optional->rowCount() > 0);
    // Without required questions the optional ones are shown, and the kind
    // checked (and saved) is theirs.
    const bool showOptional = isOption != 0 || required->rowCount() == 0;
    (showOptional ? m_btnXuanzuo : m_btnFeixuanzuo)->setChecked(true);
    // A number without an entry falls back to the first: a stored 12 gives -1 and shows 1.
    const int entry = m_cbxZuodaquhao->findText(QString::number(areaNumber));
    m_cbxZuodaquhao->setCurrentIndex(entry >= 0 ? entry : 0);
    showQuestionList(m_tihaoSelectView, m_tihaoLabelView, showOptional ? optional : required, showOptional, numbers);
    // The list that is not shown was needed for its row count alone, so it is freed here; the
    // shown one is with the views and must not be deleted.
    delete (showOptional ? required : optional);
}

// Picks made since the last load are dropped, as the new list starts from the stored numbers. The
// area number box keeps what the user set.
void ZhuguantiAttrEditDlg::switchQuestionKind()
{
    // Marks the rebuild as a load and then restores the earlier state, so a call made during a
    // load does not end it early.
    const bool wasLoading = loading();
    setLoading(true);
    const QVariantList numbers = M::cellInt(regionCell(M::ObjectQuestionType)) == 1
                                     ? regionCell(M::ObjectQuestionMcsns).toList()
                                     : QVariantList();
    const bool required = m_btnFeixuanzuo->isChecked();
    QStandardItemModel *list = required ? zhuguantiTihaoModel(model()) : xuanzuotiTihaoModel(model(), objectIndex(), false);
    showQuestionList(m_tihaoSelectView, m_tihaoLabelView, list, !required, numbers);
    setLoading(wasLoading);
}

// Reached from the "?" button and also from check(), which uses it to explain how to finish a
// half-picked range.
void ZhuguantiAttrEditDlg::showTihaoTip()
{
    // The optional questions are taken group by group, the others by ranges.
    popPickingHintUnder(m_btnTihaoTip, m_tihaoSelectView->groupColumn() >= 0);
}

void ZhuguantiAttrEditDlg::hook() {}

// Tests run from the selection itself to its conflicts, and the first failure decides message and
// result. 0 means the choice may be saved.
int ZhuguantiAttrEditDlg::check(QString &message)
{
    // Comes first because the tests below read selectedValues(), which does not yet stand for a
    // finished choice while a range is open.
    if (m_tihaoSelectView->isSelecting()) {
        showTihaoTip();
        message = tr("请先完成题号选择");
        return 2;
    }
    const QVariantList chosen = m_tihaoSelectView->selectedValues();
    // A result other than 0 is passed on as it is, together with the message the helper filled in.
    const int reuse = checkSubjectiveQuestionReuse(model(), objectIndex(), chosen, message);
    if (reuse != 0)
        return reuse;
    // The side panel names the conflicting area in its message; here a fixed text is used, so only
    // the found flag of the result matters.
    if (findAnswerAreaConflict(model(), objectIndex(), chosen, m_cbxZuodaquhao->currentIndex() + 1).found) {
        message = tr("所选试题的作答区域编号重复！");
        return 2;
    }
    return 0;
}

// Writes the cells without testing anything, so it relies on check() having returned 0 for the
// same selection.
void ZhuguantiAttrEditDlg::saveToModel()
{
    // Each value is turned into an int, so the stored list holds plain ints whatever type the
    // view's variants have.
    QVariantList numbers;
    for (const QVariant &v : m_tihaoSelectView->selectedValues())
        numbers.append(v.toInt());
    setRegionCell(M::ObjectQuestionType, 1);
    setRegionCell(M::ObjectIsOption, m_btnFeixuanzuo->isChecked() ? 0 : 1);
    setRegionCell(M::ObjectAnswerAreaNum, m_cbxZuodaquhao->currentIndex() + 1);
    setRegionCell(M::ObjectQuestionMcsns, numbers);
    // The text is taken as the label view shows it, so that view has to be in step with the
    // selection when this runs.
    setRegionCell(M::ObjectQuestionsText, m_tihaoLabelView->text());
}
