/*
 * Keeps one message box for the whole process, created on first use and set up anew for each
 * message. A type number picks the title, the icon and the buttons in one step, while the text is
 * set separately by the caller. The buttons are centred again whenever the box is shown or its
 * style changes, because Qt would otherwise place them as the style says. An environment variable
 * turns exec() into a printout that waits for nobody.
 */
#include "DQMsgBox.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QEvent>
#include <QPixmap>
#include <QStringList>

#include <cstdio>

namespace {

DQMsgBox *g_box = nullptr;

} // namespace

DQMsgBox *DQMsgBox::GetInstance()
{
    if (!g_box)
        g_box = new DQMsgBox;
    return g_box;
}

// Clearing the pointer lets the next GetInstance() build a new box; pointers handed out earlier
// are dead after this.
void DQMsgBox::DeleteInstance()
{
    delete g_box;
    g_box = nullptr;
}

DQMsgBox::DQMsgBox()
{
    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint);
    centerButtons();
    reset();
}

void DQMsgBox::centerButtons()
{
    if (auto *buttons = findChild<QDialogButtonBox *>())
        buttons->setCenterButtons(true);
}

void DQMsgBox::showEvent(QShowEvent *event)
{
    // The message box lays its buttons out by the style again when shown.
    centerButtons();
    QMessageBox::showEvent(event);
}

void DQMsgBox::changeEvent(QEvent *event)
{
    // The base class handles the change first, so that the centring is applied last.
    QMessageBox::changeEvent(event);
    if (event->type() == QEvent::StyleChange)
        centerButtons();
}

// The message text is not cleared: it stays until the next setText().
void DQMsgBox::reset()
{
    setWindowTitle(tr(""));
    setDetailedText(tr(""));
    setIcon(QMessageBox::NoIcon);
    setStandardButtons(QMessageBox::NoButton);
}

void DQMsgBox::setType(int type)
{
    reset();
    // Numbers outside 0 to 6 count as warnings too: 4 gives "Information" with Yes and No, 9 gives
    // "Warning" with OK alone.
    const bool warning = type < 3 || type > 6;
    setWindowTitle(warning ? tr("Warning") : tr("Information"));
    setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
    // button() gives null for a button the box does not have, so addAll sets the standard buttons
    // before any is renamed.
    auto add = [this](StandardButton which, const char *text) { button(which)->setText(QObject::tr(text)); };
    auto addAll = [&](StandardButtons which) {
        setStandardButtons(which);
        if (which & Yes)
            add(Yes, "Yes");
        if (which & No)
            add(No, "No");
        if (which & Ok)
            add(Ok, "OK");
        if (which & Cancel)
            add(Cancel, "Cancel");
    };
    switch (type) {
    case 1:
    case 4:
        addAll(Yes | No);
        break;
    case 2:
    case 5:
        addAll(Ok | Cancel);
        break;
    case 6:
        addAll(Yes | No | Cancel);
        break;
    default: // 0, 3 and any other type
        addAll(Ok);
        break;
    }
    // The box's own picture; the updater ships none, so no icon shows.
    setIconPixmap(QPixmap(QStringLiteral(":/Resources/images/msgbox-information.png")));
}

int DQMsgBox::exec()
{
    if (qEnvironmentVariableIntValue("TALLMARK_ANSWER_STARTUP_BOXES") == 1) {
        QStringList buttonTexts;
        for (QAbstractButton *b : buttons())
            buttonTexts << b->text();
        std::printf("MSGBOX %s|%s\nBUTTONS %s\n", windowTitle().toUtf8().constData(), text().toUtf8().constData(),
                    buttonTexts.join(QLatin1Char('|')).toUtf8().constData());
        // Output to a pipe is buffered; flushing lets a waiting reader see the lines at once.
        std::fflush(stdout);
        return QMessageBox::Ok;
    }
    return QMessageBox::exec();
}
