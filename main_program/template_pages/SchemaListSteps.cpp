// The steps of the template list: the list of the account's templates, then
// the read-only view of one of them.

#include "SchemaList.h"

#include "SchemaListPage.h"
#include "ViewSchemaPage.h"

StepNavgateContentWidget *makeSchemaListStep(int index, QWidget *parent)
{
    if (index == 0)
        return new SchemaListPage(parent);
    return new ViewSchemaPage(parent);
}
