/*
 * Offers up to four actions on one upload task and turns a click into a signal carrying the task's
 * id. setTask and setBusy store the id, state and busy flag, and both end in applyState, which
 * derives from them what is shown and enabled.
 */
#include "UploadProgressOperator.h"

#include "MyMessageBox.h"

#include <QHBoxLayout>
#include <QPushButton>

UploadProgressOperator::UploadProgressOperator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UploadProgressOperator"));
    resize(210, 35);
    // Looks come from the dialog's style sheet (#UploadProgressOperator QPushButton).
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(11, 11, 11, 11);
    auto makeButton = [this, layout](const char *name, const QString &text) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        button->setCursor(Qt::PointingHandCursor);
        layout->addWidget(button);
        return button;
    };
    m_btnPause = makeButton("btnPause", QStringLiteral("暂停上传"));
    m_btnResume = makeButton("btnResume", QStringLiteral("继续上传"));
    m_btnCancel = makeButton("btnCancel", QStringLiteral("取消上传"));
    m_btnDelete = makeButton("btnDelete", QStringLiteral("删除"));
    layout->addStretch(1);
    // Connects by name: on_btnPause_clicked is joined to the child whose object name is btnPause.
    // The buttons must exist by now, and renaming one without its slot leaves its clicks unheard.
    QMetaObject::connectSlotsByName(this);
    applyState();
}

void UploadProgressOperator::setTask(const QString &upload_task_id, int state)
{
    // Compared before the new values are stored. Busy in state 1, a repeat of the same task in
    // state 1 keeps the buttons disabled; state 2 or another task frees them.
    if (m_busy && (upload_task_id != m_taskId || state != m_busyState))
        m_busy = false;
    m_taskId = upload_task_id;
    m_state = state;
    applyState();
}

void UploadProgressOperator::setBusy(bool busy)
{
    m_busy = busy;
    m_busyState = m_state;
    applyState();
}

QStringList UploadProgressOperator::visibleButtons() const
{
    QStringList texts;
    for (QPushButton *b : {m_btnPause, m_btnResume, m_btnCancel, m_btnDelete}) {
        // isHidden reports the button's own setting, so the answer holds even while the row itself
        // is not on screen.
        if (!b->isHidden())
            texts << b->text();
    }
    return texts;
}

void UploadProgressOperator::applyState()
{
    // The initial state -1 matches no test below, so a fresh row shows no buttons; state 2 shows
    // two.
    const int s = m_state;
    m_btnPause->setVisible(s == 1);
    m_btnResume->setVisible(s == 2);
    m_btnCancel->setVisible(s == 2 || s == 8);
    m_btnDelete->setVisible(s == 0 || s == 4 || s == 16);
    for (QPushButton *b : {m_btnPause, m_btnResume, m_btnCancel, m_btnDelete})
        b->setEnabled(!m_busy);
}

void UploadProgressOperator::on_btnPause_clicked() { emit reqPause(m_taskId); }
void UploadProgressOperator::on_btnResume_clicked() { emit reqResume(m_taskId); }
void UploadProgressOperator::on_btnCancel_clicked() { emit reqCancel(m_taskId); }

void UploadProgressOperator::on_btnDelete_clicked()
{
    const int answer = MyMessageBox::question(window(), QStringLiteral("删除后将不能恢复，您确定要删除吗？"), QString(),
                                              {MyMessageBox::primaryButton(QStringLiteral("确定"), QMessageBox::Yes),
                                               MyMessageBox::secondaryButton(QStringLiteral("取消"), QMessageBox::Cancel)});
    if (answer == QMessageBox::Yes)
        emit reqDelete(m_taskId);
}
