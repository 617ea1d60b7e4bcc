#pragma once

// Reads the server's own-card template JSON ("markCardInfo") into the
// own-card engine's template record. Lenient: only a malformed document or a
// top level that is not an object fails; a missing or wrongly typed value
// reads as 0, empty text, an empty object or an empty list.

#include "PellmorExport.h"
#include "QLNFMarkCardStruct.h"
#include "template/ExamSubjectInfo.h"

#include <QObject>
#include <QString>

class PELLMOR_EXPORT QLNJsonHelper : public QObject {
    Q_OBJECT
public:
    QLNJsonHelper() = default;

    // True for well-formed JSON whose top level is an object; the record is
    // then replaced field by field. False leaves the record untouched.
    bool JsonToMarkCardStruct(const QString& json, QLNFMarkCardStruct& card);

    // Reads the exam-subject information reply. True only for a JSON object
    // whose "status" is the JSON value true: the five values of "result" are
    // then replaced and its provinces appended. False leaves the record
    // untouched.
    bool JsonToExamSubjectInfo(const QString& reply, pm::ExamSubjectInfo& info);
};
