/*
 * Checks object names segment by segment and joins them to a base address as a percent-encoded
 * URL; the encoder does not check the name, so callers must do that first.
 */
#include "ObjectName.h"

#include <cstdio>

namespace ferrandel {

bool isSafeObjectName(const std::string &name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos)
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return false;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('/', start);
        const std::string segment = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty segment covers both a doubled and a trailing slash: "a//b" and "a/" are
        // refused.
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

std::string objectUrl(std::string base, const std::string &name)
{
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string url = base + '/';
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
            || u == '_' || u == '~' || u == '/') {
            url += c;
        } else {
            // Holds "%", two digits and the terminator. UTF-8 is encoded byte by byte, so "é"
            // becomes "%C3%A9".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            url += hex;
        }
    }
    return url;
}

} // namespace ferrandel
