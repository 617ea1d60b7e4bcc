/*
 * Supplies only the out-of-line constructor and destructor; starting and stopping belong to
 * subclasses.
 */
#include "batch/Service.h"

namespace pm {

Service::Service(QObject *parent)
    : QObject(parent)
{
}

Service::~Service() = default;

} // namespace pm
