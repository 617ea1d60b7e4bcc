// What framing a region costs: the detection and the type's rules for one
// framed rectangle, for every region type on a frame around a printed element
// and on a frame of the whole page (the worst a user can draw); and the
// locating marks of a whole page. The editor runs both on a worker behind its
// wait overlay, so this is how long the user waits, not how long the GUI
// thread stalls. Thread CPU time, median and largest of the repetitions, on
// generated blank cards at 200 and 300 dpi. Goal: 100 ms for one frame.
//
// Usage: bench_template_framing [repetitions]   (default 9).

#include "RegionCreation.h"
#include "SchemaModel.h"
#include "ToolArguments.h"
#include "Trevance.h"

#include "ThreadCpuTime.h"
#include "cards/AssistantCards.h"
#include "cards/FramingCard.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using M = SchemaModel;
using namespace tallmark::test;

std::shared_ptr<AssitImg> pageImage(const cv::Mat &page)
{
    AssitImg *img = nullptr;
    if (!decode(assist::encodePngBytes(page), &img))
        return nullptr;
    return std::shared_ptr<AssitImg>(img, freeImg);
}

QRectF around(const cv::Rect &r, double margin = 15)
{
    return QRectF(r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin);
}

void measure(const char *what, int reps, const std::function<void()> &run)
{
    const std::vector<double> ms = sortedThreadCpuMs(reps, run);
    std::printf("  %-44s median %7.2f ms   max %7.2f ms\n", what, ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char **argv)
{
    int reps = 9;
    static const char usage[] = "usage: bench_template_framing [repetitions]   (default 9)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"repetitions", 1, &reps}}, "bench_template_framing", usage);
    if (answered >= 0)
        return answered;
    QCoreApplication app(argc, argv);
    for (float dpi : {200.0f, 300.0f}) {
        const FramingCard card = makeFramingCard(dpi);
        const auto image = pageImage(card.page);
        if (!image)
            return 1;
        std::printf("blank card at %.0f dpi (%d x %d)\n", double(dpi), card.page.cols, card.page.rows);
        const QRectF page(0, 0, card.page.cols, card.page.rows);
        const struct
        {
            const char *name;
            int type;
            QRectF frame;
        } frames[] = {
            {"locating mark", M::LocatePoint, around(card.locatingMarks[0])},
            {"absence box", M::Quekao, around(card.absent.extent)},
            {"exam number, 10 columns", M::Tiantu, around(card.examNumber.extent)},
            {"objective block 4 x 4", M::Keguanti, around(card.objective.extent)},
            {"optional row", M::Xuanzuoti, around(card.optional.extent)},
            {"verification text", M::Yanzhengqu, around(card.textLine, 25)},
            {"whole page, locating marks", M::LocatePoint, page},
            {"whole page, exam number", M::Tiantu, page},
            {"whole page, objective", M::Keguanti, page},
            {"whole page, optional row", M::Xuanzuoti, page},
            {"whole page, verification", M::Yanzhengqu, page},
        };
        for (const auto &f : frames)
            measure(f.name, reps, [&] { planFramedRegions(image.get(), f.type, f.frame, {}); });
        measure("automatic marks of the page (worker)", reps, [&] { planAutomaticLocatingMarks(image.get(), {}); });
    }
    return 0;
}
