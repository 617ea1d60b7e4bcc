#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;

class ToastTip;

// Shows a short message in a dark box in the middle of the window for msecs
// milliseconds; it springs up, fades out and deletes itself. Returns the box
// (null without a window), for a caller that may close it early.
ToastTip *showToast(QWidget *window, const QString &text, int msecs);

// The box of a toast.
class ToastTip : public QWidget
{
    Q_OBJECT
public:
    explicit ToastTip(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const;

private:
    QLabel *m_label = nullptr;
};

// A black speech bubble with an arrow pointing down.
class MyToopTip : public QWidget
{
    Q_OBJECT
public:
    explicit MyToopTip(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const;

    // Shows a bubble with the text centred above the button while the mouse is
    // over it. The tip is a child of window.
    static void installHoverTip(QWidget *window, QAbstractButton *button, const QString &text);

private:
    QLabel *m_label = nullptr;
};

// The hover filter behind MyToopTip::installHoverTip; never consumes an event.
class MouseFilter : public QObject
{
    Q_OBJECT
public:
    explicit MouseFilter(QObject *parent = nullptr);
    void setWindow(QWidget *window) { m_window = window; }
    void setButton(QWidget *button) { m_button = button; }
    void setText(const QString &text) { m_text = text; }
    MyToopTip *currentTip() const { return m_tip.data(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window = nullptr;
    QWidget *m_button = nullptr;
    QString m_text;
    QPointer<MyToopTip> m_tip;
};
