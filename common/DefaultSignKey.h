#pragma once

// The request-signing key used when "App/SignKey" gives none. Its value is set
// when the project is configured (TALLMARK_DEFAULT_SIGN_KEY) and compiled into
// every program that signs requests, so it is kept in one place only.

namespace tallmark {

const char *defaultSignKey();

} // namespace tallmark
