/*
 * Turns the stored surfaces of one scan batch into sheets and papers, and writes back the
 * statuses, paper ids and students that follow. begin() takes a snapshot of the batch. flush()
 * reads the batch again, regroups it, takes back submissions whose pages or student changed, and
 * stores what differs from the snapshot before refreshing models and totals. Regrouping,
 * withdrawal and description match surfaces by position, so the list read by flush() and the
 * regrouped list must keep the same order. Database failures do not stop the sequence; they are
 * gathered in m_flushOk.
 */
#include "result/StudentPaperStatusHelperV2.h"

#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "result/IdAllocator.h"
#include "result/ResultTotals.h"
#include "result/SurfaceStatus.h"

#include <QDebug>
#include <QSet>
#include <QElapsedTimer>
#include <QStandardItemModel>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <unordered_map>

namespace pm {

namespace {

// One physical sheet, built up by mergeSurfaceFlagsIntoSheet from consecutive surfaces that share
// batch and sheet number. The flags and student summarise those surfaces and decide later which
// paper the sheet joins.
struct SheetGroup
{
    std::vector<OnePaperSurface> surfaces;
    int paperId = 0;
    int flags = 0;
    // The starting values mean "no active page": INT_MAX and INT_MIN lose to the first real page
    // in min and max. Step 3 of regroupPapers tests highPage against INT_MIN to skip such sheets.
    int lowPage = INT_MAX;
    int highPage = INT_MIN;
    int sheetNo = -1;
    int batchNo = -1;
    std::string student;
};

// A paper as an ordered list of sheets. It owns copies of the surfaces, so regroupPapers can edit
// them freely and leave its input untouched.
struct PaperGroup
{
    std::vector<SheetGroup> sheets;
    int paperId = 0;
    int lowPage = INT_MAX;
    int highPage = INT_MIN;
    int batchNo = -1;
    // While a paper is still open this holds only a student from a MARKED sheet. On closing it is
    // replaced by the first non-empty student among the sheets.
    std::string student;
};

// Replaces the kind instead of adding to it, so a sheet does not collect the kinds of several
// surfaces; flags outside the mask stay as they were.
void setStudentKind(int &flags, int kind) { flags = (flags & ~STUDENT_KIND_MASK) | kind; }

// Folds one surface into its sheet. The four kind tests run in a fixed order and a later one
// overwrites what an earlier one chose for the same surface, so reordering them changes which kind
// a surface with several bits gives its sheet.
void mergeSurfaceFlagsIntoSheet(SheetGroup &sheet, const OnePaperSurface &s)
{
    const bool active = isActiveSurface(s.status);
    if (!(sheet.flags & STUDENT_KIND_MASK) && (s.status & INACTIVE_MASK))
        setStudentKind(sheet.flags, s.status & INACTIVE_MASK);
    if (!(sheet.flags & STUDENT_MASK) && (s.status & AUTO_MARK))
        setStudentKind(sheet.flags, AUTO_MARK);
    if (!(sheet.flags & MARKED) && (s.status & MARKED))
        setStudentKind(sheet.flags, MARKED);
    if (!(sheet.flags & MANUAL_MARK) && (s.status & MANUAL_MARK))
        setStudentKind(sheet.flags, MANUAL_MARK);
    // A parse failure counts only from an active surface; a deleted or released page must not
    // force its sheet into a paper of its own.
    if (!(sheet.flags & PRASE_FAIL) && active && (s.status & PRASE_FAIL))
        sheet.flags |= PRASE_FAIL;
    if (s.status & ID_PAGE)
        sheet.flags |= ID_PAGE;
    // The last surface with a positive id wins; surfaces without one leave the value found
    // earlier.
    if (s.paperId > 0)
        sheet.paperId = s.paperId;
    if (!s.student.empty())
        sheet.student = s.student;
    // A student read from a sheet that failed to parse is dropped unless the sheet carries MARKED
    // or MANUAL_MARK. This comes after the flags and the student are merged, so it also removes a
    // student supplied by an earlier surface of the sheet.
    if ((sheet.flags & PRASE_FAIL) && !(sheet.flags & (MARKED | MANUAL_MARK)))
        sheet.student.clear();
    sheet.batchNo = s.batchNo;
    sheet.sheetNo = s.sheetNo;
    // Inactive pages stay in the sheet but do not widen its page range, so they cannot make the
    // next sheet look like a restart of the numbering.
    if (active) {
        sheet.lowPage = std::min(sheet.lowPage, s.pageNum);
        sheet.highPage = std::max(sheet.highPage, s.pageNum);
    }
    sheet.surfaces.push_back(s);
}

} // namespace

// With begin set, the snapshot is taken at once, so the caller can change surfaces right after
// construction. Otherwise begin() has to be called before the first change.
CStudentPaperStatusHelperV2::CStudentPaperStatusHelperV2(
    QSharedPointer<Engine> engine, QSharedPointer<PaperIdGenerator> paperIds, QSharedPointer<ExamDao> dao,
    const QSqlDatabase &db, const QString &scanExamId, const int &batchNo, QSharedPointer<const SchemaBase> schema,
    QSharedPointer<QStandardItemModel> surfaceModel, QSharedPointer<QStandardItemModel> batchModel, bool begin)
    : m_db(db)
    , m_batchNo(batchNo)
    , m_scanExamId(scanExamId)
    , m_schema(std::move(schema))
    , m_surfaceModel(std::move(surfaceModel))
    , m_batchModel(std::move(batchModel))
    , m_paperIds(std::move(paperIds))
    , m_dao(std::move(dao))
    , m_engine(std::move(engine))
{
    ensureResultIndexes(m_dao, m_db);
    if (begin) {
        // The parameter hides the method of the same name, hence the explicit this.
        this->begin(false);
        m_changed = true;
    }
}

// Closes a change still open, so that leaving the scope early does not lose the regrouping. The
// outcome cannot be seen from here; a caller that needs it has to flush before destruction.
CStudentPaperStatusHelperV2::~CStudentPaperStatusHelperV2()
{
    if (m_changed && !m_flushed)
        flush();
}

// Opens a change. Without force, a change already open keeps its first snapshot, so nested calls
// still compare against the state before the first edit. With force, the open change is flushed
// and a new snapshot taken.
void CStudentPaperStatusHelperV2::begin(bool force)
{
    if (!force && m_changed)
        return;
    if (m_changed)
        flush();
    m_changed = true;
    m_flushed = false;
    // loadBatchSurfaces appends, so the old snapshot has to be emptied first, or the surfaces
    // would be listed twice.
    m_snapshot.clear();
    loadBatchSurfaces(m_snapshot);
}

// Ids given here are not written by this class; step 7 of UpdateExceptionAndUploadStatus adds them
// to the rows to reload, even where the comparison with the snapshot finds no difference.
void CStudentPaperStatusHelperV2::addChangedSurface(int surfaceId) { m_changedSurfaceIds.push_back(surfaceId); }

// Appends the rows of the batch to out in the order the query returns them, the order
// regroupPapers relies on for its runs of sheets. Without a dao or on a failed query it returns
// false and leaves out as it was.
bool CStudentPaperStatusHelperV2::loadBatchSurfaces(std::vector<OnePaperSurface> &out)
{
    if (!m_dao)
        return false;
    std::vector<STUDENT_SURFACE> rows;
    if (!m_dao->findSurfaceByBatch(m_db, m_batchNo, rows))
        return false;
    out.reserve(out.size() + rows.size());
    for (const STUDENT_SURFACE &r : rows) {
        OnePaperSurface s;
        s.surfaceId = r.surface_id;
        s.pageNum = r.surface_num;
        s.paperId = r.paper_id;
        s.status = r.surface_status;
        s.sheetNo = r.batch_sheet_no;
        s.batchNo = r.batch_no;
        // Students are kept as local 8-bit text; the code that writes or reports them converts
        // back with fromLocal8Bit, and the two must stay paired.
        s.student = r.student_id.toLocal8Bit().toStdString();
        s.commitId = r.commit_id;
        s.uploadStatus = r.paper_upload_status;
        out.push_back(std::move(s));
    }
    return true;
}

namespace {

// Whether a page submitted before the change is deleted or released now.
bool submittedPageLeft(const std::vector<OnePaperSurface> &before, const std::vector<OnePaperSurface> &after)
{
    std::unordered_map<int, int> status;
    for (const OnePaperSurface &s : after)
        status[s.surfaceId] = s.status;
    // A page counts only if it is still listed but inactive. One that is missing from after
    // altogether is not reported.
    return std::any_of(before.begin(), before.end(), [&](const OnePaperSurface &s) {
        const auto now = status.find(s.surfaceId);
        return (s.status & PAPER_COMMIT) && isActiveSurface(s.status) && now != status.end() &&
               !isActiveSurface(now->second);
    });
}

} // namespace

// Closes the change. The order matters: withdrawal needs the regrouped papers, the description
// needs the commits that withdrawal cleared, and the final comparison has to see the statuses
// after both.
void CStudentPaperStatusHelperV2::flush()
{
    std::vector<OnePaperSurface> now;
    m_flushOk = loadBatchSurfaces(now);
    // Without a schema the expected page count is 0, so a paper with a numbered active page is
    // flagged PAPER_SURFACE_MISS.
    std::vector<OnePaperSurface> after =
        regroupPapers(now, m_schema ? m_schema->pageCount : 0, m_paperIds.data());
    // Regrouping spreads "submitted" over a paper: a page that joined a
    // submitted paper would carry it without the commit that uploads it,
    // and a paper whose pages changed would stay marked as what was sent.
    const std::set<int> withdrawn = withdrawChangedSubmissions(m_snapshot, now, after);
    // Four parallel columns with one entry per surface that had a commit when read and has none
    // now. Their order is the one updateSurfaceStatus is given, with the surface id last.
    QVector<QList<QVariant>> columns(4);
    for (size_t i = 0; i < after.size(); ++i) {
        if (now[i].commitId <= 0 || after[i].commitId > 0)
            continue;
        columns[0].append(QVariant(QVariant::Int)); // commit_id NULL
        columns[1].append(after[i].status);
        columns[2].append(0);
        columns[3].append(after[i].surfaceId);
    }
    if (!columns[3].isEmpty() && (!m_dao || !m_dao->updateSurfaceStatus(m_db, columns)))
        m_flushOk = false;
    // The third test is needed because an inactive page keeps its commit in
    // withdrawChangedSubmissions: deleting a whole submitted paper gives neither a withdrawn id
    // nor a column entry.
    if (!withdrawn.empty() || !columns[3].isEmpty() || submittedPageLeft(m_snapshot, after)) {
        // The submissions taken back are kept, so that the sheets submitted
        // together are still known once their paper merged with another.
        std::vector<SURFACE_SUBMISSION> records;
        std::vector<WithdrawnPaper> papers;
        describeTakeBack(m_snapshot, now, after, withdrawn, records, papers);
        if (!records.empty() && (!m_dao || !m_dao->recordSubmissions(m_db, records)))
            m_flushOk = false;
        QStringList names;
        for (const WithdrawnPaper &paper : papers) {
            // A deleted paper has nothing left to submit again, so it stays out of the warning,
            // but it is still kept in m_withdrawn.
            if (!paper.deleted)
                names << QString::number(paper.paperId);
            m_withdrawn.push_back(paper);
        }
        if (!names.isEmpty())
            qWarning().noquote() << QStringLiteral("批次%1的已提交试卷 %2 在提交后有改动，其提交已撤回，需重新提交")
                                        .arg(m_batchNo)
                                        .arg(names.join(QStringLiteral(", ")));
    }
    if (!UpdateExceptionAndUploadStatus(m_batchNo, m_snapshot, after))
        m_flushOk = false;
    // The change counts as closed even when a step failed; the destructor does not try again, and
    // m_flushOk is what still tells of the failure.
    m_changed = false;
    m_flushed = true;
}

// Works out papers from surfaces without touching the database, and returns a copy of the input in
// the same order with status, paperId and student updated. Callers depend on that order to pair
// input and result by index.
std::vector<OnePaperSurface> CStudentPaperStatusHelperV2::regroupPapers(const std::vector<OnePaperSurface> &surfaces,
                                                                       int pageCount, PaperIdGenerator *paperIds)
{
    // 1-2. Sheets: runs of surfaces with the same batch and sheet number.
    std::vector<SheetGroup> sheets;
    {
        SheetGroup current;
        bool open = false;
        auto finish = [&] {
            // Runs without a positive batch and sheet number are dropped here. Their surfaces
            // never reach step 6, so step 7 returns them as they came in.
            if (open && current.batchNo > 0 && current.sheetNo > 0)
                sheets.push_back(std::move(current));
            current = SheetGroup();
            open = false;
        };
        for (const OnePaperSurface &s : surfaces) {
            // Only neighbours are compared: if the rows of one sheet were not adjacent in the
            // input, they would form two sheets.
            if (open && (s.batchNo != current.batchNo || s.sheetNo != current.sheetNo))
                finish();
            open = true;
            mergeSurfaceFlagsIntoSheet(current, s);
        }
        // The last run has no following surface to end it.
        finish();
    }

    // 3. Papers.
    std::vector<PaperGroup> papers;
    PaperGroup acc;
    int lastPaperId = -1;
    // Ends the open paper and starts an empty one. On an empty paper it stores nothing, as batchNo
    // is still -1, so calling it twice in a row does no harm.
    auto close = [&] {
        if (acc.batchNo > 0 && !acc.sheets.empty()) {
            for (const SheetGroup &sh : acc.sheets)
                if (!sh.student.empty()) {
                    acc.student = sh.student;
                    break;
                }
            papers.push_back(std::move(acc));
        }
        acc = PaperGroup();
    };
    auto add = [&](const SheetGroup &sheet) {
        acc.batchNo = sheet.batchNo;
        acc.paperId = sheet.paperId;
        acc.lowPage = std::min(acc.lowPage, sheet.lowPage);
        acc.highPage = std::max(acc.highPage, sheet.highPage);
        if ((sheet.flags & MARKED) && !sheet.student.empty())
            acc.student = sheet.student;
        acc.sheets.push_back(sheet);
    };
    for (const SheetGroup &sheet : sheets) {
        const bool failed = sheet.flags & PRASE_FAIL;
        // A sheet that already has a paper id is grouped by that id alone; page numbers and
        // students are not compared, so papers settled earlier are not split again by the rules
        // for new sheets.
        if (sheet.paperId > 0) {
            if (sheet.paperId != lastPaperId)
                close();
            // Closing before and after a failed sheet makes it a paper of its own, even between
            // sheets with the same id.
            if (failed)
                close();
            lastPaperId = sheet.paperId;
            add(sheet);
            if (failed)
                close();
            continue;
        }
        // A fresh paper has batch -1, so this branch also runs for the first sheet, where close
        // does nothing.
        if (acc.batchNo != sheet.batchNo)
            close();
        else if (!acc.student.empty() && !sheet.student.empty() && acc.student != sheet.student)
            close();
        if (failed) {
            close();
            add(sheet);
            close();
            continue;
        }
        // The page numbers started again: a sheet without an active page
        // (a blank sheet) has none, so the last sheet that has some is the
        // one compared; a second side never joins a first side scanned
        // after it.
        const auto paged = std::find_if(acc.sheets.rbegin(), acc.sheets.rend(),
                                        [](const SheetGroup &sh) { return sh.highPage != INT_MIN; });
        // With sheets 1-2 and 3-4 open, a sheet 5-6 joins because 4 >= 5 is false, while a sheet
        // 1-2 closes the paper because 4 >= 1. A sheet without active pages has lowPage INT_MAX
        // and so joins the open paper.
        if (paged != acc.sheets.rend() && paged->highPage >= sheet.lowPage)
            close();
        add(sheet);
    }
    close();

    // 4. Paper ids: the first kept id of an active surface, else a new one.
    for (PaperGroup &paper : papers) {
        // Keeping an existing id lets a paper that gained new sheets stay the same paper. For kept
        // ids 0, 7 and 9 in that order, the paper gets 7, and its other active surfaces are
        // changed to 7.
        int id = 0;
        for (const SheetGroup &sh : paper.sheets) {
            for (const OnePaperSurface &s : sh.surfaces)
                if (isActiveSurface(s.status) && s.paperId > 0) {
                    id = s.paperId;
                    break;
                }
            if (id > 0)
                break;
        }
        if (id <= 0)
            id = paperIds ? paperIds->next() : 0;
        paper.paperId = id;
        for (SheetGroup &sh : paper.sheets)
            for (OnePaperSurface &s : sh.surfaces)
                if (isActiveSurface(s.status))
                    s.paperId = id;
    }

    // 5. A later paper of the same student in the same batch joins the first.
    for (size_t i = 0; i < papers.size(); ++i) {
        if (papers[i].student.empty())
            continue;
        size_t j = i + 1;
        // The scan ends at the first paper of another batch, so papers of one batch have to be
        // neighbours. Papers without a student are never joined, as an empty student says nothing
        // about who wrote them.
        while (j < papers.size() && papers[j].batchNo == papers[i].batchNo) {
            if (papers[j].student == papers[i].student) {
                for (SheetGroup &sh : papers[j].sheets)
                    papers[i].sheets.push_back(std::move(sh));
                // Erasing moves the next paper to position j, so j must not advance here, or that
                // paper would be skipped.
                papers.erase(papers.begin() + long(j));
            } else {
                ++j;
            }
        }
    }

    // 6. Paper bits.
    std::unordered_map<int, const OnePaperSurface *> computed;
    for (PaperGroup &paper : papers) {
        // After a join the sheets may carry two ids. The first active surface decides: papers 11
        // and 12 of one student become 11. If the first paper has only inactive surfaces, the id
        // of the joined one is used.
        int id = paper.paperId;
        bool found = false;
        for (const SheetGroup &sh : paper.sheets) {
            for (const OnePaperSurface &s : sh.surfaces)
                if (isActiveSurface(s.status)) {
                    id = s.paperId;
                    found = true;
                    break;
                }
            if (found)
                break;
        }
        std::vector<int> pages;
        // Collected afresh from the active surfaces, because the old paper bits are dropped below.
        // One surface with a problem therefore marks the whole paper, and a problem that was
        // solved disappears.
        int bits = 0;
        for (const SheetGroup &sh : paper.sheets)
            for (const OnePaperSurface &s : sh.surfaces) {
                if (!isActiveSurface(s.status))
                    continue;
                if (s.pageNum > 0)
                    pages.push_back(s.pageNum);
                // A confirmed surface no longer asks for confirmation, though its NEED_CONFIRM bit
                // is still set.
                if ((s.status & NEED_CONFIRM) && !(s.status & CONFIRMED))
                    bits |= PAPER_NEED_CONFIRM;
                if (s.status & PRASE_FAIL)
                    bits |= PAPER_PRASE_FAIL;
                if (s.status & ABSENT)
                    bits |= PAPER_ABSENT;
                if (s.status & COURSE_ERROR)
                    bits |= PAPER_COURSE_ERROR;
                bits |= s.status & PAPER_COMMIT;
            }
        // unique removes only neighbouring duplicates, so the pages are sorted first. Pages 3, 1,
        // 2, 2 give 3 distinct ones; with a pageCount of 4 the paper is marked as missing a
        // surface. Too many distinct pages set the bit as well, since the test is for inequality.
        std::sort(pages.begin(), pages.end());
        const long distinct = std::unique(pages.begin(), pages.end()) - pages.begin();
        if (distinct != pageCount)
            bits |= PAPER_SURFACE_MISS;
        if (paper.student.empty())
            bits |= PAPER_ID_NOT_EXIST;
        for (SheetGroup &sh : paper.sheets) {
            sh.paperId = id;
            for (OnePaperSurface &s : sh.surfaces) {
                // A deleted or released page leaves its paper: it loses paper id and student,
                // while its status stays, so it can still be recognised as inactive.
                if (!isActiveSurface(s.status)) {
                    s.paperId = -1;
                    s.student.clear();
                } else {
                    // "Submitted once" stays with the pages that were
                    // submitted: a page that joined the paper later was not,
                    // and is handled on its own.
                    s.status = (s.status & (SURFACE_BITS | PAPER_COMMITED)) | bits;
                    s.paperId = id;
                    s.student = paper.student;
                }
                // The pointers lead into papers, which must not be resized or reordered from here
                // until step 7 has copied the values.
                computed[s.surfaceId] = &s;
            }
        }
    }

    // 7. Write back onto a copy of the input.
    std::vector<OnePaperSurface> result = surfaces;
    for (OnePaperSurface &s : result) {
        const auto it = computed.find(s.surfaceId);
        if (it == computed.end())
            continue;
        s.status = it->second->status;
        s.paperId = it->second->paperId;
        s.student = it->second->student;
        if (!(s.status & NO_AUTO_MARK_MASK))
            s.status |= AUTO_MARK;
    }
    return result;
}

// Compares three states: before is the snapshot, now the rows as read at flush, after the
// regrouped rows. A paper keeps its submission only if its pages share one commit and it is either
// entirely newly submitted or unchanged in pages and student. Otherwise the submitted mark and
// commit are removed from after, and the paper id is returned.
std::set<int> CStudentPaperStatusHelperV2::withdrawChangedSubmissions(const std::vector<OnePaperSurface> &before,
                                                                      const std::vector<OnePaperSurface> &now,
                                                                      std::vector<OnePaperSurface> &after)
{
    // The papers submitted before the change: their active surfaces and
    // student, and which of them each surface marked submitted belonged to.
    std::map<int, std::vector<int>> submittedSurfaces;
    std::map<int, std::string> submittedStudent;
    std::unordered_map<int, int> submittedPaperOf;
    for (const OnePaperSurface &s : before)
        if (s.paperId > 0 && isActiveSurface(s.status) && (s.status & PAPER_COMMIT)) {
            submittedPaperOf[s.surfaceId] = s.paperId;
            submittedStudent[s.paperId] = s.student;
        }
    // A second pass, because a paper is known as submitted only once one of its marked surfaces
    // was seen. It also lists active pages that were not marked themselves.
    for (const OnePaperSurface &s : before)
        if (s.paperId > 0 && isActiveSurface(s.status) && submittedStudent.count(s.paperId))
            submittedSurfaces[s.paperId].push_back(s.surfaceId);

    // after is now regrouped: the same surfaces in the same order.
    std::map<int, std::vector<size_t>> papers;
    for (size_t i = 0; i < after.size() && i < now.size(); ++i)
        if (after[i].paperId > 0 && isActiveSurface(after[i].status))
            papers[after[i].paperId].push_back(i);

    std::set<int> withdrawn;
    for (const auto &paper : papers) {
        const std::vector<size_t> &at = paper.second;
        const bool marked = std::any_of(at.begin(), at.end(), [&](size_t i) { return after[i].status & PAPER_COMMIT; });
        if (!marked)
            continue;
        // The first page's commit is the measure for the others. If pages 5 and 6 carry commit 9
        // and page 7 joined without one, the paper is withdrawn.
        const int commit = now[at.front()].commitId;
        bool kept = commit > 0;
        bool fresh = false; // a surface submitted by this change
        std::set<int> from;
        std::vector<int> ids;
        for (size_t i : at) {
            if (!(now[i].status & PAPER_COMMIT) || now[i].commitId != commit)
                kept = false;
            const auto was = submittedPaperOf.find(after[i].surfaceId);
            if (was == submittedPaperOf.end())
                fresh = true;
            else
                from.insert(was->second);
            ids.push_back(after[i].surfaceId);
        }
        // An empty from means that no page was submitted before, so one common commit is enough.
        // Otherwise the pages must be exactly those of one earlier paper: if 5 and 6 were
        // submitted and 7 now shares their commit, fresh is true and the submission is withdrawn.
        if (kept && !from.empty()) {
            std::vector<int> earlier = submittedSurfaces[*from.begin()];
            std::sort(earlier.begin(), earlier.end());
            std::sort(ids.begin(), ids.end());
            kept = !fresh && from.size() == 1 && earlier == ids &&
                   submittedStudent[*from.begin()] == after[at.front()].student;
        }
        if (kept)
            continue;
        withdrawn.insert(paper.first);
        // Clearing the commit in after while now keeps it is how flush() and describeTakeBack
        // recognise the surfaces whose submission was taken back.
        for (size_t i : at) {
            after[i].status &= ~PAPER_COMMIT;
            after[i].commitId = 0;
        }
    }
    // A commit stays only with what is marked submitted; a surface the
    // change unmarked took its paper's submission back.
    for (size_t i = 0; i < after.size() && i < now.size(); ++i) {
        OnePaperSurface &s = after[i];
        // Inactive surfaces are passed over and keep their commit; describeTakeBack handles papers
        // whose pages are gone separately.
        if (!isActiveSurface(s.status) || (s.status & PAPER_COMMIT) || s.commitId <= 0)
            continue;
        s.commitId = 0;
        if (s.paperId > 0 && submittedPaperOf.count(s.surfaceId))
            withdrawn.insert(s.paperId);
    }
    return withdrawn;
}

// Produces two views of what was taken back: a record per surface that lost its commit, and an
// entry per paper for the user. It changes none of the surfaces and appends to both output lists.
void CStudentPaperStatusHelperV2::describeTakeBack(const std::vector<OnePaperSurface> &before,
                                                   const std::vector<OnePaperSurface> &now,
                                                   const std::vector<OnePaperSurface> &after,
                                                   const std::set<int> &withdrawn,
                                                   std::vector<SURFACE_SUBMISSION> &records,
                                                   std::vector<WithdrawnPaper> &papers)
{
    const auto text = [](const std::string &s) { return QString::fromLocal8Bit(s.data(), int(s.size())); };
    std::unordered_map<int, const OnePaperSurface *> was;
    for (const OnePaperSurface &s : before)
        was[s.surfaceId] = &s;

    // Each surface whose commit was taken, under the paper it was submitted as.
    std::map<int, std::vector<size_t>> submitted; // paper as submitted -> positions in after
    std::map<int, WithdrawnPaper> named;
    std::set<int> covered; // papers of after told through their submitted ones
    for (size_t i = 0; i < after.size() && i < now.size(); ++i) {
        if (now[i].commitId <= 0 || after[i].commitId > 0)
            continue;
        const auto found = was.find(now[i].surfaceId);
        const OnePaperSurface *earlier = found == was.end() ? nullptr : found->second;
        // The snapshot names paper and student as they were submitted, but only if it holds the
        // same commit. A commit made after the snapshot is described from the rows read at flush.
        const bool submittedSo = earlier && earlier->commitId == now[i].commitId && earlier->paperId > 0;
        const OnePaperSurface &source = submittedSo ? *earlier : now[i];
        const int paper = source.paperId > 0 ? source.paperId : after[i].paperId;
        SURFACE_SUBMISSION record;
        record.surface_id = now[i].surfaceId;
        record.commit_id = now[i].commitId;
        record.paper_id = paper;
        record.student_id = text(source.student);
        // Status 2 in either reading is enough, so a result posted between the snapshot and the
        // flush is not missed.
        record.posted = source.uploadStatus == 2 || now[i].uploadStatus == 2;
        records.push_back(record);
        // Without a paper id the surface still has its record, but there is no paper to name.
        if (paper <= 0)
            continue;
        submitted[paper].push_back(i);
        WithdrawnPaper &entry = named[paper];
        entry.paperId = paper;
        if (entry.submittedFor.isEmpty())
            entry.submittedFor = record.student_id;
        entry.resultStays = entry.resultStays || record.posted;
        // If papers 11 and 12 were merged into 11, both are named under their submitted ids and 11
        // is marked as covered, so the last loop does not name it again.
        if (after[i].paperId > 0)
            covered.insert(after[i].paperId);
    }
    // Papers submitted before whose every page is gone now (deleted or
    // released): nothing is left to submit, but a result the platform took
    // stays there.
    std::map<int, WithdrawnPaper> gone;
    std::set<int> left;
    for (size_t i = 0; i < after.size() && i < now.size(); ++i) {
        const auto found = was.find(after[i].surfaceId);
        if (found == was.end())
            continue;
        const OnePaperSurface &earlier = *found->second;
        if (earlier.paperId <= 0 || earlier.commitId <= 0 || !(earlier.status & PAPER_COMMIT) ||
            !isActiveSurface(earlier.status))
            continue;
        // One page still active keeps the whole earlier paper out of the deleted ones, whichever
        // paper that page belongs to now.
        if (isActiveSurface(after[i].status)) {
            left.insert(earlier.paperId);
            continue;
        }
        WithdrawnPaper &paper = gone[earlier.paperId];
        paper.paperId = earlier.paperId;
        paper.submittedFor = text(earlier.student);
        paper.deleted = true;
        paper.resultStays = paper.resultStays || earlier.uploadStatus == 2;
    }
    // A deleted paper is reported only if its result was posted and its student is known; without
    // a posted result nothing remains to tell the user about.
    for (auto &entry : gone)
        if (!left.count(entry.first) && !named.count(entry.first) && entry.second.resultStays &&
            !entry.second.submittedFor.isEmpty())
            papers.push_back(entry.second);
    for (auto &entry : named) {
        WithdrawnPaper &paper = entry.second;
        bool kept = false; // a page is still the submitted student's
        for (size_t i : submitted[entry.first]) {
            if (!isActiveSurface(after[i].status))
                continue;
            const QString student = text(after[i].student);
            if (paper.student.isEmpty())
                paper.student = student;
            if (!student.isEmpty() && student == paper.submittedFor)
                kept = true;
        }
        // A result the platform took stays there unless the same student's
        // result replaces it when the paper is submitted again.
        paper.resultStays = paper.resultStays && !kept && !paper.submittedFor.isEmpty();
        papers.push_back(paper);
    }
    // Papers marked submitted without a commit: named as they are now.
    for (int id : withdrawn) {
        // Entries from this loop have no record, as no commit was taken from them; the current
        // student serves as the submitted one.
        if (covered.count(id))
            continue;
        WithdrawnPaper paper;
        paper.paperId = id;
        for (const OnePaperSurface &s : after)
            if (s.paperId == id && !s.student.empty()) {
                paper.student = text(s.student);
                break;
            }
        paper.submittedFor = paper.student;
        papers.push_back(paper);
    }
}

// Decides whether the last paper of the batch is hidden from the counts. Mode 0 hides one only if
// the snapshot already had a hidden paper, mode 1 does so regardless, and other values leave the
// flags alone.
void CStudentPaperStatusHelperV2::updateHiddenLastPaper(const std::vector<OnePaperSurface> &snapshot,
                                                       std::vector<OnePaperSurface> &after, int batchNo) const
{
    bool hadHidden = std::any_of(snapshot.begin(), snapshot.end(),
                                 [](const OnePaperSurface &s) { return s.status & PAPER_HIDE_UNCOUNT; });
    if (hideLastPaperMode == 1)
        hadHidden = true;
    else if (hideLastPaperMode != 0)
        return;
    // Old flags go first, so a paper that is complete by now, or no longer the last, becomes
    // visible even if no other paper is hidden in its place.
    for (OnePaperSurface &s : after)
        if (s.batchNo == batchNo && (s.status & PAPER_HIDE_UNCOUNT) && (s.status & STUDENT_MASK))
            s.status &= ~PAPER_HIDE_UNCOUNT;
    if (!hadHidden)
        return;
    // The highest surface id marks the last paper. If surface 42 belongs to paper 8 and 43 to
    // paper 9, paper 9 is the candidate, and it is hidden only while it lacks a surface.
    const OnePaperSurface *last = nullptr;
    for (const OnePaperSurface &s : after)
        if (s.batchNo == batchNo && (s.status & STUDENT_MASK) && (!last || s.surfaceId > last->surfaceId))
            last = &s;
    if (!last || !(last->status & PAPER_SURFACE_MISS) || last->paperId <= 0)
        return;
    const int paper = last->paperId;
    for (OnePaperSurface &s : after)
        if (s.paperId == paper)
            s.status |= PAPER_HIDE_UNCOUNT;
}

// Stores only the surfaces that are new or differ in status, paper or student, matched by surface
// id. Both id lists are filled even without a dao; having nothing to write counts as success.
bool CStudentPaperStatusHelperV2::writeChangedSurfaces(QSharedPointer<ExamDao> dao, const QSqlDatabase &db,
                                                       const std::vector<OnePaperSurface> &before,
                                                       const std::vector<OnePaperSurface> &after,
                                                       std::vector<int> &newIds, std::vector<int> &changedIds)
{
    std::unordered_map<int, size_t> oldPos;
    oldPos.reserve(before.size());
    for (size_t i = 0; i < before.size(); ++i)
        oldPos[before[i].surfaceId] = i;
    QList<QVariant> students, papers, statuses, ids;
    for (const OnePaperSurface &s : after) {
        const auto it = oldPos.find(s.surfaceId);
        if (it == oldPos.end()) {
            newIds.push_back(s.surfaceId);
        } else {
            const OnePaperSurface &o = before[it->second];
            if (o.status == s.status && o.paperId == s.paperId && o.student == s.student)
                continue;
            changedIds.push_back(s.surfaceId);
        }
        // The four lists run in parallel: an entry must be added to each of them for every surface
        // written, or values would land on the wrong row.
        students.append(QString::fromLocal8Bit(s.student.data(), int(s.student.size())));
        papers.append(s.paperId > 0 ? QVariant(s.paperId) : QVariant(QVariant::Int));
        statuses.append(s.status);
        ids.append(s.surfaceId);
    }
    if (ids.isEmpty() || !dao)
        return true;
    return dao->updateSurfaces(db, students, papers, statuses, ids);
}

// Completes the flags that need more than one paper to decide, then stores and counts. Later steps
// use what earlier ones wrote, so the order is fixed; a failure is remembered in ok while the
// remaining steps still run.
bool CStudentPaperStatusHelperV2::UpdateExceptionAndUploadStatus(const int &batchNo,
                                                                 const std::vector<OnePaperSurface> &before,
                                                                 std::vector<OnePaperSurface> &after)
{
    QElapsedTimer total;
    total.start();
    bool ok = true;

    // 1. Index.
    std::unordered_map<int, size_t> newPos;
    std::map<int, std::vector<int>> surfacesOfPaper;
    for (size_t i = 0; i < after.size(); ++i) {
        newPos[after[i].surfaceId] = i;
        if (after[i].paperId > 0)
            surfacesOfPaper[after[i].paperId].push_back(after[i].surfaceId);
    }
    qDebug().noquote() << QStringLiteral("打扫战场---构建索引：%1 ms").arg(total.elapsed());
    // Marks every indexed surface of the paper. Positions stay valid because after is changed in
    // place and not resized.
    auto flagPaper = [&](int paperId) {
        for (int id : surfacesOfPaper[paperId])
            after[newPos[id]].status |= PAPER_ID_CONFLICT;
    };

    // 2. A page number twice in one paper with a student. Only real page
    // numbers count, as in the exam-wide rule, so no flag is set here that
    // that rule clears again at once.
    for (const auto &paper : surfacesOfPaper) {
        bool conflict = false;
        const std::vector<int> &ids = paper.second;
        // Pages 1, 2, 2 of a paper with a student are a conflict and flag the whole paper, page 1
        // included; the first pair found ends the search.
        for (size_t i = 0; i < ids.size() && !conflict; ++i) {
            const OnePaperSurface &a = after[newPos[ids[i]]];
            if (a.student.empty() || a.pageNum < 1)
                continue;
            for (size_t j = i + 1; j < ids.size(); ++j)
                if (after[newPos[ids[j]]].pageNum == a.pageNum) {
                    conflict = true;
                    break;
                }
        }
        if (conflict)
            flagPaper(paper.first);
    }

    // 3. Put back a duplicate flag regrouping dropped where the student has a
    // paper in another batch (submitted or not: the exam-wide rule of step 5
    // flags both), so that it is not written twice.
    const size_t common = std::min(before.size(), after.size());
    for (size_t k = 0; k < common; ++k) {
        if (!(before[k].status & PAPER_ID_CONFLICT) || (after[k].status & PAPER_ID_CONFLICT) ||
            after[k].student.empty() || after[k].paperId <= 0)
            continue;
        // Once found, the whole paper is flagged, so its remaining surfaces fail the test above
        // and cause no further query.
        bool found = false;
        if (m_dao &&
            m_dao->findStudentPaperOtherBatch(
                m_db, batchNo, QString::fromLocal8Bit(after[k].student.data(), int(after[k].student.size())),
                found) &&
            found)
            flagPaper(after[k].paperId);
    }

    // The hidden last paper, decided before writing so that a paper that
    // stays hidden is not written twice.
    updateHiddenLastPaper(before, after, batchNo);

    // 4. Write what differs.
    QElapsedTimer step;
    step.start();
    std::vector<int> newIds, changedIds;
    // Must come before step 5, which is given only student names and the database, not the
    // surfaces held in after.
    if (!writeChangedSurfaces(m_dao, m_db, before, after, newIds, changedIds))
        ok = false;
    qDebug().noquote() << QStringLiteral("打扫战场---更新试卷信息一：%1 ms").arg(step.restart());

    // 5. The exam-wide duplicate rule, for the students of this batch: no
    // other student's surfaces changed, so no other student's flags can.
    QSet<QString> students;
    // Students of the old state matter too: if a paper changed from A to B, A's paper elsewhere
    // may no longer be a duplicate. The cast only gives both pointers the same type for the list.
    for (const std::vector<OnePaperSurface> *list : {&before, const_cast<const std::vector<OnePaperSurface> *>(&after)})
        for (const OnePaperSurface &s : *list)
            if (!s.student.empty())
                students.insert(QString::fromLocal8Bit(s.student.data(), int(s.student.size())));
    if (m_dao && !updateDuplicateFlagsOfStudents(m_dao, m_db, students.values(), changedIds))
        ok = false;
    qDebug().noquote() << QStringLiteral("打扫战场---更新重复考号：%1 ms").arg(step.restart());

    // 7. Ids the caller changed itself.
    changedIds.insert(changedIds.end(), m_changedSurfaceIds.begin(), m_changedSurfaceIds.end());
    changedIds.erase(std::unique(changedIds.begin(), changedIds.end()), changedIds.end());

    // 8. Model rows.
    std::set<int> batches;
    // Fills batches from the rows read back. If nothing changed it stays empty and step 9 is
    // skipped.
    reloadChangedSurfaces(changedIds, newIds, batches);
    qDebug().noquote() << QStringLiteral("打扫战场---更新试卷信息二：%1 ms").arg(step.restart());

    // 9. Batch totals.
    if (!batches.empty()) {
        if (!updateBatchTotals(m_dao, m_db, batches))
            ok = false;
        QList<QVariant> batchIds;
        for (int b : batches)
            batchIds.append(b);
        if (m_batchModel && m_dao)
            BatchModelUpdator::reloadRecords(m_batchModel, m_dao, batchIds);
    }
    qDebug().noquote() << QStringLiteral("打扫战场---更新试卷页：%1 ms").arg(step.restart());

    // 10. Exam totals.
    const bool counted = updateExamTotalsFromBatches(m_dao, m_engine, m_scanExamId, m_db);
    qDebug().noquote() << QStringLiteral("打扫战场---更新考试异常数：%1 ms").arg(step.restart());
    return counted && ok;
}

// Reads the rows again to learn which batches they belong to, then refreshes them in the surface
// model. The batches are collected even without a model, since the totals depend on them; without
// a dao nothing is collected.
bool CStudentPaperStatusHelperV2::reloadChangedSurfaces(const std::vector<int> &changedIds,
                                                        const std::vector<int> &newIds, std::set<int> &batches)
{
    if (!m_dao)
        return true;
    QList<QVariant> ids;
    for (const std::vector<int> *list : {&changedIds, &newIds}) {
        if (list->empty())
            continue;
        std::vector<int> copy = *list;
        std::vector<STUDENT_SURFACE> rows;
        m_dao->findSurfacesByIds(m_db, copy, rows);
        for (const STUDENT_SURFACE &r : rows) {
            batches.insert(r.batch_no);
            ids.append(r.surface_id);
        }
    }
    // Only ids that the database returned are passed on, so an id without a stored row does not
    // reach the model.
    if (m_surfaceModel && !ids.isEmpty())
        SurfaceModelUpdator::reloadRecords(m_surfaceModel, m_dao, ids);
    return true;
}

} // namespace pm
