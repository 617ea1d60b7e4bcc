#pragma once

#include "MaskDialog.h"

#include <QList>
#include <QPair>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QToolButton;

// The summary shown when a batch stops with papers: exam, subject and four
// counts, and the ways on. It closes with a code the caller acts on:
// 0 closed, 1 handle exceptions, 2 delete the batch, 3 continue scanning,
// 4 submit for upload.
class ScanComplete : public MaskDialog
{
    Q_OBJECT
public:
    explicit ScanComplete(QWidget *parent = nullptr);

    void setScanResult(QString examName, QString subjectName, int total, int exceptions, int normal, int absent);
    // The files the import passed over (path, reason); listed under the
    // counts, hidden when there are none.
    void setSkippedFiles(const QList<QPair<QString, QString>> &files);
    // The files the import took in although they are cut short (path,
    // reason); listed under the counts, hidden when there are none.
    void setIncompleteFiles(const QList<QPair<QString, QString>> &files);
    // The run ended before it took all its images, by a failure (a sheet
    // that could not be read, a disk that took no copy) or stopped: the
    // title says the scan did not finish and the note under it says why and
    // what is left; empty for a run that went through everything it was
    // given. After setScanResult.
    void setStoppedBy(const QString &failure);

    QLabel *titleLabel() const { return m_labelTitle; }
    QLabel *examLabel() const { return m_label22; }
    QLabel *subjectLabel() const { return m_label24; }
    QTableWidget *table() const { return m_table; }
    QToolButton *deleteButton() const { return m_btnDelete; }
    QPushButton *continueButton() const { return m_btnContinue; }
    QPushButton *handleButton() const { return m_btnHandle; }
    // The line under the title when no paper of the batch is ready (all are
    // exceptions); hidden otherwise.
    QLabel *noteLabel() const { return m_labelNote; }
    QLabel *skippedLabel() const { return m_labelSkipped; }
    QListWidget *skippedList() const { return m_listSkipped; }
    QLabel *incompleteLabel() const { return m_labelIncomplete; }
    QListWidget *incompleteList() const { return m_listIncomplete; }

public slots:
    void on_btnDelete_clicked();
    void on_btnContinue_clicked();
    void on_btnHandle_clicked();

private:
    void fillFileList(QLabel *label, QListWidget *list, const QString &headline,
                      const QList<QPair<QString, QString>> &files);

    QLabel *m_labelTitle = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_label22 = nullptr;
    QLabel *m_label24 = nullptr;
    QLabel *m_labelNote = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_labelSkipped = nullptr;
    QListWidget *m_listSkipped = nullptr;
    QLabel *m_labelIncomplete = nullptr;
    QListWidget *m_listIncomplete = nullptr;
    QToolButton *m_btnDelete = nullptr;
    QPushButton *m_btnContinue = nullptr;
    QPushButton *m_btnHandle = nullptr;
};
