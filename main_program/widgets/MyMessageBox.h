#pragma once

#include "MaskDialog.h"

#include <QList>
#include <QMessageBox>
#include <QPixmap>
#include <QString>

// One button of a message box: caption, style sheet and the value the box
// returns when it is clicked.
struct MyMessageBoxButton
{
    MyMessageBoxButton(const QString &text, int value, const QString &styleSheet);
    // Caption and style of a standard button; the value is the button's number.
    MyMessageBoxButton(QMessageBox::StandardButton button); // NOLINT: used as a conversion

    QString text;
    QString styleSheet;
    int value = 0;
};

class QHBoxLayout;
class QLabel;

// The message and confirmation box of the program, a mask dialog over the page
// it belongs to. The value of the clicked button is its result.
class MyMessageBox : public MaskDialog
{
    Q_OBJECT
public:
    using Buttons = QList<MyMessageBoxButton>;

    explicit MyMessageBox(QWidget *parent = nullptr);
    ~MyMessageBox() override;

    static QString primaryStyle();
    static QString secondaryStyle();
    static MyMessageBoxButton primaryButton(const QString &text, int value);
    static MyMessageBoxButton secondaryButton(const QString &text, int value);

    void init(const QString &text, const QString &title, const Buttons &buttons, const QPixmap &icon);
    void addButton(const MyMessageBoxButton &button);

    void setCritical(const QString &text, const QString &title, const Buttons &buttons);
    void setInformation(const QString &text, const QString &title, const Buttons &buttons);
    void setQuestion(const QString &text, const QString &title, const Buttons &buttons);
    void setWarning(const QString &text, const QString &title, const Buttons &buttons);

    void setIcon(const QPixmap &icon);
    void setText(const QString &text);
    void setTitle(const QString &title);

    static int critical(QWidget *parent, const QString &text, const QString &title, const Buttons &buttons);
    static int information(QWidget *parent, const QString &text, const QString &title, const Buttons &buttons);
    static int question(QWidget *parent, const QString &text, const QString &title, const Buttons &buttons);
    static int warning(QWidget *parent, const QString &text, const QString &title, const Buttons &buttons);
    static int message(QWidget *parent, const QString &text, const QString &title, const Buttons &buttons,
                       const QPixmap &icon);
    // An information box with one "确定" button.
    static int showMessage(QWidget *parent, const QString &text, const QString &title);
    // The same box without waiting for the answer: it is shown over parent
    // and goes when it is answered.
    static MyMessageBox *showNotice(QWidget *parent, const QString &text);

    QLabel *iconLabel() const { return m_labelIcon; }
    QLabel *titleLabel() const { return m_labelTitle; }
    QLabel *messageLabel() const { return m_labelMsg; }
    QHBoxLayout *buttonLayout() const { return m_buttonRow; }

private:
    static QPixmap standardIcon();

    QLabel *m_labelIcon = nullptr;
    QLabel *m_labelTitle = nullptr;
    QLabel *m_labelMsg = nullptr;
    QHBoxLayout *m_buttonRow = nullptr;
};
