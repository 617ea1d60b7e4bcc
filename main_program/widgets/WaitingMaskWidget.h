#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QMovie;

// The overlay a page puts over itself while a longer job runs: it covers the
// whole page, keeps the mouse and the keyboard from the page's controls and
// shows a dark rounded box with an animated picture and a one-line message.
class WaitingMaskWidget : public QWidget
{
    Q_OBJECT
public:
    explicit WaitingMaskWidget(QWidget *parent);
    ~WaitingMaskWidget() override;

    QLabel *messageLabel() const { return m_labelMsg; }
    QWidget *messageBox() const { return m_msgContainer; }
    QMovie *movie() const { return m_movie; }

public slots:
    void startWait(const QString &msg);
    void endWait();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    // Keys reaching the overlay stop here instead of travelling on to the page.
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    bool isOnPage(QObject *object) const;
    void setKeyboardBlocked(bool blocked);

    QWidget *m_msgContainer = nullptr;
    QLabel *m_labelMovie = nullptr;
    QLabel *m_labelMsg = nullptr;
    QMovie *m_movie = nullptr;
    QPointer<QWidget> m_focusBefore;
    bool m_blocking = false;
};
