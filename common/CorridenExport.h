/*
 * Keeps marked symbols exported even when the build hides symbols by default.
 */
#pragma once

#define CORRIDEN_EXPORT __attribute__((visibility("default")))
