#pragma once

#include "MaskDialog.h"

class QLabel;
class QPushButton;

// Tells the user that a newer client exists; its run returns 1 when
// "立即更新" is pressed and 0 when it is closed. With
// TALLMARK_ANSWER_STARTUP_BOXES=1 (unattended runs, tests of the program as
// a whole) its run shows nothing: it prints "发现新版本: <version> (立即更新)"
// on stderr and answers as "立即更新" does, as the start-up boxes answer.
class NewVersionDlg : public MaskDialog
{
    Q_OBJECT
public:
    explicit NewVersionDlg(QWidget *parent = nullptr);
    void setVersion(const QString &version);
    int exec() override;
    QLabel *versionLabel() const { return m_labelVersion; }
    QPushButton *updateButton() const { return m_btnUpdate; }

private slots:
    void on_btnUpdate_clicked();

private:
    QLabel *m_labelVersion = nullptr;
    QPushButton *m_btnUpdate = nullptr;
};
