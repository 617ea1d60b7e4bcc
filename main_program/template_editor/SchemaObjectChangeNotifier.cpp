#include "SchemaObjectChangeNotifier.h"
