#pragma once

#include <QSharedPointer>
#include <QString>

class QAbstractItemModel;

namespace pm {
class Engine;
class ExamEngine;
class UploadManager;
} // namespace pm

// What the upload and scan status pages take from the scanning logic's
// process-wide services: the workspace's exam tree, its upload manager, the
// exam engines and the exam's stored base information. The shell registers
// the open workspace engine here; each function answers through it and gives
// an empty answer while no workspace is open.
namespace scanengine {

void setWorkspaceEngine(const QSharedPointer<pm::Engine> &engine);
QSharedPointer<pm::Engine> workspaceEngine();

// The scanned exams as a tree, newest first: per exam 0 exam id, 1 exam name;
// under it one row per scan exam with 0 exam id, 1 exam name, 2 scan-exam id,
// 3 subject id, 4 subject name, 5 subject code, 6 exam folder, 7 status,
// 8 commit count, 9 last use, 10 creation time. Null without a workspace.
QSharedPointer<QAbstractItemModel> examModel();
QSharedPointer<pm::UploadManager> uploadManager();
QSharedPointer<pm::ExamEngine> examEngine(const QString &scanExamId);
// Stamps the scan exam as the most recently used one.
void setLastExamEngine(const QString &scanExamId);

// The exam engine's scan-exam id ("<exam id>_<subject id>"; empty without one).
QString scanExamId(const QSharedPointer<pm::ExamEngine> &exam);

// The exam subject's stored base information ("studentIDType",
// "examRoomArrangement"; 0 when none is stored).
int studentIdType(const QSharedPointer<pm::ExamEngine> &exam);
int examRoomArrangement(const QSharedPointer<pm::ExamEngine> &exam);

} // namespace scanengine
