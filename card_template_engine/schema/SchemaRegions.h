#pragma once

// Walking every region of a template page: its locate points, its elements
// and the option groups and options inside them.

#include "schema/SchemaRecords.h"

namespace marlet::schema {

// Calls visit(const SchemaObject&) for each region of the page, in record
// order: locate points, then each element followed by its groups and
// options.
template <class Visit>
void forEachRegion(const SchemaPage& page, Visit&& visit)
{
    for (const SchemaObject& point : page.locate_points)
        visit(point);
    const auto visitGroups = [&visit](const std::vector<SchemaOptionGroup>& groups) {
        for (const SchemaOptionGroup& group : groups) {
            visit(group);
            for (const SchemaOption& option : group.options)
                visit(option);
        }
    };
    for (const std::shared_ptr<SchemaObject>& element : page.elements) {
        if (!element)
            continue;
        visit(*element);
        if (const auto* omr = dynamic_cast<const SchemaOmrExamNumber*>(element.get()))
            visitGroups(omr->groups);
        else if (const auto* objective = dynamic_cast<const SchemaObjective*>(element.get()))
            visitGroups(objective->groups);
        else if (const auto* optional = dynamic_cast<const SchemaOptional*>(element.get()))
            for (const SchemaOption& option : optional->options)
                visit(option);
    }
}

} // namespace marlet::schema
