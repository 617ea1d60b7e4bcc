#pragma once

#include <string>

namespace ferrandel {

// An object name (UTF-8) is a relative path of non-empty segments separated
// by "/": no leading "/", no "\", no "." or ".." segment, no control
// characters.
bool isSafeObjectName(const std::string &name);

// base + "/" + every segment percent-encoded (all but A-Z a-z 0-9 - . _ ~;
// "/" kept between them); trailing "/" of base are dropped.
std::string objectUrl(std::string base, const std::string &name);

} // namespace ferrandel
