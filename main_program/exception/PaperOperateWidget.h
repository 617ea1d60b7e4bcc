#pragma once

#include <QWidget>

class QPushButton;

// The operation cell of a paper row: "立刻处理" for a paper with an exception,
// "查看/修改" for the others. It only asks; the page acts.
class PaperOperateWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PaperOperateWidget(QWidget *parent = nullptr);
    ~PaperOperateWidget() override;

    void setPaper(int paper_id, int status);
    int paperId() const { return m_paperId; }
    QPushButton *handleButton() const { return m_handle; }
    QPushButton *viewButton() const { return m_view; }

signals:
    void showHandle(int paper_id);
    void showView(int paper_id);

private:
    int m_paperId = -1;
    int m_status = 0;
    QPushButton *m_handle = nullptr;
    QPushButton *m_view = nullptr;
};
