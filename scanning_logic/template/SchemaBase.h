#pragma once

#include "PellmorExport.h"

#include <QString>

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
};

// A template made from the images of a card of another layout.
struct PELLMOR_EXPORT ThirdCardSchema : SchemaBase
{
    ThirdCardSchema() { kind = 1; }
};

} // namespace pm
