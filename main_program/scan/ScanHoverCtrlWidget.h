#pragma once

#include <QWidget>

class QPushButton;

// The floating start/stop control of the result page. A click only asks
// (requestStart, requestStop); the owner reports the real state with
// setRunning.
class ScanHoverCtrlWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ScanHoverCtrlWidget(QWidget *parent = nullptr);
    ~ScanHoverCtrlWidget() override;

    void setRunning(bool running);
    bool isRunning() const { return m_running; }
    QPushButton *button() const { return m_button; }

signals:
    void requestStart();
    void requestStop();

private:
    bool m_running = false;
    QPushButton *m_button = nullptr;
};
