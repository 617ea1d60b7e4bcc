#pragma once

#include "MaskDialog.h"

#include <QSharedPointer>
#include <QString>

class QLabel;

namespace pm {
class ExamEngine;
}

// Browses one student's scanned papers. Run modally by its caller.
class LocalPaperView : public MaskDialog
{
    Q_OBJECT
public:
    explicit LocalPaperView(QWidget *parent = nullptr);

    // Fills the dialog with the student's uploaded papers of the exam subject.
    void showRemoteExam(QSharedPointer<pm::ExamEngine> exam, QString examineeId);

private:
    QLabel *m_title;
};
