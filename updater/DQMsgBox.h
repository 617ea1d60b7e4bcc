#pragma once

#include <QMessageBox>

// The updater's one message box, reused for every message. Each setType call
// starts from the reset state (no title, icon or buttons).
//
// With TALLMARK_ANSWER_STARTUP_BOXES=1 (unattended runs and tests) exec()
// shows nothing: it prints "MSGBOX <title>|<text>" and "BUTTONS <text>|..."
// on standard output and answers OK.
class DQMsgBox : public QMessageBox
{
    Q_OBJECT
public:
    static DQMsgBox *GetInstance();
    static void DeleteInstance();

    // 0-2 warnings, 3-6 information; see the table in the source.
    void setType(int type);

    int exec() override;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    DQMsgBox();
    void reset();
    void centerButtons();
};
