#pragma once

#include "PellmorExport.h"
#include "QLNFMarkCardStruct.h"
#include "template/ThirdCardIndex.h"

#include "schema/SchemaRecords.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <vector>

namespace pm {

// A loaded answer-card template. Never changed once a loader has handed it out.
struct PELLMOR_EXPORT SchemaBase
{
    int kind = 0; // 0: the platform's own card; any other value: a card of another layout
    int pageCount = 0;
    QString templateJson;
    QString schema_version;
    QString studentIDType;

    virtual ~SchemaBase() = default;
};

// A template of the platform's own answer card.
struct PELLMOR_EXPORT NorvelSchema : SchemaBase
{
    NorvelSchema() { kind = 0; }

    QLNFMarkCardStruct card;
};

// A template made from the images of a card of another layout: the pages the
// engine for such cards reads, the question index that ties its questions to
// its elements and pages, and which editor object became which page element.
struct PELLMOR_EXPORT ThirdCardSchema : SchemaBase
{
    ThirdCardSchema() { kind = 1; }

    std::vector<marlet::schema::SchemaPage> pages;

    // Question index (keys: mcsn, virtualMcsn, objectId, group index,
    // objectId, objective item key, surfaceNum).
    QMap<int, QSharedPointer<ThirdCardQuestion>> questions;
    QMap<int, QSharedPointer<ThirdCardVirtualQuestion>> virtualQuestions;
    QMap<int, QSharedPointer<ThirdCardSubjectiveArea>> subjectiveAreas;
    QMap<int, QSharedPointer<ThirdCardAnswerGroup>> answerGroups;
    QMap<int, QSharedPointer<ThirdCardOptionalArea>> optionalAreas;
    QMap<qint64, QSharedPointer<ThirdCardObjectiveItem>> objectiveItems;
    QMap<int, QSharedPointer<ThirdCardSurface>> surfaces;

    // The editor's "objectId" -> id of the page element made from it, and back.
    QMap<int, int> elementIdByObjectId;
    QMap<int, int> objectIdByElementId;
};

// The pages of a loaded template in the form the engine for cards of other
// layouts keeps them; the template stays alive as long as the pages are held.
inline std::shared_ptr<const std::vector<marlet::schema::SchemaPage>>
enginePages(const QSharedPointer<const ThirdCardSchema> &schema)
{
    if (!schema)
        return nullptr;
    const std::vector<marlet::schema::SchemaPage> *pages = &schema->pages;
    return std::shared_ptr<const std::vector<marlet::schema::SchemaPage>>(
        pages, [keep = schema](const std::vector<marlet::schema::SchemaPage> *) mutable { keep.reset(); });
}

} // namespace pm
