#pragma once

// What the parsers and result handlers read of a loaded template, in one
// place: the own-card template record, the other-layout template pages and
// the lookups from an other-layout template's question index. The template
// loader owns the template; these functions only read it.

#include "PellmorExport.h"
#include "QLNFMarkCardStruct.h"
#include "schema/SchemaRecords.h"
#include "template/SchemaBase.h"
#include "template/ThirdCardIndex.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

namespace pm {

// The own-card template record of a template of kind 0.
PELLMOR_EXPORT QLNFMarkCardStruct norvelCardOf(const SchemaBase &schema);

// A question as the other-layout results name it.
struct ThirdCardQuestionRef
{
    int virtualMcsn = 0;
    int mcsn = 0;
    QString question_code;
};

struct ThirdCardOptionalAreaRef
{
    int objectId = 0;
    QVector<ThirdCardQuestionRef> questions;       // all questions of the area
    QVector<QVector<ThirdCardQuestionRef>> choices; // per option of the element
};

struct ThirdCardSubjectiveAreaRef
{
    int answerAreaNum = 0;
    int groupIndex = 0;          // index of the area's answer group
    int groupAreaCount = 0;      // subjective areas of that answer group
    QVector<int> virtualMcsns;   // of the answer group's virtual questions
    QVector<int> mcsns;          // of the answer group's questions
    QVector<int> surfaceNums;    // of the answer group's surfaces
};

struct ThirdCardLookup
{
    QMap<int, int> objectIdByElementId;                     // schema object id -> editor objectId
    QMap<qint64, ThirdCardQuestionRef> objectiveItems;       // objectiveItemKey (ThirdCardIndex.h) -> question
    QMap<int, ThirdCardOptionalAreaRef> optionalAreas;       // editor objectId -> area
    QMap<int, ThirdCardSubjectiveAreaRef> subjectiveAreas;   // editor objectId -> area
};

// The template pages and lookups of a template of another layout, taken from
// its question index. A template that carries none gives no pages and empty
// lookups.
PELLMOR_EXPORT std::shared_ptr<const std::vector<marlet::schema::SchemaPage>>
thirdCardPagesOf(const SchemaBase &schema);
PELLMOR_EXPORT QSharedPointer<const ThirdCardLookup> thirdCardLookupOf(const SchemaBase &schema);

// A template of another layout with its lookups attached directly rather than
// derived from a question index (templates built in code).
struct PELLMOR_EXPORT BuiltThirdCardSchema : ThirdCardSchema
{
    ThirdCardLookup lookup;
};

} // namespace pm
