#pragma once

// The status bits of one scanned surface (column surface_status of
// student_surface). Bits 0 to 10 describe the surface itself; bits 12 to 22
// describe the paper the surface belongs to and are recomputed for the whole
// paper by regrouping. The names are those the exam database's view
// student_surface_v prints.

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace pm {

enum SurfaceStatusFlags : int {
    // surface bits
    MARKED = 0x1,       // the page identified its student (or the user assigned the paper)
    DONT_MARK = 0x2,    // blank or released page: part of no paper
    AUTO_MARK = 0x4,    // student taken from the paper
    NEED_CONFIRM = 0x8, // page order needs confirming (no writer)
    CONFIRMED = 0x10,   // page order confirmed (no writer)
    PRASE_FAIL = 0x20,  // not recognised
    ABSENT = 0x40,
    COURSE_ERROR = 0x80, // wrong subject code
    DELETED = 0x100,
    ID_PAGE = 0x200,     // the page the student is read from
    MANUAL_MARK = 0x400, // student assigned to the sheet by hand
    // paper bits
    PAPER_ID_CONFLICT = 0x1000,        // duplicate
    PAPER_ID_NOT_EXIST = 0x2000,       // no student
    PAPER_IGNORE_ID_CONFLICT = 0x4000, // (no writer)
    PAPER_SURFACE_MISS = 0x8000,       // page missing
    PAPER_NEED_CONFIRM = 0x10000,      // page order error
    PAPER_PRASE_FAIL = 0x20000,        // recognition failure
    PAPER_ABSENT = 0x40000,
    PAPER_COURSE_ERROR = 0x80000, // wrong exam or subject
    PAPER_COMMIT = 0x100000,      // submitted for upload
    PAPER_COMMITED = 0x200000,    // submitted at least once
    PAPER_HIDE_UNCOUNT = 0x400000 // incomplete last paper of a batch while it is scanned
};

// Masks with a meaning of their own.
constexpr int SURFACE_BITS = 0x7ff;      // kept on a surface when regrouping writes the paper bits
constexpr int INACTIVE_MASK = 0x102;     // DONT_MARK | DELETED
constexpr int STUDENT_MASK = 0x405;      // MARKED | AUTO_MARK | MANUAL_MARK
constexpr int NO_AUTO_MARK_MASK = 0x503; // none of these: regrouping adds AUTO_MARK
constexpr int STUDENT_KIND_MASK = 0x507;
constexpr int KEEP_ON_DELETE = 0x2e0;    // PRASE_FAIL | ABSENT | COURSE_ERROR | ID_PAGE
constexpr int EXCEPTION_MASK = 0xbb000;  // an exception paper; PAPER_ABSENT is none
constexpr int UNCOUNTED_MASK = 0x400102; // left out of every count
constexpr int SUBMIT_BITS = 0x300000;    // PAPER_COMMIT | PAPER_COMMITED

// A paper whose submission was taken back because its pages changed after
// it was submitted (or were all deleted): the paper as it was submitted, with the student its pages
// have now (examinee id; empty when it has none, or when they were deleted).
// submittedFor is the student it was submitted for; resultStays is set when
// its result had reached the platform and none of its pages is that
// student's any more: the platform keeps that result (there is no call to
// withdraw one) until it is removed there.
struct WithdrawnPaper
{
    WithdrawnPaper() = default;
    WithdrawnPaper(int paper, QString studentNow, QString submittedTo = QString(), bool stays = false)
        : paperId(paper), student(std::move(studentNow)), submittedFor(std::move(submittedTo)), resultStays(stays)
    {
    }

    int paperId = 0;
    QString student;
    QString submittedFor;
    bool resultStays = false;
    // Every page of it was deleted: nothing is left to submit again (it is
    // told only for a result that stays on the platform).
    bool deleted = false;
};

inline bool isActiveSurface(int status) { return (status & INACTIVE_MASK) == 0; }
inline bool isExceptionPaper(int status) { return (status & EXCEPTION_MASK) != 0; }
inline bool isCountedSurface(int status) { return (status & UNCOUNTED_MASK) == 0; }

// The exception bits of a paper in order of precedence: when several are set,
// the first names the paper's state (the result page, the exception pages and
// the headless road all name it so).
inline constexpr int kPaperExceptionPrecedence[] = {PAPER_COURSE_ERROR, PAPER_ID_CONFLICT,  PAPER_PRASE_FAIL,
                                                    PAPER_SURFACE_MISS, PAPER_ID_NOT_EXIST, PAPER_NEED_CONFIRM};
// The exception bit that names a paper's state, or 0 for none.
inline int topPaperException(int status)
{
    for (int bit : kPaperExceptionPrecedence)
        if (status & bit)
            return bit;
    return 0;
}

// The names of the set bits, each behind a comma (",MARKED,ID_PAGE"), as the
// view student_surface_v spells them. DELETED, ID_PAGE and MANUAL_MARK are
// not listed by the view, nor here.
inline QString statusNames(int status)
{
    static const struct { int bit; const char *name; } kNames[] = {
        {MARKED, "MARKED"}, {DONT_MARK, "DONT_MARK"}, {AUTO_MARK, "AUTO_MARK"},
        {NEED_CONFIRM, "NEED_CONFIRM"}, {CONFIRMED, "CONFIRMED"}, {PRASE_FAIL, "PRASE_FAIL"},
        {ABSENT, "ABSENT"}, {COURSE_ERROR, "COURSE_ERROR"},
        {PAPER_ID_CONFLICT, "PAPER_ID_CONFLICT"}, {PAPER_ID_NOT_EXIST, "PAPER_ID_NOT_EXIST"},
        {PAPER_IGNORE_ID_CONFLICT, "PAPER_IGNORE_ID_CONFLICT"}, {PAPER_SURFACE_MISS, "PAPER_SURFACE_MISS"},
        {PAPER_NEED_CONFIRM, "PAPER_NEED_CONFIRM"}, {PAPER_PRASE_FAIL, "PAPER_PRASE_FAIL"},
        {PAPER_ABSENT, "PAPER_ABSENT"}, {PAPER_COURSE_ERROR, "PAPER_COURSE_ERROR"},
        {PAPER_COMMIT, "PAPER_COMMIT"}, {PAPER_COMMITED, "PAPER_COMMITED"},
        {PAPER_HIDE_UNCOUNT, "PAPER_HIDE_UNCOUNT"},
    };
    QString out;
    for (const auto &n : kNames)
        if (status & n.bit)
            out += QLatin1Char(',') + QLatin1String(n.name);
    return out;
}

} // namespace pm

Q_DECLARE_METATYPE(pm::WithdrawnPaper)
