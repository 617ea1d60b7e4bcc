/*
 * Turns the configured macro into one function; a build without the macro stops here.
 */
#include "DefaultSignKey.h"

#ifndef TALLMARK_DEFAULT_SIGN_KEY
#error "TALLMARK_DEFAULT_SIGN_KEY is set by common/SharedSources.cmake"
#endif

namespace tallmark {

const char *defaultSignKey()
{
    return TALLMARK_DEFAULT_SIGN_KEY;
}

} // namespace tallmark
