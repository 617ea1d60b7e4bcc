#pragma once

#include <QWidget>

class QLabel;

// The overlay a page puts over itself while a longer job runs: it covers the
// whole parent, keeps the mouse away and shows a message in a dark box.
class WaitingMaskWidget : public QWidget
{
    Q_OBJECT
public:
    explicit WaitingMaskWidget(QWidget *parent);

public slots:
    void startWait(const QString &msg);
    void endWait();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_labelMsg;
};
