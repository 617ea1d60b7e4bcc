#pragma once

#include <QString>

// What the pages show for a paper's or surface's status bits. Every page that
// groups, filters, labels or counts papers by exception goes through these, so
// the order of precedence is the same everywhere. Pure functions, callable
// from any thread.

// The exception a paper is listed under: the first set bit of wrong subject,
// duplicate, recognition failure, page missing, student not found, page order
// error; 0 when none is set. Absent is no exception.
int topExceptionFlag(int status);

// The paper's status text: that of the first set bit in the order above, then
// absent, else "试卷正常". Filters compare these texts with each other.
QString exceptionFlagText(int status);

// The one problem of a single surface: subject differs, then not recognised,
// then page order; 0 when none is set.
int topSurfaceExceptionFlag(int surfaceStatus);
