/*
 * Reads a page image in grey, hands it to the shared engine and turns what comes back into an
 * outcome with the matched surface, orientation and blank flag. The three parse methods differ in
 * the parameters they build; they pass that step as a lambda to one runner, which loads the image
 * and catches what is thrown. The factory holds the engine and gives it to the parsers it creates,
 * so a template must be set before it can create one.
 */
#include "result/ThirdCardParser.h"

#include "ParseEngine.h"
#include "os/ImageFiles.h"
#include "result/SchemaAccess.h"

#include <opencv2/imgcodecs.hpp>

#include <QDebug>
#include <QFile>

#include <exception>

namespace pm {

namespace {

using PageResultPtr = std::shared_ptr<const marlet::result::PageResult>;

// A refused file gives an empty image and a warning, not an exception, so the engine call still
// takes place with that empty image.
cv::Mat readGrey(const QString &path)
{
    // The header first: a small file may declare a page far beyond any scan.
    const QString refused = platform::decodeRefusal(path);
    if (!refused.isEmpty()) {
        qWarning().noquote() << "page not decoded:" << path << refused;
        return cv::Mat();
    }
    // The engine works the orientation out itself: no EXIF turn.
    return cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
}

// Runs one engine call and stores the outcome; any exception gives the
// failure outcome.
template <class Request, class Call>
bool runParse(const QSharedPointer<Request> &request, QSharedPointer<ParseOutcome> *out, Call &&call)
{
    auto outcome = QSharedPointer<ThirdCardParseOutcome>::create();
    if (request)
        outcome->copyRequest(*request);
    // A missing request is thrown inside the try block, so it ends in the same failure outcome as
    // an engine error. The lambdas can therefore dereference the request without a check of their
    // own.
    try {
        if (!request)
            throw std::invalid_argument("no request");
        PageResultPtr page;
        call(readGrey(request->imagePath), &page);
        if (!page)
            page = std::make_shared<const marlet::result::PageResult>();
        // The surface and orientation count only after a successful parse: a failed page that
        // still names surface 2 is stored as 0, and the method returns false.
        outcome->matchedSurface = page->parse_success ? page->match_surface_num : 0;
        outcome->orientation = page->parse_success ? page->image_orientation : 0;
        outcome->blank = page->blank ? 1 : 0;
        outcome->pageResult = std::move(page);
    } catch (const std::exception &e) {
        qWarning().noquote() << "page parse failed:" << e.what();
        outcome->matchedSurface = outcome->orientation = outcome->blank = 0;
        outcome->pageResult = std::make_shared<const marlet::result::PageResult>();
    } catch (...) {
        qWarning() << "page parse failed with an unknown exception";
        outcome->matchedSurface = outcome->orientation = outcome->blank = 0;
        outcome->pageResult = std::make_shared<const marlet::result::PageResult>();
    }
    const bool matched = outcome->matchedSurface > 0;
    // A caller that passes no place for the outcome still gets the match as the return value.
    if (out)
        *out = outcome;
    return matched;
}

} // namespace

ThirdCardParser::ThirdCardParser(std::shared_ptr<marlet::ParseEngine> engine)
    : m_engine(std::move(engine))
{
}

bool ThirdCardParser::parse(QSharedPointer<AutoParseRequest> request, QSharedPointer<ParseOutcome> *out)
{
    return runParse(request, out, [&](const cv::Mat &image, PageResultPtr *page) {
        auto param = std::make_shared<marlet::ParseParam>();
        param->image = image;
        param->preferred_surface = request->surfaceHint;
        param->preferred_direction = request->directionHint;
        if (!m_engine)
            throw std::logic_error("parser without an engine");
        m_engine->parse(param, page);
    });
}

bool ThirdCardParser::parseWithMarkers(QSharedPointer<MarkerParseRequest> request, QSharedPointer<ParseOutcome> *out)
{
    return runParse(request, out, [&](const cv::Mat &image, PageResultPtr *page) {
        // Points are paired by index over the template points. With 4 template and 5 image points
        // the first four pairs are used and the fifth is ignored; with 3 image points the parse
        // fails here.
        if (request->imagePoints.size() < request->templatePoints.size())
            throw std::invalid_argument("fewer image points than template points");
        auto param = std::make_shared<marlet::ReParseParam>();
        param->image = image;
        param->surface_num = request->surfaceNum;
        for (int i = 0; i < request->templatePoints.size(); ++i) {
            param->template_x.push_back(request->templatePoints[i].x());
            param->template_y.push_back(request->templatePoints[i].y());
            param->image_x.push_back(request->imagePoints[i].x());
            param->image_y.push_back(request->imagePoints[i].y());
        }
        if (!m_engine)
            throw std::logic_error("parser without an engine");
        m_engine->reparse(param, page);
    });
}

bool ThirdCardParser::parseWithSurface(QSharedPointer<SurfaceParseRequest> request, QSharedPointer<ParseOutcome> *out)
{
    return runParse(request, out, [&](const cv::Mat &image, PageResultPtr *page) {
        auto param = std::make_shared<marlet::ReParseAutoParam>();
        param->image = image;
        param->surface_num = request->surfaceNum;
        if (!m_engine)
            throw std::logic_error("parser without an engine");
        m_engine->reparse(param, page);
    });
}

void ThirdCardParserFactory::setSchema(QSharedPointer<const SchemaBase> schema)
{
    // The pages are fetched in a statement of their own because the next line moves the template
    // away. A null template gives null pages, which drops the engine.
    auto pages = schema ? thirdCardPagesOf(*schema) : nullptr;
    setSchema(std::move(schema), std::move(pages));
}

void ThirdCardParserFactory::setSchema(QSharedPointer<const SchemaBase> schema,
                                       std::shared_ptr<const std::vector<marlet::schema::SchemaPage>> pages)
{
    m_schema = std::move(schema);
    if (!m_schema || !pages) {
        m_engine.reset();
        return;
    }
    // A fresh engine is made because existing parsers share the old one, and loading new pages
    // into that would change the template under them.
    m_engine = std::make_shared<marlet::ParseEngine>();
    m_engine->setSchema(pages);
}

QSharedPointer<IParser> ThirdCardParserFactory::create()
{
    if (!m_engine)
        return {};
    return QSharedPointer<ThirdCardParser>::create(m_engine);
}

} // namespace pm
