/*
 * Lets the user choose an exam, a subject and a school, lists the students by class and group, and
 * turns the ticked ones into label entries in the print configuration. The combo boxes form a
 * chain through currentIndexChanged, so resetting one also resets what hangs below it, down to the
 * class list. A server reply is applied only while its request number is still the latest. After
 * loading, all work runs on one three-level model: ticks are in column 0 of the student rows and
 * their count per class in column 3 of the class rows, and the two must agree. setPrintConfig
 * starts the work; the next-step button ends it.
 */
#include "SelectStudent.h"

#include "BarcodeLabel.h"
#include "ClassStudentView.h"
#include "ScanServerCalls.h"
#include "ServerCall.h"
#include "SmallWidgets.h"
#include "ToastTip.h"


#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace {

constexpr int kClassRequestTimeoutMs = 30000;
// The first value above the qint64 range. As a double it is exact, whereas 2^63-1 is not, so range
// checks compare with "less than" this bound.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo53 = 9007199254740992.0;
// The students named in the note of students whose number is missing or
// cannot be printed; beyond them, their count.
constexpr int kNamedStudents = 5;

} // namespace

// Strings pass through unchanged, numbers become whole decimal text, and null, bool, array or
// object give an empty string. A fraction is cut, not rounded: 12.7 becomes "12".
QString labelIdText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (!value.isDouble())
        return QString();
    // The integer types are taken first because going through double would change the last digits
    // of ids above 2^53.
    const QVariant v = value.toVariant();
    if (v.type() == QVariant::LongLong || v.type() == QVariant::ULongLong || v.type() == QVariant::Int)
        return v.toString();
    // A whole number is what the server means; beyond 64 bits there is none.
    const double d = std::trunc(value.toDouble());
    // Casting a double outside the qint64 range is undefined behaviour, so infinities, NaN and
    // values from 2^63 up are turned away before the cast. The lower bound itself, -2^63, still
    // fits.
    if (!std::isfinite(d) || d < -kTwoTo63 || d >= kTwoTo63)
        return QString();
    return QString::number(qint64(d));
}

// Stricter than labelIdText, because the text ends up in a barcode: a number that is negative,
// fractional or too large to be exact keeps a readable text but is marked not printable. 42 gives
// "42" and true, -5 gives "-5" and false, 12.5 gives "12.5" and false.
StudentNumber studentNumber(const QJsonValue &value)
{
    // A null or absent number comes out as empty text with printable still true. findProblem tells
    // it apart by the empty text and reports it as missing rather than as not printable.
    if (!value.isDouble())
        return {labelIdText(value), true};
    const QVariant v = value.toVariant();
    if (v.type() == QVariant::LongLong || v.type() == QVariant::Int) {
        const qint64 n = v.toLongLong();
        return {QString::number(n), n >= 0};
    }
    // A number the reply gave as a double is exact only up to 2^53.
    const double d = value.toDouble();
    if (std::isfinite(d) && d >= 0 && d <= kTwoTo53 && std::trunc(d) == d)
        return {QString::number(qint64(d)), true};
    // 17 significant digits are enough to tell any two doubles apart, so the text keeps what was
    // received instead of a rounded form.
    return {QString::number(d, 'g', 17), false};
}

namespace {

// Falls back to 0 when the id is absent, is text that is not a number, or does not fit 64 bits.
qlonglong idNumber(const QJsonValue &value)
{
    bool ok = false;
    const qlonglong n = labelIdText(value).toLongLong(&ok);
    return ok ? n : 0;
}

// Every student of the three-level model in model order (classes, groups,
// students): visit(class row, student row) until it answers false.
void forEachStudent(const QAbstractItemModel *m,
                    const std::function<bool(const QModelIndex &, const QModelIndex &)> &visit)
{
    // Both levels of children hang from column 0, so the parent index has to be taken there; an
    // index from another column would report no rows.
    for (int c = 0; c < m->rowCount(); ++c) {
        const QModelIndex cls = m->index(c, 0);
        for (int g = 0; g < m->rowCount(cls); ++g) {
            const QModelIndex group = m->index(g, 0, cls);
            for (int s = 0; s < m->rowCount(group); ++s)
                if (!visit(cls, m->index(s, 0, group)))
                    return;
        }
    }
}

// Editing is switched off for the user only; setData from code still changes the item. The caller
// owns the item until it is appended to a row or model.
QStandardItem *cell(const QVariant &value)
{
    auto *item = new QStandardItem;
    item->setData(value, Qt::EditRole);
    item->setEditable(false);
    return item;
}

// A student's number: its text, marked when the reply's number cannot be
// printed as it was meant.
QStandardItem *numberCell(const StudentNumber &number)
{
    // The mark is set only for bad numbers. On the others the role is absent, which reads as false
    // through toBool().
    QStandardItem *item = cell(number.text);
    if (!number.printable)
        item->setData(true, kNotPrintableRole);
    return item;
}

// Indexed by the result of idType(), so the order here must follow its values 0, 1 and 2.
const char *const kIdTypeNames[] = {"NORVEL号", "学号", "考号"};

// The students as the note names them: each class in quotes before its
// students, at most kNamedStudents names, then how many there are in all.
QString studentList(const QList<QPair<QString, QString>> &students)
{
    // Relies on students of one class standing next to each other, which model order gives. Two
    // students of class A and one of class B read as "A" with both names joined by 、, then ， and
    // "B" with its one name.
    QString text;
    QString lastClass;
    const int named = qMin(int(students.size()), kNamedStudents);
    for (int i = 0; i < named; ++i) {
        const QString &className = students.at(i).first;
        if (i == 0 || className != lastClass) {
            if (i > 0)
                text += QStringLiteral("，");
            text += QStringLiteral("\"%1\"").arg(className);
            lastClass = className;
        } else {
            text += QStringLiteral("、");
        }
        text += students.at(i).second;
    }
    // The total is added only when names were left out: seven students show five names and then
    // 等7名学生, while exactly five show just the names.
    if (students.size() > named)
        text += QStringLiteral("等%1名学生").arg(students.size());
    return text;
}

} // namespace

SelectStudent::SelectStudent(QWidget *parent) : BarcodePrintNavContentWidget(parent)
{
    // The form comes first because the lines below use its widgets, and the signals are connected
    // last so that filling in the initial state does not set off the handlers. Type 0 given to the
    // view matches the radio button that buildForm checks.
    buildForm();
    m_model = new ClassStudentModel(this);
    setSource(emptySource());
    m_listView->setModel(m_model);
    m_listView->setIdType(0);

    connect(m_cbxKaoshi, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SelectStudent::fillSubjects);
    connect(m_cbxXueke, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SelectStudent::onSubjectChanged);
    connect(m_cbxSchool, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SelectStudent::onSchoolChanged);
    for (QRadioButton *radio : {m_radioNorvelID, m_radioUserID, m_radioExamcode})
        connect(radio, &QRadioButton::clicked, this, &SelectStudent::onIdTypeClicked);
    // Model changes go through scheduleSelectionInfo rather than straight to updateSelectionInfo,
    // since one user action can change many rows.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &SelectStudent::scheduleSelectionInfo);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &SelectStudent::scheduleSelectionInfo);
    connect(m_model, &QAbstractItemModel::modelReset, this, &SelectStudent::scheduleSelectionInfo);
    // clicked fires for user action only. updateSelectionInfo sets the state of this box from
    // code, and with a state-changed signal that would tick or clear the students again.
    connect(m_checkBox, &QCheckBox::clicked, this, &SelectStudent::onSelectAllClicked);
    updateSelectionInfo();
}

SelectStudent::~SelectStudent() = default;

void SelectStudent::buildForm()
{
    setObjectName(QStringLiteral("SelectStudent"));
    resize(1011, 584);
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // the white background below take effect.
    setAttribute(Qt::WA_StyledBackground);
    // The selectors refer to the object names given further down and to the class name
    // ClassStudentView, so renaming either drops the style without any error.
    setStyleSheet(QStringLiteral(
        "#SelectStudent{background:#FFFFFF;}"
        "#widgetContent QLabel{font:14px \"微软雅黑\";color:#92A0AF;}"
        "#widgetContent QRadioButton{font:14px \"微软雅黑\";color:#2B3440;}"
        "QRadioButton::indicator{width:16px;height:16px;}"
        "QRadioButton::indicator:unchecked{image:url(:/Korvane/Resources/imgs/radio_normal.png);}"
        "QRadioButton::indicator:checked{image:url(:/Korvane/Resources/imgs/radio_checked.png);}"
        "QComboBox{border:1px solid #E1ECF2;border-radius:4px;min-height:30px;max-height:30px;padding-left:10px;"
        "font:14px \"微软雅黑\";color:#2B3440;background:#FFFFFF;}"
        "#checkBox{font:14px \"微软雅黑\";color:#2B3440;}"
        "#checkBox::indicator{width:16px;height:16px;}"
        "#checkBox::indicator:unchecked{image:url(:/Korvane/Resources/imgs/weixuanzhong.png);}"
        "#checkBox::indicator:checked{image:url(:/Korvane/Resources/imgs/xuanzhong.png);}"
        "#checkBox::indicator:indeterminate{image:url(:/Korvane/Resources/imgs/bufenxuanzhong.png);}"
        "#msgContainer #labelTipMsg{min-width:500px;min-height:40px;background:rgba(255,108,89,76);border:1px solid #FF6C59;"
        "border-radius:4px;color:#FF6C59;font:14px \"微软雅黑\";}"
        "#pushButtonCancel,#pushButtonNextStep{min-width:84px;max-width:84px;min-height:32px;max-height:32px;"
        "border-radius:4px;font:12px \"微软雅黑\";}"
        "#pushButtonCancel{border:1px solid #E3EEF3;background:#FFFFFF;color:#92A0AF;}"
        "#pushButtonCancel:hover{background:#eeeeee;}"
        "#pushButtonNextStep{border:none;background:#FF2BD48D;color:#FFFFFF;}"
        "#pushButtonNextStep:hover{background:rgba(43,212,141,180);}"
        "ClassStudentView{border:none;background:#FFFFFF;}"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 30);
    column->setSpacing(0);

    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("widgetContent"));
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(40, 40, 40, 0);
    contentColumn->setSpacing(0);
    auto *grid = new QGridLayout;
    grid->setSpacing(6);
    grid->setHorizontalSpacing(19);
    grid->setVerticalSpacing(37);

    auto *labelExam = new QLabel(QStringLiteral("选择考试"), content);
    labelExam->setObjectName(QStringLiteral("label_3"));
    labelExam->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(labelExam, 0, 0);
    auto *combos = new QHBoxLayout;
    combos->setSpacing(10);
    // Each call appends to the same row, so the order of the three calls is the order on screen.
    auto makeCombo = [content, combos](const char *name, int minWidth) {
        auto *combo = new MyComboBoxShadowView(content);
        combo->setObjectName(QLatin1String(name));
        combo->setMinimumWidth(minWidth);
        combos->addWidget(combo);
        return combo;
    };
    m_cbxKaoshi = makeCombo("cbxKaoshi", 320);
    m_cbxXueke = makeCombo("cbxXueke", 180);
    m_cbxSchool = makeCombo("cbxSchool", 180);
    combos->addStretch(1);
    grid->addLayout(combos, 0, 1);

    auto *labelType = new QLabel(QStringLiteral("学生信息类型"), content);
    labelType->setObjectName(QStringLiteral("label_2"));
    labelType->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(labelType, 1, 0);
    auto *radios = new QHBoxLayout;
    radios->setSpacing(0);
    m_radioNorvelID = new QRadioButton(QStringLiteral("NORVEL号"), content);
    m_radioNorvelID->setObjectName(QStringLiteral("radioNorvelID"));
    m_radioUserID = new QRadioButton(QStringLiteral("学号"), content);
    m_radioUserID->setObjectName(QStringLiteral("radioUserID"));
    m_radioExamcode = new QRadioButton(QStringLiteral("考号"), content);
    m_radioExamcode->setObjectName(QStringLiteral("radioExamcode"));
    radios->addWidget(m_radioNorvelID);
    radios->addSpacing(30);
    radios->addWidget(m_radioUserID);
    radios->addSpacing(30);
    radios->addWidget(m_radioExamcode);
    radios->addStretch(1);
    m_radioNorvelID->setChecked(true);
    // The 学号 choice is hidden in this form, yet it keeps type 1, and the column lookups below have
    // a case for it.
    m_radioUserID->hide();
    for (QRadioButton *radio : {m_radioNorvelID, m_radioUserID, m_radioExamcode})
        radio->setCursor(Qt::PointingHandCursor);
    grid->addLayout(radios, 1, 1);

    auto *labelClasses = new QLabel(QStringLiteral("勾选班级"), content);
    labelClasses->setObjectName(QStringLiteral("label"));
    labelClasses->setMinimumWidth(80);
    labelClasses->setAlignment(Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(labelClasses, 2, 0);
    m_listView = new ClassStudentView(content);
    m_listView->setObjectName(QStringLiteral("listView"));
    m_listView->setMinimumHeight(100);
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    grid->addWidget(m_listView, 2, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(1, 1);
    contentColumn->addLayout(grid, 1);

    auto *selectRow = new QHBoxLayout;
    selectRow->setContentsMargins(92, 20, 0, 0);
    selectRow->setSpacing(20);
    m_checkBox = new QCheckBox(QStringLiteral("全选"), content);
    m_checkBox->setObjectName(QStringLiteral("checkBox"));
    m_checkBox->setTristate(true);
    m_checkBox->setCursor(Qt::PointingHandCursor);
    selectRow->addWidget(m_checkBox);
    m_labelSelectInfo = new QLabel(content);
    m_labelSelectInfo->setObjectName(QStringLiteral("labelSelectInfo"));
    // updateSelectionInfo writes coloured spans into this label, so the format is fixed instead of
    // being detected from the text.
    m_labelSelectInfo->setTextFormat(Qt::RichText);
    selectRow->addWidget(m_labelSelectInfo, 1);
    contentColumn->addLayout(selectRow);

    m_msgContainer = new QWidget(content);
    m_msgContainer->setObjectName(QStringLiteral("msgContainer"));
    auto *tipRow = new QHBoxLayout(m_msgContainer);
    tipRow->setContentsMargins(92, 20, 0, 0);
    m_labelTipMsg = new QLabel(m_msgContainer);
    m_labelTipMsg->setObjectName(QStringLiteral("labelTipMsg"));
    m_labelTipMsg->setAlignment(Qt::AlignCenter);
    m_labelTipMsg->setWordWrap(true);
    m_labelTipMsg->setMaximumWidth(820);
    tipRow->addWidget(m_labelTipMsg);
    tipRow->addStretch(1);
    contentColumn->addWidget(m_msgContainer);
    m_msgContainer->hide();
    column->addWidget(content, 1);

    auto *operators = new QWidget(this);
    operators->setObjectName(QStringLiteral("widgetOperator"));
    auto *buttons = new QHBoxLayout(operators);
    buttons->setContentsMargins(0, 20, 0, 0);
    buttons->addStretch(1);
    m_pushButtonCancel = new QPushButton(QStringLiteral("取消"), operators);
    m_pushButtonCancel->setObjectName(QStringLiteral("pushButtonCancel"));
    buttons->addWidget(m_pushButtonCancel);
    buttons->addSpacing(20);
    m_pushButtonNextStep = new QPushButton(QStringLiteral("下一步"), operators);
    m_pushButtonNextStep->setObjectName(QStringLiteral("pushButtonNextStep"));
    buttons->addWidget(m_pushButtonNextStep);
    buttons->addStretch(1);
    for (QPushButton *b : {m_pushButtonCancel, m_pushButtonNextStep})
        b->setCursor(Qt::PointingHandCursor);
    column->addWidget(operators);
    // Connects the on_<object name>_<signal> slots to the child widgets by name. It has to run
    // after the buttons exist and have their object names, otherwise their clicks reach nothing.
    QMetaObject::connectSlotsByName(this);
}

// A model without rows but with the five class columns, owned by the dialog page until setSource
// replaces it.
QStandardItemModel *SelectStudent::emptySource()
{
    auto *model = new QStandardItemModel(0, 5, this);
    return model;
}

// Makes source the one shown and disposes of the previous one. The new model is installed before
// the old one is released, so m_model does not refer to a deleted source, and deleteLater leaves
// the old one alive until control is back in the event loop.
void SelectStudent::setSource(QStandardItemModel *source)
{
    QStandardItemModel *old = m_source;
    m_source = source;
    m_model->setSourceModel(source);
    if (old && old != source)
        old->deleteLater();
}

// Keeps the pointer without taking ownership; loadClasses and the next-step button use it later,
// so the configuration must live as long as this page uses it. The old class list is emptied
// before the exams are requested.
void SelectStudent::setPrintConfig(BarcodePrintConfig *config)
{
    m_config = config;
    setSource(emptySource());
    loadExams();
}

int SelectStudent::idType() const
{
    if (m_radioNorvelID->isChecked())
        return 0;
    if (m_radioUserID->isChecked())
        return 1;
    return 2;
}

void SelectStudent::loadExams()
{
    // The number identifies this request. If another loadExams starts before the reply is handled,
    // the member moves on and the older reply is dropped.
    const int request = ++m_examRequest;
    QPointer<SelectStudent> self(this);
    const ServerReply reply = getFromServer(QStringLiteral("/korvane-api/korvane/code/exam"), scanAccountQuery());
    // self is tested first: if the page was destroyed during the call, reading m_examRequest would
    // already touch freed memory.
    if (!self || request != m_examRequest)
        return;
    if (!reply.ok) {
        showServerFailure(window(), reply);
        return;
    }
    // Clearing and then adding the placeholder changes the current index, which runs fillSubjects
    // with an index of 0 or less and so resets subject, school and classes too.
    m_cbxKaoshi->clear();
    m_cbxKaoshi->addItem(QStringLiteral("请选择考试"));
    for (const QJsonValue &value : reply.object.value(QStringLiteral("result")).toArray()) {
        const QJsonObject exam = value.toObject();
        // The whole JSON object travels as item data, so fillSubjects can read the subjects
        // without asking the server again.
        m_cbxKaoshi->addItem(exam.value(QStringLiteral("examName")).toString(), exam);
    }
}

void SelectStudent::fillSubjects(int index)
{
    m_cbxXueke->clear();
    m_cbxXueke->addItem(QStringLiteral("请选择学科"));
    // 0 is the placeholder and -1 a cleared box; both leave only the subject placeholder.
    if (index <= 0)
        return;
    const QJsonObject exam = m_cbxKaoshi->itemData(index).toJsonObject();
    const QJsonArray subjects = exam.value(QStringLiteral("subjectListInfo")).toArray();
    for (const QJsonValue &value : subjects) {
        const QJsonObject subject = value.toObject();
        m_cbxXueke->addItem(subject.value(QStringLiteral("subjectName")).toString(), subject);
    }
    // A count of 2 is the placeholder plus one subject. With nothing to choose from, that subject
    // is selected at once, which goes on to load the schools.
    if (m_cbxXueke->count() == 2)
        m_cbxXueke->setCurrentIndex(1);
}

void SelectStudent::onSubjectChanged() { loadSchools(); }

void SelectStudent::loadSchools()
{
    // Counted up before the early return below, so that going back to the placeholder also makes a
    // reply still on its way out of date.
    const int request = ++m_schoolRequest;
    m_cbxSchool->clear();
    m_cbxSchool->addItem(QStringLiteral("请选择学校"));
    const QVariant data = m_cbxXueke->currentData();
    // Only the placeholder, or an empty box, has no item data; real subjects carry their JSON
    // object.
    if (!data.isValid())
        return;
    const QJsonObject subject = data.toJsonObject();
    Corriden::QueryItems items = scanAccountQuery();
    items.append({QStringLiteral("examSubjectID"), labelIdText(subject.value(QStringLiteral("examSubjectID")))});
    QPointer<SelectStudent> self(this);
    const ServerReply reply = getFromServer(QStringLiteral("/korvane-api/korvane/units"), items);
    if (!self || request != m_schoolRequest)
        return;
    if (!reply.ok) {
        showServerFailure(window(), reply);
        return;
    }
    for (const QJsonValue &value : reply.object.value(QStringLiteral("result")).toArray()) {
        const QJsonObject unit = value.toObject();
        m_cbxSchool->addItem(unit.value(QStringLiteral("unitName")).toString(), unit);
    }
}

void SelectStudent::onSchoolChanged()
{
    loadClasses();
    updateSelectionInfo();
}

void SelectStudent::loadClasses()
{
    // Taken before the selection is checked, so deselecting the school or subject also invalidates
    // an earlier request.
    const int request = ++m_classRequest;
    if (m_cbxXueke->currentIndex() < 1 || m_cbxSchool->currentIndex() < 1) {
        setSource(emptySource());
        return;
    }
    const QJsonObject subject = m_cbxXueke->currentData().toJsonObject();
    const QJsonObject unit = m_cbxSchool->currentData().toJsonObject();
    Corriden::QueryItems items = scanAccountQuery();
    items.append({QStringLiteral("examSubjectID"), labelIdText(subject.value(QStringLiteral("examSubjectID")))});
    items.append({QStringLiteral("unitID"), labelIdText(unit.value(QStringLiteral("unitID")))});
    QPointer<SelectStudent> self(this);
    const ServerReply reply =
        getFromServer(QStringLiteral("/korvane-api/korvane/units/classInfo"), items, kClassRequestTimeoutMs);
    if (!self || request != m_classRequest)
        return;
    if (!reply.ok) {
        showServerFailure(window(), reply);
        return;
    }
    // When the user has already confirmed a choice, its codes are collected so the same students
    // can start ticked. A set keeps the lookup per student cheap for large schools.
    QSet<QString> preselected;
    if (m_config && m_config->studentsChosen)
        for (const BarcodeLabelEntry &entry : qAsConst(m_config->labels))
            preselected.insert(entry.code);
    const QJsonArray classes = reply.object.value(QStringLiteral("result")).toArray();
    if (classes.isEmpty()) {
        showToast(window(), QStringLiteral("未获取到考生数据"), 3000);
        return;
    }
    // The model is filled completely before setSource hands it over, so the view sees one finished
    // list instead of a change for each row. Class columns are id, name, classNum, ticked count
    // and studentNum.
    auto *source = new QStandardItemModel(0, 5, this);
    for (const QJsonValue &classValue : classes) {
        const QJsonObject cls = classValue.toObject();
        QList<QStandardItem *> row = {cell(idNumber(cls.value(QStringLiteral("classID")))),
                                      cell(cls.value(QStringLiteral("className")).toString()),
                                      cell(cls.value(QStringLiteral("classNum")).toInt()), cell(0),
                                      cell(cls.value(QStringLiteral("studentNum")).toInt())};
        int ticked = 0;
        for (const QJsonValue &groupValue : cls.value(QStringLiteral("students")).toArray()) {
            const QJsonObject group = groupValue.toObject();
            auto *groupItem = cell(group.value(QStringLiteral("sortStr")).toString());
            for (const QJsonValue &studentValue : group.value(QStringLiteral("stus")).toArray()) {
                const QJsonObject s = studentValue.toObject();
                const StudentNumber norvelId = studentNumber(s.value(QStringLiteral("norvelID")));
                // An empty or unprintable number never counts as a match, even if the stored codes
                // contain the same text.
                const bool selected =
                    norvelId.printable && !norvelId.text.isEmpty() && preselected.contains(norvelId.text);
                ticked += selected ? 1 : 0;
                // Student columns are tick, name, studentNameStr, userCode, examCode and norvelID.
                // findProblem and the next-step button address the last three as 3, 4 and 5, so
                // the order must not change on its own.
                groupItem->appendRow({cell(selected ? 1 : 0), cell(s.value(QStringLiteral("name")).toString()),
                                      cell(s.value(QStringLiteral("studentNameStr")).toString()),
                                      numberCell(studentNumber(s.value(QStringLiteral("userCode")))),
                                      numberCell(studentNumber(s.value(QStringLiteral("examCode")))),
                                      numberCell(norvelId)});
            }
            row.first()->appendRow(groupItem);
        }
        // Column 3 was created as 0 because the count is known only after the groups are read.
        // updateSelectionInfo trusts this value and does not count the ticks itself.
        row[3]->setData(ticked, Qt::EditRole);
        source->appendRow(row);
    }
    setSource(source);
    m_listView->updateGeometry();
}

void SelectStudent::onIdTypeClicked()
{
    // Switching the type changes no tick, so the model sends no signal for it, but another number
    // column now decides who has a problem; the summary is therefore requested by hand.
    m_listView->setIdType(idType());
    scheduleSelectionInfo();
}

void SelectStudent::scheduleSelectionInfo()
{
    // Folds a burst of changes into one update: ticking 40 students may signal 40 times, and the
    // first signal sets the flag while the rest return here. The zero timer runs once control is
    // back in the event loop.
    if (m_summaryPending)
        return;
    m_summaryPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so a change made during it can schedule another one.
        m_summaryPending = false;
        updateSelectionInfo();
    });
}

// Collects the ticked students whose number of the chosen type cannot become a barcode, and
// returns true if there are any. Each goes into one list only: missing for empty text,
// notPrintable for the rest. Unticked students are ignored.
bool SelectStudent::findProblem(Problem &problem) const
{
    problem = Problem();
    const int type = idType();
    // Type 0 reads norvelID in column 5, type 1 userCode in column 3, type 2 examCode in column 4.
    const int column = type == 0 ? 5 : (type == 1 ? 3 : 4);
    forEachStudent(m_model, [&](const QModelIndex &cls, const QModelIndex &student) {
        if (student.data().toInt() != 1)
            return true;
        const QModelIndex number = student.siblingAtColumn(column);
        const QString code = number.data().toString();
        // Both tests are needed: isPrintableCode sees only the text, while the role remembers that
        // the received number itself was unsuitable, such as a negative or fractional one.
        if (!code.isEmpty() && isPrintableCode(code) && !number.data(kNotPrintableRole).toBool())
            return true;
        const QPair<QString, QString> who(cls.siblingAtColumn(1).data().toString(),
                                          student.siblingAtColumn(1).data().toString());
        (code.isEmpty() ? problem.missing : problem.notPrintable).append(who);
        return true;
    });
    return !problem.missing.isEmpty() || !problem.notPrintable.isEmpty();
}

// Expects at least one list to be filled, as after findProblem returned true; otherwise only the
// closing request to check would remain. With both filled, the parts are joined by ；.
QString SelectStudent::problemText(const Problem &problem) const
{
    const QString kind = QString::fromUtf8(kIdTypeNames[idType()]);
    QStringList parts;
    if (!problem.missing.isEmpty())
        parts << studentList(problem.missing) + QStringLiteral("无") + kind;
    // arg() applies to the literal alone, before the names are joined on, so a percent sign in a
    // name is not taken for a placeholder.
    if (!problem.notPrintable.isEmpty())
        parts << studentList(problem.notPrintable) + QStringLiteral("的%1无法生成条码").arg(kind);
    return parts.join(QStringLiteral("；")) + QStringLiteral("，请检查后再进行下一步。");
}

void SelectStudent::updateSelectionInfo()
{
    // Hidden first and shown again only if a problem remains, so the note disappears once the
    // student concerned is unticked or the type is changed.
    m_msgContainer->hide();
    Problem problem;
    if (findProblem(problem)) {
        m_labelTipMsg->setText(problemText(problem));
        m_msgContainer->show();
    }
    // Ticked students against the students listed (which is what can be
    // ticked; the server's own count of a class may differ from its list).
    int listed = 0;
    int selected = 0;
    int classes = 0;
    const QAbstractItemModel *m = m_model;
    for (int c = 0; c < m->rowCount(); ++c) {
        const QModelIndex cls = m->index(c, 0);
        for (int g = 0; g < m->rowCount(cls); ++g)
            listed += m->rowCount(m->index(g, 0, cls));
        const int ticked = m->index(c, 3).data().toInt();
        selected += ticked;
        classes += ticked > 0 ? 1 : 0;
    }
    // Zero is tested first so that an empty list, 0 of 0, shows as unchecked and not as fully
    // selected. With 40 listed, 12 ticked gives the partial state and 40 the checked one.
    if (selected <= 0)
        m_checkBox->setCheckState(Qt::Unchecked);
    else if (selected >= listed)
        m_checkBox->setCheckState(Qt::Checked);
    else
        m_checkBox->setCheckState(Qt::PartiallyChecked);
    const QString grey = QStringLiteral("<span style=\"color:#8a8e96;\">%1</span>");
    const QString orange = QStringLiteral("<span style=\"color:#fb7e1e;\">%1</span>");
    m_labelSelectInfo->setText(QStringLiteral("<span style=\"font-size:14px;\">") + grey.arg(QStringLiteral("已选")) +
                               orange.arg(classes) + grey.arg(QStringLiteral("个班级，共需打印")) + orange.arg(selected) +
                               grey.arg(QStringLiteral("位学生")) + QStringLiteral("</span>"));
}

void SelectStudent::onSelectAllClicked()
{
    // A click on a three-state box goes from unchecked to partial, from partial to checked and
    // from checked to unchecked, and isChecked() is true for partial as well. So a click on an
    // empty or partial selection ticks everyone, and only a click on a full one clears it. The
    // summary that follows then sets the proper state.
    const int value = m_checkBox->isChecked() ? 1 : 0;
    QAbstractItemModel *m = m_model;
    for (int c = 0; c < m->rowCount(); ++c) {
        const QModelIndex cls = m->index(c, 0);
        int ticked = 0;
        for (int g = 0; g < m->rowCount(cls); ++g) {
            const QModelIndex group = m->index(g, 0, cls);
            for (int s = 0; s < m->rowCount(group); ++s) {
                m->setData(m->index(s, 0, group), value);
                ++ticked;
            }
        }
        // The number actually ticked, so that the summary counts the labels made.
        m->setData(m->index(c, 3), value == 1 ? ticked : 0);
    }
}

void SelectStudent::on_pushButtonPreStep_clicked() { emit requestPreStep(); }

void SelectStudent::on_pushButtonCancel_clicked() { emit requestCancel(); }

void SelectStudent::on_pushButtonNextStep_clicked()
{
    // Checked again here instead of relying on the visible note, because that note is refreshed
    // with a delay and may lag behind the last tick.
    Problem problem;
    if (findProblem(problem)) {
        const QString text = problemText(problem);
        m_labelTipMsg->setText(text);
        m_msgContainer->show();
        showToast(window(), text, 3000);
        return;
    }
    const int type = idType();
    // Must be the same mapping as in findProblem, or the numbers printed would not be the ones
    // checked.
    const int column = type == 0 ? 5 : (type == 1 ? 3 : 4);
    QList<BarcodeLabelEntry> labels;
    forEachStudent(m_model, [&](const QModelIndex &cls, const QModelIndex &student) {
        if (student.data().toInt() == 1)
            labels.append({student.siblingAtColumn(1).data().toString(),
                           student.siblingAtColumn(column).data().toString(), cls.siblingAtColumn(1).data().toString()});
        return true;
    });
    // With nothing ticked findProblem has nothing to report, so the empty selection is caught
    // here.
    if (labels.isEmpty()) {
        showToast(window(), QStringLiteral("请至少选择一个学生"), 3000);
        return;
    }
    if (!m_config)
        return;
    // The labels are stored before the signal, so whoever handles requestNextStep finds them
    // ready. studentsChosen goes with them, since loadClasses uses stored labels for ticking only
    // when it is set.
    m_config->labels = labels;
    m_config->studentsChosen = true;
    emit requestNextStep();
}
