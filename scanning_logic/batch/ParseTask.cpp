#include "batch/ParseTask.h"

#include "batch/ImageIntake.h"
#include "batch/SurfaceSequenceTracker.h"
#include "os/ImageFiles.h"
#include "result/Parsers.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <exception>

namespace pm {

ParseTask::ParseTask(QSharedPointer<SurfaceSequenceTracker> tracker, QSharedPointer<IParser> parser,
                     const QSharedPointer<SurfaceData> &surface)
    : m_parser(std::move(parser))
    , m_surface(surface)
    , m_tracker(std::move(tracker))
{
    setAutoDelete(true);
}

ParseTask::~ParseTask() = default;

void ParseTask::run()
{
    try {
        parse();
    } catch (const std::exception &e) {
        qCritical() << "ParseTask: recognition of" << (m_surface ? m_surface->localPath : QString())
                    << "failed:" << e.what();
    } catch (...) {
        qCritical() << "ParseTask: recognition of" << (m_surface ? m_surface->localPath : QString())
                    << "failed";
    }
    if (m_surface)
        m_surface->state = SurfaceData::Parsed;
    emit oneParseCompleted();
}

void ParseTask::parse()
{
    QThread::currentThread()->setPriority(QThread::LowPriority);
    if (!m_surface)
        return;
    const QSharedPointer<AutoParseRequest> request = m_surface->request.dynamicCast<AutoParseRequest>();
    if (!request) {
        qWarning() << "ParseTask: surface without an automatic request:" << m_surface->localPath;
        return;
    }
    if (m_tracker)
        m_tracker->predict(request->surfaceId, request->surfaceHint, request->directionHint);

    QElapsedTimer timer;
    timer.start();
    // The page's size from its header bounds what it may cost: a page
    // beyond the limits is not decoded (it is stored as not recognised),
    // and the pages worked on at once hold no more pixels than the largest
    // allowed page.
    // (A file whose header cannot be read is left to the parser, whose
    // decoder refuses it without decoding.)
    QFile image(request->imagePath);
    const platform::ImageHeader header =
        image.open(QIODevice::ReadOnly) ? platform::readImageHeader(image) : platform::ImageHeader();
    const QString refused = platform::limitRefusal(header, image.size(), platform::imageLimits());
    image.close();
    if (!refused.isEmpty()) {
        qWarning().noquote() << QStringLiteral("ParseTask: %1 is not recognised: %2").arg(m_surface->localPath, refused);
        m_surface->unreadable = refused;
    } else if (m_parser) {
        const platform::DecodeBudget::Ticket ticket = platform::DecodeBudget::acquire(header.largestPagePixels());
        m_parser->parse(request, &m_surface->outcome);
        // A page not recognised may be one whose image cannot be decoded at
        // all: that is told (the batch names its source file).
        const QSharedPointer<ParseOutcome> parsed = m_surface->outcome;
        if (!parsed || (parsed->matchedSurface <= 0 && parsed->blank == 0))
            m_surface->unreadable = decodeFailure(request->imagePath);
    } else {
        qWarning() << "ParseTask: no parser for" << m_surface->localPath << "(no template)";
    }
    m_surface->state = SurfaceData::Parsed;

    const QSharedPointer<ParseOutcome> outcome = m_surface->outcome;
    int surfaceNum = 0, direction = 0;
    if (outcome && outcome->matchedSurface > 0) {
        surfaceNum = outcome->matchedSurface;
        direction = outcome->orientation;
    } else if (outcome && outcome->blank != 0) {
        surfaceNum = -1;
    }
    if (m_tracker)
        m_tracker->setResult(request->surfaceId, surfaceNum, direction);
    qDebug().noquote() << QStringLiteral("识别耗时(%2页)：%1 ms")
                              .arg(timer.elapsed())
                              .arg(outcome ? outcome->matchedSurface : 0);
}

} // namespace pm
