#pragma once

// The own-card mode: cards of the platform's own layout are scanned before
// their exam is known. The paper ID is read from the first page that has a
// readable code, the server names the exam of that paper, the batch is bound
// to that exam and only then do the held pages go on to recognition, in the
// order they arrived.

#include "PellmorExport.h"
#include "batch/BatchEngine.h"
#include "batch/IFeeder.h"
#include "engine/ExamEngine.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QThread>

#include <functional>

namespace pm {

class ZWOwnFeederWrapper;

// Holds the images of an inner feeder back until the exam is known.
class PELLMOR_EXPORT ZWOwnFeederWrapper : public IFeeder
{
    Q_OBJECT
public:
    // Reads the paper ID of one page image; true when one was read.
    using PaperIdReader = std::function<bool(const QString &imagePath, QString &paperId)>;

    explicit ZWOwnFeederWrapper(QSharedPointer<IFeeder> inner);
    ~ZWOwnFeederWrapper() override;

    bool isRunning() override { return m_running; }

    int examFound() const { return m_examFound; }
    int state() const { return m_state; }

    // The reader of every wrapper made afterwards (tests); empty: the own-card
    // engine's code reader.
    static void setPaperIdReader(PaperIdReader reader);

    // Asks the server for the exam of a paper. False with errcode empty when
    // the answer was not usable, with the server's errcode when refused.
    static bool requestSubjectByPaperId(const QString &paperId, QJsonObject &exam, QString &errcode,
                                        QString &errmsg);

signals:
    void examFind(QJsonObject exam);
    void examNotExist(QString exam);
    void examNoPermission(QString exam);
    void requestDispath();

public slots:
    void start() override;
    void stop() override;
    void setWorkDir(QString workDir) override;
    int type() override { return 3; }
    void OnImageReady(int sheetNo, QString image_path);
    void OnStop();

private slots:
    void dispatchHeldImages();

private:
    bool readPaperIdFromImage(const QString &path, QString &paperId);
    void stopWrapper();

    QSharedPointer<IFeeder> m_inner;
    QList<QPair<int, QString>> m_heldImages;
    bool m_passThrough = false;
    bool m_running = false;
    bool m_paperIdRead = false;
    bool m_requestFailed = false;
    bool m_innerStopped = false;
    bool m_wrapperStopped = false;
    int m_examFound = 0;
    int m_state = 0;
    PaperIdReader m_reader;
};

// A batch engine whose feeder is wrapped so that its pages wait for the exam.
class PELLMOR_EXPORT ZWOwnBatchEngine : public BatchEngine
{
    Q_OBJECT
public:
    explicit ZWOwnBatchEngine(QObject *parent = nullptr);
    ~ZWOwnBatchEngine() override;

    // Wraps the feeder and gives the wrapper to the batch.
    void setFeeder(QSharedPointer<IFeeder> feeder);
    QSharedPointer<ZWOwnFeederWrapper> wrapper() const { return m_wrapper; }
    // Its exam cannot be taken: reported (code 2) and the batch stops.
    void refuseExam(const QString &message);

signals:
    void onExamFind(QJsonObject exam);
    // Every error of the own-card mode (also reported through the batch's
    // errord where the batch engine has it).
    void ownCardError(int code, QString msg);

private:
    void reportError(int code, const QString &msg);

    QSharedPointer<ZWOwnFeederWrapper> m_wrapper;
    QThread m_wrapperThread;
};

// An exam engine that starts without an exam in the workspace's "temp"
// folder and becomes the engine of the exam its first own-card batch finds.
class PELLMOR_EXPORT ZWOwnExamEngine : public ExamEngine
{
    Q_OBJECT
public:
    explicit ZWOwnExamEngine(QObject *parent = nullptr);
    ~ZWOwnExamEngine() override;

    void setAttachedExamEngine(QSharedPointer<ExamEngine> exam) { m_attachedExamEngine = std::move(exam); }
    // The exam found for the batch cannot be taken (message says why): the
    // batch reports it (code 2) and stops.
    void refuseExam(const QString &message);
    QSharedPointer<ExamEngine> attachedExamEngine() const { return m_attachedExamEngine; }

signals:
    void reqAttach(QJsonObject exam);

public slots:
    QSharedPointer<BatchEngine> create_batch() override;
    QSharedPointer<BatchEngine> batch_engine(int batch_no) override;
    // Before the exam is known these give empty pointers.
    QSharedPointer<QStandardItemModel> examBatchModel() override;
    QSharedPointer<QAbstractItemModel> examPaperModel() override;
    QSharedPointer<QStandardItemModel> exameSurfaceModel() override;

private slots:
    void attachBatchToExam();

private:
    QSharedPointer<ExamEngine> foundExam();

    QWeakPointer<BatchEngine> m_ownBatch;
    QSharedPointer<ExamEngine> m_attachedExamEngine;
};

} // namespace pm
