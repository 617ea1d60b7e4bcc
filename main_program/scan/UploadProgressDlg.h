#pragma once

#include "MaskDialog.h"

#include <QModelIndex>
#include <QSharedPointer>
#include <QVector>

class ExExamModel;
class MyComboBoxShadowView;
class QAbstractItemModel;
class QStandardItemModel;
class QTableView;
class UploadModel;
class UploadProgressOperator;

namespace pm {
class UploadManager;
}

// "查看上传进度": the upload tasks of the workspace, narrowed by exam and
// subject, with their progress and the row buttons that pause, resume,
// cancel or delete a task. The dialog keeps no task state: everything comes
// from the upload manager's task model. The scan section creates it over its
// window, calls selectExam with the exam it was asked for and runs it with
// exec().
class UploadProgressDlg : public MaskDialog
{
    Q_OBJECT
public:
    explicit UploadProgressDlg(QWidget *parent = nullptr);
    ~UploadProgressDlg() override;

    // Preselects the exam and the subject of a scan exam ("<exam id>_<subject id>").
    void selectExam(const QString &scanExamId);

    UploadModel *uploadModel() const { return m_uploadModel; }
    ExExamModel *examModel() const { return m_exExamModel; }
    QTableView *table() const { return m_table; }
    MyComboBoxShadowView *examBox() const { return m_cbxKaoshi; }
    MyComboBoxShadowView *subjectBox() const { return m_cbxKemu; }
    // The row widget of a task, null when its row is not listed.
    UploadProgressOperator *operatorOf(const QString &upload_task_id) const;
    // Row actions handed to the upload manager and not yet done.
    int pendingActions() const { return m_pendingActions; }

signals:
    // A row action has been run by the upload manager.
    void taskActionDone(QString upload_task_id);

public slots:
    void on_cbxKaoshi_currentIndexChanged(int index);
    void on_cbxKemu_currentIndexChanged(int index);
    void onRequestPause(QString upload_task_id);
    void onRequestResume(QString upload_task_id);
    void onRequestCancel(QString upload_task_id);
    void onRequestDelete(QString upload_task_id);
    void setIndexWidgetForRow(int i);
    void onUploadModel_modelReset();
    void onUploadModel_rowsInserted(QModelIndex parent, int first, int last);
    void onUploadModel_dataChanged(QModelIndex topLeft, QModelIndex bottomRight, QVector<int> roles);

private:
    void loadModels();
    void refreshDependentColumns(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                 const QVector<int> &roles);
    void runTaskAction(const QString &upload_task_id, void (pm::UploadManager::*action)(QString));
    void buildForm();

    UploadModel *m_uploadModel = nullptr;
    ExExamModel *m_exExamModel = nullptr;
    QSharedPointer<QAbstractItemModel> m_examSource;
    QSharedPointer<QStandardItemModel> m_taskSource;
    QSharedPointer<pm::UploadManager> m_manager;
    MyComboBoxShadowView *m_cbxKaoshi = nullptr;
    MyComboBoxShadowView *m_cbxKemu = nullptr;
    QTableView *m_table = nullptr;
    int m_pendingActions = 0;
};
