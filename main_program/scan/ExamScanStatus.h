#pragma once

#include "Navigatable.h"

#include <QModelIndex>
#include <QPointer>
#include <QSharedPointer>
#include <QVector>
#include <QWidget>

#include <functional>

class BanjiExtModel;
class BanjiKaochangModel;
class CustomAlternateStyle;
class ExamUploadModel;
class MyComboBoxShadowView;
class QAbstractItemModel;
class QFrame;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTableView;
class QToolButton;
class SchoolExtModel;
class SchoolModel;
class UploadSchoolTotalModel;

namespace pm {
class ExamEngine;
}

// "/korvane/scanpage/examscanstatuspage": for one exam subject, how many
// students there are and whose papers are uploaded. The school view lists
// per school and class (or exam room) the counts "mine/uploaded/all" with one
// "查看" per school; the student view lists one school's students with their
// upload state, filtered by class, state and a search key. "导出全部"
// downloads the subject's student list from the server and saves it.
class ExamScanStatus : public QWidget, public FinalNavigatableBase
{
    Q_OBJECT
public:
    // The save dialog: (parent, caption, proposed path, filter) -> chosen path,
    // empty when cancelled.
    using SaveFileDialog = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;

    explicit ExamScanStatus(QWidget *parent = nullptr);
    ~ExamScanStatus() override;

    // How long the export waits for the server's answer (60 s by default).
    void setExportTimeout(int ms) { m_exportTimeoutMs = ms; }
    static void setSaveFileDialog(SaveFileDialog dialog);
    // The file name a Content-Disposition header proposes (only its file-name
    // part; empty when it names none).
    static QString fileNameFromDisposition(const QByteArray &header);

    ExamUploadModel *examUploadModel() const { return m_examUploadModel; }
    UploadSchoolTotalModel *uploadSchoolTotalModel() const { return m_totalModel; }
    BanjiExtModel *banjiExtModel() const { return m_banjiExtModel; }
    QTableView *studentTable() const { return m_tableStudent; }
    QTableView *schoolTable() const { return m_tableSchool; }
    QStackedWidget *stack() const { return m_stack; }
    bool isSchoolViewShown() const;
    QString studentViewSchoolId() const { return m_schoolId; }
    int subjectLoads() const { return m_subjectLoads; }
    bool isExporting() const { return m_exporting; }

signals:
    void requestBack();

public slots:
    void showExam(QSharedPointer<pm::ExamEngine> examEngine);
    QSharedPointer<pm::ExamEngine> currentExam() const { return m_examEngine; }
    void reset();
    void resetCurrent();
    void examScanStatusModel_reset();
    void examScanStatusModel_rowsInserted(const QModelIndex &parent, int first, int last);
    void uploadSchoolTotalModel_rowsInserted(const QModelIndex &parent, int first, int last);
    void uploadSchoolTotalModel_dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                            const QVector<int> &roles);
    void setOperateWidgetForStudentTableRow(int i);
    void viewSchool(int buttonID);
    void setOperateWidgetForSchoolTableRow(int i);
    void examScanStatusModel_dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                         const QVector<int> &roles);
    void uploadSchoolTotalModel_reset();
    void viewPaper(QString examineeID);
    void on_cbxKaoshi_currentIndexChanged(int index);
    void on_cbxKemu_currentIndexChanged(int index);
    void ShowSelectedCourseContent();
    void updateUiByStudentIDType(int studentIdType, int examRoomArrangement);
    void recountClass();
    void recountClassDelay();
    void initalizeExamComboBox(QSharedPointer<pm::ExamEngine> examEngine);
    void on_cbxXuexiao_currentIndexChanged(int index);
    void on_cbxBanji_currentIndexChanged(int index);
    void on_cbxZhuangtai_currentIndexChanged(int index);
    void on_btnChaxun_clicked();
    void on_btnDaochu_clicked();
    void on_btnFanhui_clicked();
    void on_editKey_returnPressed();

private:
    void buildForm();
    void applyStudentFilter();
    void applyStudentColumns(int examRoomArrangement);
    // Row widgets for the student rows in view (and a few beyond) that have none yet.
    void ensureStudentRowWidgets();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showSchoolView();
    void onExportReply(QNetworkReply *reply);
    void toast(const QString &text);

    QSharedPointer<QStandardItemModel> m_studentModel;
    ExamUploadModel *m_examUploadModel = nullptr;
    UploadSchoolTotalModel *m_totalModel = nullptr;
    QSharedPointer<pm::ExamEngine> m_examEngine;
    QSharedPointer<QAbstractItemModel> m_examModel;
    QString m_schoolId;
    bool m_recountPending = false;
    BanjiKaochangModel *m_banjiModel = nullptr;
    bool m_subjectChangeSuppressed = false;
    SchoolModel *m_schoolModel = nullptr;
    BanjiExtModel *m_banjiExtModel = nullptr;
    SchoolExtModel *m_schoolExtModel = nullptr;
    QMetaObject::Connection m_baseInfoConnection;
    int m_subjectLoads = 0;
    int m_exportTimeoutMs = 60000;
    bool m_exporting = false;

    // Form.
    MyComboBoxShadowView *m_cbxKaoshi = nullptr;
    MyComboBoxShadowView *m_cbxKemu = nullptr;
    QLabel *m_labelSchoolName = nullptr;
    QWidget *m_widgetClassCount = nullptr;
    QLabel *m_label31 = nullptr;
    QLabel *m_label41 = nullptr;
    QLabel *m_label51 = nullptr;
    QToolButton *m_btnFanhui = nullptr;
    QPushButton *m_btnDaochu = nullptr;
    MyComboBoxShadowView *m_cbxXuexiao = nullptr;
    QWidget *m_widgetSearch = nullptr;
    MyComboBoxShadowView *m_cbxBanji = nullptr;
    MyComboBoxShadowView *m_cbxZhuangtai = nullptr;
    QLineEdit *m_editKey = nullptr;
    QPushButton *m_btnChaxun = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_paperPage = nullptr;
    QWidget *m_schoolPage = nullptr;
    QTableView *m_tableStudent = nullptr;
    QTableView *m_tableSchool = nullptr;
    CustomAlternateStyle *m_alternateStyle = nullptr;
};
