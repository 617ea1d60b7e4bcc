#pragma once

#include <QPoint>
#include <QWidget>

class QParallelAnimationGroup;
class QPropertyAnimation;
class QPushButton;

// The floating start/stop control of the scan result page: a round icon
// button at rest; a text pill slides out beside it while the mouse is over
// it. It can be dragged inside its parent; a click only asks the owner to
// start or stop, and the owner reports the state back with setRunning.
class ScanHoverCtrlWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ScanHoverCtrlWidget(QWidget *parent = nullptr);

    void setRunning(bool running);
    bool isRunning() const { return m_running; }
    bool isHovered() const { return m_hovered; }
    int maskState() const { return m_maskState; }

    QPushButton *textButton() const { return m_btnCtrlText; }
    QPushButton *iconButton() const { return m_btnCtrlIcon; }
    QWidget *panel() const { return m_widgetCtrlVisable; }
    QParallelAnimationGroup *enterGroup() const { return m_enterGroup; }
    QParallelAnimationGroup *leaveGroup() const { return m_leaveGroup; }

    static constexpr int kWidth = 134;
    static constexpr int kHeight = 56;
    static constexpr int kSlide = 78;

signals:
    void requestStart();
    void requestStop();
    // The user dragged the control to another place.
    void dragged();

public slots:
    void on_btnCtrlText_clicked();
    void on_btnCtrlIcon_clicked();
    void updateMask();
    void doLeaveAnimation();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void updateState();
    bool nearRightEdge() const;
    QPoint clampedPosition(const QPoint &globalPos) const;

    bool m_running = false;
    bool m_dragging = false;
    QPoint m_dragStartPos;
    QPoint m_pressGlobalPos;
    bool m_hovered = false;
    int m_maskState = 0;
    QWidget *m_widgetCtrlVisable = nullptr;
    QWidget *m_widgetMask = nullptr;
    QPushButton *m_btnCtrlText = nullptr;
    QPushButton *m_btnCtrlIcon = nullptr;
    QParallelAnimationGroup *m_enterGroup = nullptr;
    QParallelAnimationGroup *m_leaveGroup = nullptr;
    QPropertyAnimation *m_panelOut = nullptr;
    QPropertyAnimation *m_panelIn = nullptr;
};
