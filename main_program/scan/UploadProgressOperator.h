#pragma once

#include <QString>
#include <QWidget>

class QPushButton;

// The row buttons of an upload task: pause, resume, cancel and delete, each
// shown only in the states where it applies. It only asks; the dialog carries
// the request to the upload manager. While a request is on its way the
// buttons are disabled, until the task shows another state.
class UploadProgressOperator : public QWidget
{
    Q_OBJECT
public:
    explicit UploadProgressOperator(QWidget *parent = nullptr);

    void setTask(const QString &upload_task_id, int state);
    QString taskId() const { return m_taskId; }
    int state() const { return m_state; }

    // Disables the buttons until setTask brings another state (or setBusy(false)).
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QPushButton *pauseButton() const { return m_btnPause; }
    QPushButton *resumeButton() const { return m_btnResume; }
    QPushButton *cancelButton() const { return m_btnCancel; }
    QPushButton *deleteButton() const { return m_btnDelete; }
    // The captions of the visible buttons, left to right.
    QStringList visibleButtons() const;

signals:
    void reqPause(QString upload_task_id);
    void reqResume(QString upload_task_id);
    void reqCancel(QString upload_task_id);
    void reqDelete(QString upload_task_id);

public slots:
    void on_btnPause_clicked();
    void on_btnResume_clicked();
    void on_btnCancel_clicked();
    void on_btnDelete_clicked();

private:
    void applyState();

    QString m_taskId;
    int m_state = -1;
    bool m_busy = false;
    int m_busyState = -1;
    QPushButton *m_btnPause;
    QPushButton *m_btnResume;
    QPushButton *m_btnCancel;
    QPushButton *m_btnDelete;
};
