#include "MatchingFixtures.h"

#include "page_matcher/matching/VerifyAreaInfo.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace marlet::test {
namespace {

// The four lists of every area of a record, as text.
std::string listsOf(const analysis::TemplateSurfaceVerifyAreaMatchInfo& record)
{
    std::ostringstream out;
    auto put = [&out](const std::vector<int>& v) {
        for (int x : v)
            out << x << ",";
        out << ";";
    };
    for (const auto& a : record.areas) {
        out << a->id << ":";
        put(a->passedSurfaces);
        put(a->passedPageIndexes);
        put(a->failedSurfaces);
        put(a->failedPageIndexes);
        out << "\n";
    }
    return out.str();
}

std::unique_ptr<MatchingEngine> threePageEngine(const std::vector<tallmark::test::TemplatePage>& pages)
{
    auto engine = makeMatchingEngine(pages);
    installPageMatchingProviders(*engine->context);
    return engine;
}

// A page's lists are made when its record is first asked for: asked for one
// by one, in another order, or from several threads at once, each page gets
// the lists that building all pages together gives.
TEST(CrossVerification, ListsMadePageByPageEqualTheWholeBuild)
{
    const auto pages = tallmark::test::makeTemplatePages(3);
    std::vector<std::string> whole;
    {
        const auto engine = threePageEngine(pages);
        for (const auto& record : *engine->context->verifyAreaProvider->getMatchInfos())
            whole.push_back(listsOf(*record));
    }
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_NE(whole[1].find(",;"), std::string::npos) << "page 2 learnt nothing from the others";

    {
        const auto engine = threePageEngine(pages);
        auto& provider = *engine->context->verifyAreaProvider;
        const auto records = provider.getRecords();
        ASSERT_EQ(records->size(), 3u);
        for (int s : {3, 1, 2})
            EXPECT_EQ(listsOf(*provider.getMatchInfo(s)), whole[static_cast<std::size_t>(s - 1)]) << "surface " << s;
        EXPECT_EQ(provider.getMatchInfos(), records);
    }
    {
        const auto engine = threePageEngine(pages);
        auto& provider = *engine->context->verifyAreaProvider;
        std::vector<std::string> seen(6);
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] { seen[t] = listsOf(*provider.getMatchInfo(t % 3 + 1)); });
        for (auto& thread : threads)
            thread.join();
        for (int t = 0; t < 6; ++t)
            EXPECT_EQ(seen[t], whole[static_cast<std::size_t>(t % 3)]) << "thread " << t;
    }
}

} // namespace
} // namespace marlet::test
