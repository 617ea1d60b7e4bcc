#pragma once

#include "BarcodePrintConfig.h"

#include <QIdentityProxyModel>
#include <QJsonObject>
#include <QList>
#include <QPair>

class ClassStudentView;
class MyComboBoxShadowView;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStandardItemModel;

// An id of a server reply as decimal text, exactly: a string as it stands,
// an integer in full (not through a double, which keeps only 53 bits), a
// fractional number cut to a whole number; empty for a number beyond 64 bits.
QString labelIdText(const QJsonValue &value);

// A student's number (NORVEL number, student number, exam code) of a server
// reply: a string as it stands; a JSON number only when the reply gives a
// whole number from 0 up exactly (an integer, or a double of at most 2^53).
// Any other number (2^63 and beyond, 1e300, a fraction, a negative number)
// keeps its text but is not printable: as a barcode it would be a number the
// server did not send, perhaps another student's.
struct StudentNumber
{
    QString text;
    bool printable = true;
};
StudentNumber studentNumber(const QJsonValue &value);

// Marks a student's number cell whose reply number cannot be printed.
constexpr int kNotPrintableRole = Qt::UserRole + 1;

// The model the class view shows: the step's three-level model of classes,
// groups and students, replaced as a whole at every class load.
class ClassStudentModel : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;
};

// Step 1 of the label wizard ("勾选班级"): exam, subject and school from the
// server, the school's classes as tiles, the number printed on the labels
// (NORVEL number or exam code) and the students ticked; "下一步" turns the
// ticked students into the labels of the shared record.
//
// Model levels (values in the edit role):
//   class:   0 classID, 1 className, 2 classNum, 3 ticked students, 4 studentNum
//   group:   0 sortStr
//   student: 0 ticked (1/0), 1 name, 2 studentNameStr, 3 userCode, 4 examCode, 5 norvelID
class SelectStudent : public BarcodePrintNavContentWidget
{
    Q_OBJECT
public:
    explicit SelectStudent(QWidget *parent = nullptr);
    ~SelectStudent() override;

    void setPrintConfig(BarcodePrintConfig *config) override;
    void onEnter() override {}

    // 0 NORVEL number, 1 student number, 2 exam code.
    int idType() const;
    ClassStudentModel *classStudentModel() const { return m_model; }
    ClassStudentView *classView() const { return m_listView; }

private slots:
    void on_pushButtonNextStep_clicked();
    void on_pushButtonCancel_clicked();

private:
    // The step has no button for it (it is the first step).
    void on_pushButtonPreStep_clicked();

    // What keeps the ticked students from becoming labels: ticked students
    // (class, name) whose number for the id type is missing, or cannot be
    // printed as a barcode.
    struct Problem
    {
        QList<QPair<QString, QString>> missing;
        QList<QPair<QString, QString>> notPrintable;
    };

    void buildForm();
    void loadExams();
    void fillSubjects(int index);
    void onSubjectChanged();
    void loadSchools();
    void onSchoolChanged();
    void loadClasses();
    void onIdTypeClicked();
    void scheduleSelectionInfo();
    void updateSelectionInfo();
    void onSelectAllClicked();
    bool findProblem(Problem &problem) const;
    QString problemText(const Problem &problem) const;
    void setSource(QStandardItemModel *source);
    QStandardItemModel *emptySource();

    BarcodePrintConfig *m_config = nullptr;
    ClassStudentModel *m_model = nullptr;
    QStandardItemModel *m_source = nullptr;
    bool m_summaryPending = false;
    // Requests answer in nested event loops; a reply to a request that a
    // newer one replaced is dropped.
    int m_examRequest = 0;
    int m_schoolRequest = 0;
    int m_classRequest = 0;

    MyComboBoxShadowView *m_cbxKaoshi = nullptr;
    MyComboBoxShadowView *m_cbxXueke = nullptr;
    MyComboBoxShadowView *m_cbxSchool = nullptr;
    QRadioButton *m_radioNorvelID = nullptr;
    QRadioButton *m_radioUserID = nullptr;
    QRadioButton *m_radioExamcode = nullptr;
    ClassStudentView *m_listView = nullptr;
    QCheckBox *m_checkBox = nullptr;
    QLabel *m_labelSelectInfo = nullptr;
    QWidget *m_msgContainer = nullptr;
    QLabel *m_labelTipMsg = nullptr;
    QPushButton *m_pushButtonCancel = nullptr;
    QPushButton *m_pushButtonNextStep = nullptr;
};
