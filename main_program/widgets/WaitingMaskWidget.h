#pragma once

#include <QWidget>

class QLabel;

// A wait overlay over a window: a dark cover with a message in its middle.
// It takes the keyboard focus while shown, so no focused button of the page
// below can be triggered during the wait.
class WaitingMaskWidget : public QWidget
{
    Q_OBJECT
public:
    explicit WaitingMaskWidget(QWidget *parent = nullptr);
    ~WaitingMaskWidget() override;

    void startWait(const QString &text);
    void endWait();
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_label = nullptr;
};
