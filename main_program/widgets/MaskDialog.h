#pragma once

#include <QWidget>

class QEventLoop;
class QPushButton;

// A dialog drawn as a child of the window it belongs to: a dark mask over the
// whole parent with a white rounded frame in the middle. It has its own result
// code, a modal run in a local event loop (exec) and a non-blocking show
// (execAsyn). Subclasses build their form into contentWidget().
class MaskDialog : public QWidget
{
    Q_OBJECT
public:
    explicit MaskDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MaskDialog() override;

    QWidget *contentWidget() const { return m_content; }
    QWidget *dialogWidget() const { return m_dialog; }
    QPushButton *closeButton() const { return m_btnClose; }
    void hideCloseButton();
    int result() const { return m_result; }

signals:
    void finished(int result);
    void accepted();
    void rejected();

public slots:
    virtual void accept();
    virtual void reject();
    virtual void done(int r);
    virtual void setResult(int r);
    virtual int exec();
    void execAsyn();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QEventLoop *m_loop = nullptr;
    int m_result = 0;
    bool m_closedByDone = false;
    QWidget *m_mask = nullptr;
    QWidget *m_dialog = nullptr;
    QWidget *m_content = nullptr;
    QPushButton *m_btnClose = nullptr;
};
