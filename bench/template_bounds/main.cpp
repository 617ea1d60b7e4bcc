// Templates held to what a card can be.
//
// 1. The question index of n subjective areas, each naming the same n
//    questions (a text of n x n question numbers): time per index, which
//    follows the length of the text.
// 2. Region reading of one A4 page at 200 dpi with k objective elements of
//    four options each (the ten readers of the result reader): time per page
//    against k.
// 3. Refusals: converting the largest refused template (a page of
//    1,654,000 x 2,339,000, refused before any image is fetched), a parse call
//    of the engine on it, and judging a 30000 x 30000 JPEG header as a page
//    image: time and the growth of the peak resident set.
//
// Usage: bench_template_bounds [repetitions]   (default 3). Times are medians
// of the thread's CPU time.

#include "ImageBombs.h"
#include "ParseEngine.h"
#include "ProcessStats.h"
#include "ThreadCpuTime.h"
#include "page_matcher/DefaultResultReader.h"
#include "page_matcher/matching/TemplateMatchInfo.h"
#include "template/ImageDownloader.h"
#include "template/SchemaLoader.h"
#include "ToolArguments.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using tallmark::test::medianThreadCpuMs;
using tallmark::test::peakGrowthKb;
namespace ms = marlet::schema;

void questionIndex(int reps)
{
    std::printf("question index: n areas naming the same n questions\n");
    std::printf("%8s %14s %12s\n", "n", "numbers", "ms");
    for (int n : {125, 250, 500, 1000}) {
        QJsonArray questions;
        QJsonArray all;
        for (int m = 1; m <= n; ++m) {
            questions.append(QJsonObject{{"mcsn", m}, {"virtualMcsn", m}, {"sn", m}, {"objective", 1}});
            all.append(m);
        }
        QJsonArray surfaces;
        for (int a = 1; a <= n; ++a)
            surfaces.append(QJsonObject{
                {"surfaceNum", a},
                {"elements", QJsonArray{QJsonObject{{"type", 8}, {"objectId", a}, {"question_mcsns", all}}}}});
        const QJsonObject root{{"schema_type", "thirdcardschema"},
                               {"questions", QJsonArray{QJsonObject{{"questions", questions}}}},
                               {"surfaces", surfaces}};
        const double t = medianThreadCpuMs(reps, [&] {
            pm::ThirdCardSchema s;
            pm::DefaultSchemaLoader::parseThirdCardQuestions(root, s.questions, s.virtualQuestions, s.surfaces,
                                                             s.objectiveItems, s.subjectiveAreas, s.optionalAreas,
                                                             s.answerGroups);
        });
        std::printf("%8d %14lld %12.1f\n", n, static_cast<long long>(n) * n, t);
    }
}

// An A4 page at 200 dpi with k objective elements, each of five questions
// (groups) of four options, laid out in rows of ten elements; the scan is
// the template itself.
void objectiveReading(int reps)
{
    std::printf("\nregion reading: k objective elements of 5 x 4 options on an A4 page at 200 dpi\n");
    std::printf("%8s %10s %12s\n", "k", "options", "ms/page");
    const int width = 1654, height = 2339;
    for (int k : {50, 100, 250, 500, 1000}) {
        cv::Mat scan(height, width, CV_8UC1, cv::Scalar(255));
        ms::SchemaPage page;
        page.index = 0;
        page.width = width;
        page.height = height;
        page.dpi = 200.0f;
        page.surface_num = 1;
        int id = 1;
        const int perRow = 10;
        const int rows = (k + perRow - 1) / perRow;
        // Elements 150 x 110; rows closer than that overlap, as a broken
        // template may.
        const float pitchY = std::min(120.0f, float(height - 250) / float(rows));
        for (int i = 0; i < k; ++i) {
            const float x = 60.0f + float(i % perRow) * 155.0f;
            const float y = 100.0f + float(i / perRow) * pitchY;
            auto e = std::make_shared<ms::SchemaObjective>();
            e->id = id++;
            e->type = ms::kTypeObjective;
            e->x = x;
            e->y = y;
            e->width = 130;
            e->height = 110;
            for (int q = 0; q < 5; ++q) {
                ms::SchemaOptionGroup g;
                g.id = id++;
                g.type = ms::kTypeOptionGroup;
                g.x = x;
                g.y = y + float(q) * 22.0f;
                g.width = 130;
                g.height = 14;
                for (int o = 0; o < 4; ++o) {
                    ms::SchemaOption opt;
                    opt.id = id++;
                    opt.type = ms::kTypeOption;
                    opt.x = x + float(o) * 34.0f;
                    opt.y = g.y;
                    opt.width = 24;
                    opt.height = 14;
                    opt.option_name = std::string(1, char('A' + o));
                    g.options.push_back(opt);
                    cv::rectangle(scan, cv::Rect(int(opt.x), int(opt.y), 24, 14), cv::Scalar(0), 1);
                }
                e->groups.push_back(g);
            }
            page.elements.push_back(e);
        }
        marlet::analysis::PageMatchResult match;
        match.matched = true;
        match.page = &page;
        match.direction = 1;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                match.templateToImage[r][c] = r == c ? 1.0 : 0.0;
        const double t = medianThreadCpuMs(reps, [&] {
            marlet::ParserContext context;
            marlet::DefaultResultReader reader;
            marlet::result::PageResult result;
            reader.read(scan, &context, &match, result);
        });
        std::printf("%8d %10d %12.1f\n", k, k * 20, t);
    }
}

void refusals()
{
    std::printf("\nrefusals (time, growth of the peak resident set)\n");
    const QJsonObject surface{{"surfaceNum", 1}, {"width", 1654000}, {"height", 2339000},
                              {"rotated_img_objname", "p.png"}, {"elements", QJsonArray{}}};
    const QString json = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"schema_type", "thirdcardschema"}, {"surfaces", QJsonArray{surface}}}).toJson());
    QString why;
    double t0 = tallmark::test::threadCpuMs();
    long kb = peakGrowthKb([&] {
        pm::DefaultSchemaLoader::ParseThirdCardSchema(json, QSharedPointer<pm::ThirdCardSchema>::create(), &why);
    }).value_or(-1);
    std::printf("  template of a 1,654,000 x 2,339,000 page: %.2f ms, %ld KiB (%s)\n",
                tallmark::test::threadCpuMs() - t0, kb, qUtf8Printable(why));

    ms::SchemaPage page;
    page.width = 1654000;
    page.height = 2339000;
    page.dpi = 200.0f;
    page.surface_num = 1;
    marlet::ParseEngine engine;
    engine.setSchema(std::make_shared<const std::vector<ms::SchemaPage>>(std::vector<ms::SchemaPage>{page}));
    auto param = std::make_shared<marlet::ParseParam>();
    param->image = cv::Mat(2339, 1654, CV_8UC1, cv::Scalar(255));
    t0 = tallmark::test::threadCpuMs();
    kb = peakGrowthKb([&] {
        std::shared_ptr<const marlet::result::PageResult> out;
        engine.parse(param, &out);
    }).value_or(-1);
    std::printf("  engine call on that page: %.2f ms, %ld KiB\n", tallmark::test::threadCpuMs() - t0, kb);

    const QByteArray bomb = tallmark::test::jpegDeclaring(30000, 30000);
    t0 = tallmark::test::threadCpuMs();
    kb = peakGrowthKb([&] { why = pm::ImageDownloader::imageProblem(bomb); }).value_or(-1);
    std::printf("  %d-byte JPEG declaring 30000 x 30000 as a page image: %.2f ms, %ld KiB (%s)\n", int(bomb.size()),
                tallmark::test::threadCpuMs() - t0, kb, qUtf8Printable(why));
    page.width = 1654;
    page.height = 2339;
    page.page_image = std::make_shared<ms::SchemaLocateImage>();
    page.page_image->image_data.assign(bomb.constBegin(), bomb.constEnd());
    t0 = tallmark::test::threadCpuMs();
    kb = peakGrowthKb([&] { marlet::decodeTemplatePageImage(page); }).value_or(-1);
    std::printf("  the engine's decode of it: %.2f ms, %ld KiB\n", tallmark::test::threadCpuMs() - t0, kb);
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 3;
    static const char usage[] = "usage: bench_template_bounds [repetitions]   (default 3)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"repetitions", 1, &reps}}, "bench_template_bounds", usage);
    if (answered >= 0)
        return answered;
    QCoreApplication app(argc, argv);
    cv::setNumThreads(1);
    questionIndex(reps);
    objectiveReading(reps);
    refusals();
    return 0;
}
