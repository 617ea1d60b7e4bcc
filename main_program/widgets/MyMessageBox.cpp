/*
 * Lays out icon, title, message and a row of buttons inside the mask dialog and turns a click into
 * a result. Each button record becomes a push button whose click calls done() with the record's
 * value, which exec() then returns or finished() carries. The static functions that return an int
 * build a box on the stack and wait for the answer, while showNotice() creates one on the heap
 * that deletes itself. The table of standard buttons supplies captions and styles when a
 * QMessageBox button is given instead of a full record.
 */
#include "MyMessageBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString &primaryStyleText()
{
    static const QString style = QStringLiteral(
        "QPushButton{border:none;background-color:rgba(43,212,141,255);height:36px;min-width:70px;"
        "padding-left:5px;padding-right:5px;border-radius:4px;font:14px \"微软雅黑\";color:#FFFFFF;}"
        "QPushButton:hover{background-color:rgba(43,212,141,180);}"
        "QPushButton:pressed{margin-top:1px;margin-left:1px;}");
    return style;
}

// The height of 34 plus a 1 pixel border above and below gives 36, the height of the borderless
// primary button, so both kinds line up in a row.
const QString &secondaryStyleText()
{
    static const QString style = QStringLiteral(
        "QPushButton{border:1px solid rgba(227,238,243,255);background-color:rgba(0,0,0,0);height:34px;"
        "min-width:70px;padding-left:5px;padding-right:5px;border-radius:4px;font:14px \"微软雅黑\";color:#92A0AF;}"
        "QPushButton:hover{background-color:rgba(0,0,0,5);}"
        "QPushButton:pressed{margin-top:1px;margin-left:1px;}");
    return style;
}

// One row of the lookup table. The numbers are those of QMessageBox::StandardButton, for example
// 0x400 for Ok and 0x400000 for Cancel.
struct StandardCaption
{
    int number;
    const char *caption;
    // Chooses between the filled green style and the outlined grey one.
    bool primary;
};

// Caption and style of each standard button number.
const StandardCaption kStandard[] = {
    {0x0, "", false},
    {0x100, "默认", false},
    {0x200, "", false},
    {0x300, "", false},
    {0x400, "确定", true},
    {0x800, "保存", true},
    {0x1000, "保存全部", true},
    {0x2000, "打开", true},
    {0x4000, "是", true},
    {0x8000, "全部是", true},
    {0x10000, "否", false},
    {0x20000, "全部否", false},
    {0x40000, "终止", false},
    {0x80000, "重试", false},
    {0x100000, "忽略", false},
    {0x200000, "关闭", true},
    {0x400000, "取消", false},
    {0x800000, "不保存", true},
    {0x1000000, "帮助", false},
    {0x2000000, "应用", true},
    {0x4000000, "重置", false},
    {0x8000000, "还原", false},
    {-769, "", false},
};

} // namespace

MyMessageBoxButton::MyMessageBoxButton(const QString &text, int value, const QString &styleSheet)
    : text(text), styleSheet(styleSheet), value(value)
{
}

// Looks the number up in the table. QMessageBox::Ok, 0x400, gets "确定", the primary style and the
// value 1024, which is what the box returns for it.
MyMessageBoxButton::MyMessageBoxButton(QMessageBox::StandardButton button) : value(static_cast<int>(button))
{
    for (const StandardCaption &entry : kStandard) {
        if (entry.number == value) {
            text = QString::fromUtf8(entry.caption);
            styleSheet = entry.primary ? primaryStyleText() : secondaryStyleText();
            return;
        }
    }
    // A number not in the table gets the look of an Ok button but keeps its own value, so callers
    // must not expect 1024 back.
    text = QStringLiteral("确定");
    styleSheet = primaryStyleText();
}

MyMessageBox::MyMessageBox(QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    content->resize(674, 268);
    content->setMinimumSize(460, 0);
    content->setMaximumSize(800, 700);
    // The secondary style at the end is the default for buttons inside the content; a button's own
    // style sheet, set in addButton(), takes precedence.
    content->setStyleSheet(QStringLiteral(
                               "#labelMsg{font:14px \"微软雅黑\";color:#4A4A4A;}"
                               "#labelTitle{font:22px \"微软雅黑\";color:#4A4A4A;}")
                           + secondaryStyleText());

    auto *column = new QVBoxLayout(content);
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setSpacing(0);
    column->setContentsMargins(40, 40, 40, 40);

    auto *head = new QHBoxLayout;
    head->setObjectName(QStringLiteral("horizontalLayout_2"));
    head->setSpacing(0);
    // This spacer and the one after the title share the spare width and so centre the icon and
    // title together.
    head->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_labelIcon = new QLabel(content);
    m_labelIcon->setObjectName(QStringLiteral("labelIcon"));
    m_labelIcon->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/wanchengtishi.png")));
    head->addWidget(m_labelIcon);
    m_labelTitle = new QLabel(content);
    m_labelTitle->setObjectName(QStringLiteral("labelTitle"));
    head->addWidget(m_labelTitle);
    head->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(head);
    column->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *msgRow = new QHBoxLayout;
    msgRow->setObjectName(QStringLiteral("horizontalLayout"));
    msgRow->setSpacing(6);
    msgRow->setContentsMargins(0, 30, 0, 0);
    m_labelMsg = new QLabel(content);
    m_labelMsg->setObjectName(QStringLiteral("labelMsg"));
    m_labelMsg->setAlignment(Qt::AlignCenter);
    m_labelMsg->setWordWrap(true);
    msgRow->addWidget(m_labelMsg, 1);
    column->addLayout(msgRow);
    column->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setObjectName(QStringLiteral("horizontalLayoutButton"));
    m_buttonRow->setSpacing(20);
    m_buttonRow->setContentsMargins(0, 30, 0, 0);
    // The two spacers centre the buttons put between them. addButton() relies on the last item of
    // this row being a spacer.
    m_buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(m_buttonRow);

    // The user is meant to answer with a button of the row. A close() from code still ends the box
    // with result 0.
    hideCloseButton();
}

MyMessageBox::~MyMessageBox() = default;

QString MyMessageBox::primaryStyle() { return primaryStyleText(); }

QString MyMessageBox::secondaryStyle() { return secondaryStyleText(); }

MyMessageBoxButton MyMessageBox::primaryButton(const QString &text, int value)
{
    return MyMessageBoxButton(text, value, primaryStyleText());
}

MyMessageBoxButton MyMessageBox::secondaryButton(const QString &text, int value)
{
    return MyMessageBoxButton(text, value, secondaryStyleText());
}

QPixmap MyMessageBox::standardIcon() { return QPixmap(QStringLiteral(":/Korvane/Resources/imgs/xunwen.png")); }

// Title, text and icon replace earlier ones, but buttons are added to those already there, so call
// this once per box. With an empty list the row offers nothing to click, and exec() waits until
// code closes the box.
void MyMessageBox::init(const QString &text, const QString &title, const Buttons &buttons, const QPixmap &icon)
{
    setTitle(title);
    setText(text);
    setIcon(icon);
    for (const MyMessageBoxButton &button : buttons)
        addButton(button);
}

void MyMessageBox::addButton(const MyMessageBoxButton &record)
{
    // Created without a parent; inserting it into the row hands it to the content widget, which
    // then owns it.
    auto *button = new QPushButton;
    button->setStyleSheet(record.styleSheet);
    button->setText(record.text);
    // Inserts before the closing spacer: the first button goes to index 1 of 2 items, the next to
    // index 2 of 3, so they stand in the order added.
    m_buttonRow->insertWidget(m_buttonRow->count() - 1, button);
    // Copied because the record is a reference that may be gone by the time of the click.
    const int value = record.value;
    connect(button, &QPushButton::clicked, this, [this, value] { done(value); });
}

// This setter and the three after it do the same, icon included; they fill the box without showing
// it.
void MyMessageBox::setCritical(const QString &text, const QString &title, const Buttons &buttons)
{
    init(text, title, buttons, standardIcon());
}

void MyMessageBox::setInformation(const QString &text, const QString &title, const Buttons &buttons)
{
    init(text, title, buttons, standardIcon());
}

void MyMessageBox::setQuestion(const QString &text, const QString &title, const Buttons &buttons)
{
    init(text, title, buttons, standardIcon());
}

void MyMessageBox::setWarning(const QString &text, const QString &title, const Buttons &buttons)
{
    init(text, title, buttons, standardIcon());
}

void MyMessageBox::setIcon(const QPixmap &icon) { m_labelIcon->setPixmap(icon); }

void MyMessageBox::setText(const QString &text)
{
    m_labelMsg->setText(text);
    // An empty message hides its label, and a later text shows it again.
    m_labelMsg->setVisible(!text.isEmpty());
}

void MyMessageBox::setTitle(const QString &title) { m_labelTitle->setText(title); }

// Blocks in a local event loop until the box is answered and returns the clicked button's value,
// or 0 when the box is closed without one. Compare the result with the values passed in, not with
// true or false: a standard "否" returns 0x10000, which is not zero.
int MyMessageBox::message(QWidget *parent, const QString &text, const QString &title, const Buttons &buttons,
                          const QPixmap &icon)
{
    MyMessageBox box(parent);
    box.init(text, title, buttons, icon);
    return box.exec();
}

int MyMessageBox::critical(QWidget *parent, const QString &text, const QString &title, const Buttons &buttons)
{
    return message(parent, text, title, buttons, standardIcon());
}

int MyMessageBox::information(QWidget *parent, const QString &text, const QString &title, const Buttons &buttons)
{
    return message(parent, text, title, buttons, standardIcon());
}

int MyMessageBox::question(QWidget *parent, const QString &text, const QString &title, const Buttons &buttons)
{
    return message(parent, text, title, buttons, standardIcon());
}

int MyMessageBox::warning(QWidget *parent, const QString &text, const QString &title, const Buttons &buttons)
{
    return message(parent, text, title, buttons, standardIcon());
}

int MyMessageBox::showMessage(QWidget *parent, const QString &text, const QString &title)
{
    // The result is 1024 for the button and 0 for a close from elsewhere.
    return information(parent, text, title, {MyMessageBoxButton(QMessageBox::Ok)});
}

MyMessageBox *MyMessageBox::showNotice(QWidget *parent, const QString &text)
{
    auto *box = new MyMessageBox(parent);
    box->setInformation(text, QString(), {MyMessageBoxButton(QMessageBox::Ok)});
    // Deletion has to wait for the event loop, because done() goes on using the box after emitting
    // finished. The returned pointer is valid only until then, so a caller who keeps it should use
    // a QPointer.
    connect(box, &MaskDialog::finished, box, &QObject::deleteLater);
    box->execAsyn();
    return box;
}
