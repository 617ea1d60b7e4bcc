#include "result/SchemaAccess.h"

#include "QLNJsonHelper.h"

namespace pm {

QLNFMarkCardStruct norvelCardOf(const SchemaBase &schema)
{
    QLNFMarkCardStruct card;
    QLNJsonHelper().JsonToMarkCardStruct(schema.templateJson, card);
    return card;
}

std::shared_ptr<const std::vector<marlet::schema::SchemaPage>> thirdCardPagesOf(const SchemaBase &schema)
{
    if (const auto *built = dynamic_cast<const BuiltThirdCardSchema *>(&schema))
        return std::make_shared<const std::vector<marlet::schema::SchemaPage>>(built->pages);
    return std::make_shared<const std::vector<marlet::schema::SchemaPage>>();
}

QSharedPointer<const ThirdCardLookup> thirdCardLookupOf(const SchemaBase &schema)
{
    if (const auto *built = dynamic_cast<const BuiltThirdCardSchema *>(&schema))
        return QSharedPointer<const ThirdCardLookup>::create(built->lookup);
    return QSharedPointer<const ThirdCardLookup>::create();
}

} // namespace pm
