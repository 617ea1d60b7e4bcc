#pragma once

// Judging the matrix detectors on generated pages: each truth element is
// framed with a seeded margin and the result is taken as the template editor
// takes it (its shape rule per region kind). A hit has the right rows and
// columns and every box within the tolerance; blank frames and lone rules
// must find nothing. Shared by the quality test and the benchmark.

#include "Trevance.h"
#include "cards/AssistantCards.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace trevance::test {

struct QualityCounts
{
    int truths = 0;     // elements that should be found
    int hits = 0;
    int detections = 0; // results the editor would take, on any frame
    std::vector<std::string> misses;

    double recall() const { return truths ? static_cast<double>(hits) / truths : 1.0; }
    double precision() const { return detections ? static_cast<double>(hits) / detections : 1.0; }
};

struct QualityReport
{
    QualityCounts matrices;   // objective blocks, exam-number grids, absence boxes
    QualityCounts optionRows; // optional-question rows
};

inline const char* kindName(tallmark::test::assist::GridKind k)
{
    using K = tallmark::test::assist::GridKind;
    switch (k) {
    case K::Objective: return "objective";
    case K::ExamNumber: return "exam number";
    case K::Absent: return "absence";
    case K::Optional: return "optional";
    case K::Blank: return "blank";
    case K::LoneRule: return "rule";
    }
    return "?";
}

// The editor's shape rule for the region kind framed.
inline bool editorTakes(tallmark::test::assist::GridKind k, const IDF::MATRIX& m)
{
    using K = tallmark::test::assist::GridKind;
    switch (k) {
    case K::Absent: return m.rows == 1 && m.cols == 1;
    case K::ExamNumber: return m.rows == 10 && m.cols >= 2 && m.cols <= 13;
    case K::Objective: return !(m.rows <= 1 && m.cols < 2);
    case K::Optional: return m.rows == 1 && m.cols > 1;
    default: return false;
    }
}

// Why a result is not a hit; empty for a hit. sizesOnly compares rows,
// columns and the box size, not positions.
inline std::string mismatch(const IDF::MATRIX& m, const tallmark::test::assist::GridTruth& t, float tolerance,
                            bool sizesOnly)
{
    std::ostringstream why;
    if (m.rows != t.rows || m.cols != t.cols) {
        why << "found " << m.rows << "x" << m.cols;
        return why.str();
    }
    for (int r = 0; r < m.rows; ++r) {
        for (int c = 0; c < m.cols; ++c) {
            const cv::Rect& b = t.boxes[static_cast<size_t>(r * t.cols + c)];
            const float x = static_cast<float>(m.x) + static_cast<float>(c) * (m.option_width + m.col_gap);
            const float y = static_cast<float>(m.y) + static_cast<float>(r) * (m.option_height + m.row_gap);
            float d[4] = {m.option_width - b.width, m.option_height - b.height, x - b.x, y - b.y};
            for (int k = 0; k < (sizesOnly ? 2 : 4); ++k) {
                if (std::abs(d[k]) > tolerance) {
                    why << "box " << r << "," << c << (k == 0 ? " width" : k == 1 ? " height" : k == 2 ? " x" : " y")
                        << " off by " << d[k];
                    return why.str();
                }
            }
        }
    }
    return {};
}

// Runs the element's detector on `frame` of `img` and counts the result.
inline void judge(AssitImg* img, const tallmark::test::assist::GridTruth& t, const cv::Rect& frame, float tolerance,
                  bool sizesOnly, const std::string& where, QualityReport& report)
{
    using K = tallmark::test::assist::GridKind;
    std::ostringstream label;
    label << where << " " << kindName(t.kind) << " " << t.rows << "x" << t.cols << " at " << t.extent.x << ","
          << t.extent.y;
    if (t.kind == K::Blank || t.kind == K::LoneRule) {
        // Nothing may come back from either detector.
        IDF::MATRIX m;
        if (detectMatrix(img, frame.x, frame.y, frame.width, frame.height, m)) {
            ++report.matrices.detections;
            report.matrices.misses.push_back(label.str() + ": found a matrix");
        }
        if (detectXuanzuotiMatrix(img, frame.x, frame.y, frame.width, frame.height, m) && editorTakes(K::Optional, m)) {
            ++report.optionRows.detections;
            report.optionRows.misses.push_back(label.str() + ": found an optional row");
        }
        return;
    }
    QualityCounts& counts = t.kind == K::Optional ? report.optionRows : report.matrices;
    ++counts.truths;
    IDF::MATRIX m;
    const bool ok = t.kind == K::Optional
                        ? detectXuanzuotiMatrix(img, frame.x, frame.y, frame.width, frame.height, m)
                        : detectMatrix(img, frame.x, frame.y, frame.width, frame.height, m);
    if (!ok) {
        counts.misses.push_back(label.str() + ": refused");
        return;
    }
    if (!editorTakes(t.kind, m)) {
        std::ostringstream why;
        why << label.str() << ": shape " << m.rows << "x" << m.cols << " not taken";
        counts.misses.push_back(why.str());
        return;
    }
    ++counts.detections;
    const std::string why = mismatch(m, t, tolerance, sizesOnly);
    if (why.empty())
        ++counts.hits;
    else
        counts.misses.push_back(label.str() + ": " + why);
}

// The truth moved by a 2x3 affine map (no rotation beyond a degree or two:
// boxes stay axis-aligned rectangles, corners rounded).
inline tallmark::test::assist::GridTruth mapped(const tallmark::test::assist::GridTruth& t, const cv::Matx23d& a)
{
    auto map = [&a](double x, double y) {
        return cv::Point2d(a(0, 0) * x + a(0, 1) * y + a(0, 2), a(1, 0) * x + a(1, 1) * y + a(1, 2));
    };
    auto mapRect = [&](const cv::Rect& r) {
        const cv::Point2d p = map(r.x, r.y);
        const cv::Point2d q = map(r.x + r.width, r.y + r.height);
        const cv::Point tl(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
        const cv::Point br(static_cast<int>(std::lround(q.x)), static_cast<int>(std::lround(q.y)));
        return cv::Rect(tl, br);
    };
    tallmark::test::assist::GridTruth out = t;
    for (cv::Rect& b : out.boxes)
        b = mapRect(b);
    out.extent = mapRect(t.extent);
    return out;
}

} // namespace trevance::test
