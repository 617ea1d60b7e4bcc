#pragma once

#include <QPoint>
#include <QWidget>

class QLabel;
class QPushButton;

// A transparent layer over the whole parent window holding a white frame with
// a caption bar; the frame is dragged by its caption bar with the left button,
// and the close button ends the dialog with result 0.
class MoveableDlg : public QWidget
{
    Q_OBJECT
public:
    explicit MoveableDlg(QWidget *parent = nullptr);

    QWidget *contentWidget() const { return m_content; }
    QWidget *frameWidget() const { return m_frame; }
    QWidget *headerWidget() const { return m_header; }
    QPushButton *closeButton() const { return m_btnClose; }
    QLabel *titleLabel() const { return m_labelTitle; }
    void centerFrame();
    void resizeFrame(int width, int height);
    void setTitle(const QString &title);
    int result() const { return m_result; }
    void setResult(int result) { m_result = result; }

signals:
    void dialogDone();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_frame = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_labelTitle = nullptr;
    QPushButton *m_btnClose = nullptr;
    QPoint m_pressGlobal;
    QPoint m_framePosAtPress;
    bool m_dragging = false;
    int m_result = 0;
};
