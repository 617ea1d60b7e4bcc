#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The upload cell of a student row: "已上传" with a view button, or "未上传".
class UploadOperateWidget : public QWidget
{
    Q_OBJECT
public:
    explicit UploadOperateWidget(QWidget *parent = nullptr);

    void setExaminee(const QString &examineeID, bool uploaded);
    QString examinee() const { return m_examineeId; }
    QLabel *statusLabel() const { return m_labelStatus; }
    QPushButton *viewButton() const { return m_btnView; }

signals:
    void requestView(QString examineeID);

public slots:
    void on_btnView_clicked();

private:
    QString m_examineeId;
    QLabel *m_labelStatus;
    QPushButton *m_btnView;
};
