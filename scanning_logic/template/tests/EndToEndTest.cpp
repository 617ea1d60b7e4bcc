// End to end: the demo exam's templates, made by the card generators and
// served by the stand-in server, are fetched as the exam worker fetches
// them, stored, loaded and handed to the recognition engines, which read
// generated scans of those cards to their truth.

#include "TemplateTestSupport.h"

#include "DemoData.h"

#include "Corriden.h"
#include "MarkingCardAnalyzeEngine.h"
#include "MyNetWorkMgr.h"
#include "OtherLayoutReading.h"
#include "ParseEngine.h"
#include "QLNJsonHelper.h"
#include "SchemaLoader.h"
#include "cards/SyntheticCard.h"
#include "owncard/OwnCardSheets.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

using templatetest::TemplateEnv;
using namespace tallmark::test;

namespace {

// What the exam worker does with the exam-subject information: read the
// reply and store the template for the loader.
QSharedPointer<const pm::SchemaBase> fetchAndLoad(TemplateEnv& env, const QString& examSubjectId,
                                                  pm::DefaultSchemaLoader& loader)
{
    const QString query = Corriden::MD5SignedParamString(QStringLiteral("examSubjectID=%1&norvelID=teacher01&platform=PC&version=1.0.0").arg(examSubjectId));
    QString reply;
    MyNetWorkMgr::GetInstance()->GetData(env.server().baseUrl() + QStringLiteral("/korvane-api/korvane/examSubjectInfo?") + query,
                                         reply, -1);
    pm::ExamSubjectInfo info;
    // A reply that cannot be read as exam-subject information ends here with null, before anything
    // is stored or the loader is asked to load.
    if (!QLNJsonHelper().JsonToExamSubjectInfo(reply, info))
        return nullptr;
    // The template has to be stored before reload(), which is meant to load what was just fetched.
    env.setBaseInfo(info.markCardInfo, info.schema_version, QString::number(info.studentIDType));
    loader.setExamDao(env.dao());
    return loader.reload();
}

} // namespace

// The generator's page description serves twice: the scan is drawn from it and the results are
// compared with it. The engine sees only the template that was fetched and converted, so agreement
// shows that positions, ids and question links survived the conversion.
TEST(TemplateEndToEnd, OtherLayoutTemplateIsReadToItsTruth)
{
    TemplateEnv env;
    ASSERT_TRUE(env.ok());
    env.routes().setData(standin::demo::makeDemoData(env.dataDir()));
    pm::DefaultSchemaLoader loader;
    const auto loaded = fetchAndLoad(env, standin::demo::kThirdCardSubjectId, loader);
    ASSERT_TRUE(loaded);
    // The static cast below does not check the type, so kind has to be confirmed first.
    ASSERT_EQ(loaded->kind, 1);
    ASSERT_EQ(loaded->pageCount, 1);
    EXPECT_EQ(env.routes().asked("examSubjectInfo").size(), 1);
    const auto third = loaded.staticCast<const pm::ThirdCardSchema>();

    const EditorTemplatePage page = standin::demo::thirdCardPage();
    // Gives the object ids and question numbers parallel to the card's marks: [0][m] is mark m of
    // the first page.
    const EditorTemplate editor = makeEditorTemplate({page});
    marlet::ParseEngine engine;
    engine.setSchema(pm::enginePages(third));

    const cv::Mat image = renderOtherLayoutCard(page.card);
    ScanDistortion d;
    // A slight turn, scaling, shift, noise and JPEG loss keep the scan from lining up exactly with
    // the template, so the engine has to locate the page instead of reading at fixed pixels.
    d.angleDeg = 0.4;
    d.scale = 1.01;
    d.shift = {10, -6};
    d.noiseSigma = 3;
    d.jpegQuality = 85;
    const ScannedPage scan = scanCard(image, d);
    const auto result = parsePage(engine, scan.image);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->match_surface_num, 1);

    int objectives = 0;
    for (size_t m = 0; m < page.card.marks.size(); ++m) {
        const MarkElement& mark = page.card.marks[m];
        // Results are keyed by engine id, so each mark goes from its objectId through the map. A 0
        // would mean the object was not converted.
        const int elementId = third->elementIdByObjectId.value(editor.markObjectIds[0][m]);
        ASSERT_NE(elementId, 0) << mark.name;
        if (mark.kind == MarkElementKind::Objective) {
            const auto* r = regionResult<marlet::result::ObjectiveResult>(*result, elementId);
            ASSERT_NE(r, nullptr) << mark.name;
            ASSERT_EQ(r->group_results.size(), mark.groups.size());
            for (size_t q = 0; q < mark.groups.size(); ++q) {
                // The loop counts questions from 0 but index keys count from 1. For objectId 7 the
                // first question has the key 100000007, which is why 1 is added below.
                EXPECT_EQ(r->group_results[q].selected_options, mark.groups[q].expectedAnswer()) << mark.name << q;
                // The question index knows the question of each group.
                const auto item = third->objectiveItems.value(
                    pm::objectiveItemKey(editor.markObjectIds[0][m], int(q) + 1));
                ASSERT_TRUE(item);
                EXPECT_EQ(item->question->mcsn, editor.markMcsns[0][m][q]);
            }
            ++objectives;
        } else if (mark.kind == MarkElementKind::Absent) {
            // Its seal-free id is its own.
            const auto* r = regionResult<marlet::result::AbsenResult>(*result, elementId);
            ASSERT_NE(r, nullptr);
            // Only a Clean mark is expected to be read as selected; any other kind of mark must
            // come back unselected.
            EXPECT_EQ(r->is_selected, mark.groups[0].boxes[0].mark == Mark::Clean);
        } else if (mark.kind == MarkElementKind::Optional) {
            const auto* r = regionResult<marlet::result::SchemaOptionalResult>(*result, elementId);
            ASSERT_NE(r, nullptr);
            // The converted element holds its options in one flat list, so the results are
            // compared with the boxes of the mark's first group by position. The size is asserted
            // first because the loop indexes both.
            ASSERT_EQ(r->options_result.size(), mark.groups[0].boxes.size());
            for (size_t b = 0; b < mark.groups[0].boxes.size(); ++b)
                EXPECT_EQ(r->options_result[b].is_selected, mark.groups[0].boxes[b].mark == Mark::Clean) << mark.name << b;
        } else if (mark.kind == MarkElementKind::ExamNumber) {
            // The editor object maps to the seal area, which follows the exam
            // number, its options and its groups.
            const int omrId = elementId - 1 - int(mark.groups.size() * (mark.groups[0].boxes.size() + 1));
            // With eight groups of ten options, 8 * 11 = 88 ids lie between the exam number and
            // its seal. A seal with id 10100 therefore leads back to 10100 - 1 - 88 = 10011. The
            // result is looked up under that id because the number is read by the exam number
            // element, not by the seal.
            const auto* found = regionResult<marlet::result::OmrExamNumberResult>(*result, omrId);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->result, mark.expectedExamNumber());
        }
    }
    // Fixes the number of objective marks visited, so the checks in the loop cannot pass merely
    // because none was found.
    EXPECT_EQ(objectives, 3);
    bool barcode = false;
    // The barcode is searched for by result type, since its editor object maps to the seal area
    // and not to the barcode element. The flag makes the test fail when no such result exists.
    for (const auto& region : result->objResult)
        if (auto* b = dynamic_cast<const marlet::result::BarcodeExamNumberResult*>(region.get())) {
            EXPECT_EQ(b->result, "20240001");
            barcode = true;
        }
    EXPECT_TRUE(barcode);

    // A second load of the same template reads the page image from the cache.
    const int imageRequests = env.objectRequests(QString::fromStdString(page.imageObjectName));
    EXPECT_EQ(imageRequests, 1);
    ASSERT_TRUE(loader.reload());
    EXPECT_EQ(env.objectRequests(QString::fromStdString(page.imageObjectName)), imageRequests);
}

// The sheet is drawn from the demo truth but read with the card taken from the loaded template, so
// a template that lost or moved something on its way would give wrong answers here.
TEST(TemplateEndToEnd, OwnCardTemplateIsReadToItsTruth)
{
    using namespace tallmark::test::owncard;
    TemplateEnv env;
    ASSERT_TRUE(env.ok());
    env.routes().setData(standin::demo::makeDemoData(env.dataDir()));
    pm::DefaultSchemaLoader loader;
    const auto loaded = fetchAndLoad(env, standin::demo::kOwnCardSubjectId, loader);
    ASSERT_TRUE(loaded);
    // Guards the unchecked cast to NorvelSchema below.
    ASSERT_EQ(loaded->kind, 0);
    const CardTruth truth = standin::demo::ownCardTruth();
    const QLNFMarkCardStruct drawn = makeFilledCard(truth);
    EXPECT_EQ(loaded->pageCount, int(drawn.surfaces.size()));
    const QLNFMarkCardStruct& card = loaded.staticCast<const pm::NorvelSchema>()->card;

    const QLNSurfaceParseResult result = templatetest::readFilledSheet(drawn, truth, card);
    ASSERT_EQ(result.pages.size(), 1);
    const QLNOnePageResult& p = result.pages[0];
    EXPECT_EQ(p.norvelID.toStdString(), truth.expectedExamNumber);
    // More entries than objectives are accepted; the comparison covers the first ones, which must
    // follow the order of the truth. The lower bound keeps the loop inside the list.
    ASSERT_GE(p.recognitionResult.size(), int(truth.pages[0].objectives.size()));
    for (size_t q = 0; q < truth.pages[0].objectives.size(); ++q)
        EXPECT_EQ(p.recognitionResult[int(q)].recognitionItem.toStdString(), truth.pages[0].objectives[q].expected);
}

TEST(TemplateEndToEnd, ServerRefusalsAndBadRepliesLoadNothing)
{
    TemplateEnv env;
    ASSERT_TRUE(env.ok());
    env.routes().setData(standin::demo::makeDemoData(env.dataDir()));
    using A = standin::ExamRoutes::Answer;
    for (A answer : {A::Refused, A::StatusText, A::NotJson, A::ServerError}) {
        env.routes().script("examSubjectInfo", {answer, 0, 1});
        // A new loader for each answer means that no result can come from an earlier load.
        pm::DefaultSchemaLoader loader;
        EXPECT_FALSE(fetchAndLoad(env, standin::demo::kThirdCardSubjectId, loader)) << int(answer);
    }
    // An unknown exam subject is refused; the next normal request loads.
    pm::DefaultSchemaLoader loader;
    // The same loader is used for the refused and the following normal request, which shows that a
    // refusal does not stop a later load.
    EXPECT_FALSE(fetchAndLoad(env, QStringLiteral("999"), loader));
    const auto loaded = fetchAndLoad(env, standin::demo::kThirdCardSubjectId, loader);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->kind, 1);
    // Four scripted answers, one unknown subject and one normal request make six, so none of the
    // failures led to a repeated request.
    EXPECT_EQ(env.routes().asked("examSubjectInfo").size(), 6);
}
