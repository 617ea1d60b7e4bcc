#pragma once

#include <QWidget>

class QPushButton;

// The action of one row of the scan result's paper table: "立刻处理" for a
// paper with an exception, "查看/修改" for any other.
class PaperOperateWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PaperOperateWidget(QWidget *parent = nullptr);

    void setPaper(int paperId, int status);
    int paperId() const { return m_paperId; }
    int status() const { return m_status; }
    QPushButton *handleButton() const { return m_btnHandle; }
    QPushButton *viewButton() const { return m_btnView; }

signals:
    void showHandle(int paper_id);
    void showView(int paper_id);

private slots:
    void on_btnHandle_clicked();
    void on_btnView_clicked();

private:
    int m_paperId = -1;
    int m_status = 0;
    QPushButton *m_btnHandle = nullptr;
    QPushButton *m_btnView = nullptr;
};
