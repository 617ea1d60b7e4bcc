// Region reading of a matched page: the ten region readers of the result
// reader (with the corrected page images they request) on the reference
// card of another layout at 200 and 300 dpi, beside the floor of the same
// page (one warp to the corrected page and one adaptive threshold).
//
// Usage: bench_marlet_readers [repetitions]   (default 7). Figures are
// medians of the thread's CPU time per page.

#include "ThreadCpuTime.h"
#include "Directions.h"
#include "page_matcher/DefaultResultReader.h"
#include "schema/SchemaScoreGrid.h"
#include "ToolArguments.h"

#include "cards/OtherLayoutCard.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using namespace marlet;
using namespace tallmark::test;


template <typename F>
double medianMs(int reps, F&& run)
{
    return tallmark::test::medianThreadCpuMs(reps, run);
}

// A template, so that groups, options and page elements can share it; a type only needs these six
// fields.
template <typename T>
void header(T& e, int id, int type, const cv::Rect2f& r)
{
    e.id = id;
    e.type = type;
    e.x = r.x;
    e.y = r.y;
    e.width = r.width;
    e.height = r.height;
}

// The group takes the next id and its options the ones after it: starting at 5 with four boxes,
// the group is 5, the options are 6 to 9, and id is left at 10 for the caller.
schema::SchemaOptionGroup groupOf(const MarkGroup& g, int& id)
{
    schema::SchemaOptionGroup group;
    header(group, id++, schema::kTypeOptionGroup, g.rect);
    for (const MarkBox& b : g.boxes) {
        schema::SchemaOption o;
        header(o, id++, schema::kTypeOption, b.rect);
        o.option_name = b.name;
        group.options.push_back(o);
    }
    return group;
}

// The template page of the card's marks, areas and grids.
schema::SchemaPage pageOf(const OtherLayoutCard& card)
{
    schema::SchemaPage page;
    page.index = 0;
    page.width = card.layout.width;
    page.height = card.layout.height;
    page.dpi = card.layout.dpi;
    page.surface_num = 1;
    // One counter serves the whole page, so no two entries share an id. For marks with groups the
    // children are numbered first: a first objective with one group of four options gets 6, after
    // group 1 and options 2 to 5.
    int id = 1;
    for (const MarkElement& m : card.marks) {
        if (m.kind == MarkElementKind::Objective || m.kind == MarkElementKind::ExamNumber) {
            std::vector<schema::SchemaOptionGroup> groups;
            for (const MarkGroup& g : m.groups)
                groups.push_back(groupOf(g, id));
            if (m.kind == MarkElementKind::Objective) {
                auto e = std::make_shared<schema::SchemaObjective>();
                header(*e, id++, schema::kTypeObjective, m.rect);
                e->groups = groups;
                page.elements.push_back(e);
            } else {
                auto e = std::make_shared<schema::SchemaOmrExamNumber>();
                header(*e, id++, schema::kTypeOmrExamNumber, m.rect);
                e->groups = groups;
                page.elements.push_back(e);
            }
        } else if (m.kind == MarkElementKind::Absent) {
            auto e = std::make_shared<schema::SchemaAbsentFlag>();
            header(*e, id++, schema::kTypeAbsentFlag, m.rect);
            page.elements.push_back(e);
        } else {
            // Every kind not named above ends up here, so a new kind of mark needs its own branch.
            auto e = std::make_shared<schema::SchemaOptional>();
            header(*e, id++, schema::kTypeOptional, m.rect);
            // Needs at least one group and reads only the first. Just its options are kept, so the
            // group's id is used up and leaves a gap: element 7, options from 9.
            e->options = groupOf(m.groups[0], id).options;
            page.elements.push_back(e);
        }
    }
    for (const AreaSpec& a : card.areas) {
        // All areas use the same class and are told apart by the type alone; a kind that is
        // neither subjective nor handwritten score becomes a mosaic.
        auto e = std::make_shared<schema::SchemaSubjective>();
        header(*e, id++,
               a.kind == AreaKind::Subjective       ? schema::kTypeSubjective
               : a.kind == AreaKind::HandwriteScore ? schema::kTypeHandwriteScore
                                                    : schema::kTypeMosaic,
               a.rect);
        e->clip_flag = a.clipFlag;
        page.elements.push_back(e);
    }
    for (const ScoreGridSpec& g : card.grids) {
        auto e = std::make_shared<schema::SchemaScoreGrid>();
        header(*e, id++, schema::kTypeScoreGrid, g.rect);
        // The grid's groups and values run in parallel, one entry per cell, and both must hold at
        // least cells() entries.
        for (size_t j = 0; j < g.cells(); ++j)
            e->cells.push_back({0, g.groups[j], g.values[j]});
        page.elements.push_back(e);
    }
    return page;
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 7;
    static const char usage[] = "usage: bench_marlet_readers [repetitions]   (default 7)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"repetitions", 1, &reps}}, "bench_marlet_readers", usage);
    if (answered >= 0)
        return answered;
    // The figures count the calling thread's CPU time, so work that OpenCV handed to other threads
    // would be missing from them.
    cv::setNumThreads(1);
    std::printf("%-8s %14s %14s\n", "dpi", "readers ms", "floor ms");
    for (float dpi : {200.0f, 300.0f}) {
        ReferenceCardOptions options;
        options.dpi = dpi;
        const OtherLayoutCard card = referenceCard(options);
        const cv::Mat page = renderOtherLayoutCard(card);
        const schema::SchemaPage schemaPage = pageOf(card);
        // A slight turn, stretch, shift and noise make the warp do real work: half a degree alone
        // moves a point 1000 pixels from the centre of rotation by almost 9 pixels.
        ScanDistortion d;
        d.angleDeg = 0.5;
        d.scale = 1.01;
        d.shift = {12, -8};
        d.noiseSigma = 3.0;
        const ScannedPage scan = scanCard(page, d);

        // The match is filled in from the known distortion instead of being searched for, so
        // neither the cost nor the errors of page matching enter the figures. It points to
        // schemaPage, which has to outlive it.
        analysis::PageMatchResult match;
        match.matched = true;
        match.page = &schemaPage;
        match.direction = 1;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                match.templateToImage[r][c] = scan.templateToScan(r, c);

        // Context, reader and result are new in every run, so no image kept in a context by one
        // run can shorten the next.
        const double readers = medianMs(reps, [&] {
            ParserContext context;
            DefaultResultReader reader;
            result::PageResult result;
            reader.read(scan.image, &context, &match, result);
        });
        // Starts from the same scan and transform as the readers, which makes the two columns
        // comparable. The correction has to come first, because the threshold takes its grey image
        // from the context.
        const double floor = medianMs(reps, [&] {
            ParserContext context;
            buildCorrection(scan.image, 1, schemaPage, match.templateToImageMat(), &context);
            cv::Mat binary;
            // A pixel is marked when it is at least 30 darker than the mean of the 65 x 65 pixels
            // around it: with a mean of 200, a value of 160 becomes 255 and 180 becomes 0.
            cv::adaptiveThreshold(context.grayProvider->get(), binary, 255, cv::ADAPTIVE_THRESH_MEAN_C,
                                  cv::THRESH_BINARY_INV, 65, 30);
        });
        std::printf("%-8.0f %14.1f %14.1f\n", dpi, readers, floor);
    }
    return 0;
}
