// Every benchmark program answers "--help" (and "-h") with its usage and exit
// code 0, and refuses what it cannot use before any of its work: a word that
// is no option of it, a number that is no whole number of at least its
// least (0, a negative, a word, a fraction), a word where it takes none, and
// a word more than it takes, each with exit code 2 and its usage on the
// error output; it never crashes on them and writes nothing where it was
// started. Each run is the real program, started as a child process.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace {

struct Benchmark
{
    const char *program;
    // Command lines of its own grammar, beside "--help" and an unknown
    // option: "-h" is answered with the usage, every other one refused.
    std::vector<QStringList> lines;
};

// Named by its program in GoogleTest's lines.
void PrintTo(const Benchmark &benchmark, std::ostream *out)
{
    *out << benchmark.program;
}

QStringList words(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *w : list)
        out << QString::fromUtf8(w);
    return out;
}

// Each program starts in half a second or more (it loads the program's
// libraries), so each grammar is given the lines that tell its own rules.
const std::vector<Benchmark> &benchmarks()
{
    static const std::vector<Benchmark> table = {
        {"bench_batch", {words({"1"}), words({"64", "4", "3", "x"}), words({"64", "4", "3", "1", "1"})}},
        {"bench_batch_actions", {words({"41"}), words({"630", "1"})}},
        {"bench_crash_restart", {words({"0"}), words({"3", "3"})}},
        {"bench_editor_surface_show", {words({"1"})}},
        {"bench_exam_db", {words({"0"}), words({"100", "five"})}},
        {"bench_exception_page_status_change", {words({"1"})}},
        {"bench_exception_surfaces", {words({"1"})}},
        {"bench_filter_models", {words({"1"})}},
        {"bench_grouped_paper_model", {words({"1"})}},
        {"bench_image_bombs", {words({"guarded"}), words({"unguarded", "1"})}},
        {"bench_korvane_log", {words({"2000", "0"}), words({"1", "1", "1"})}},
        {"bench_label_wizard", {words({"-h"}), words({"0"}), words({"-5"}), words({"many"}), words({"1.5"}),
                                words({"5000", "0"}), words({"1", "2", "3"})}},
        {"bench_labels", {words({"small"})}},
        {"bench_marlet_matching", {words({"0"}), words({"5", "steadily"}), words({"5", "first", "0"}),
                                   words({"5", "one", "1", "150", "3"}), words({"5", "one", "1", "0", "1"})}},
        {"bench_marlet_readers", {words({"0"})}},
        {"bench_owncard_reading", {words({"12", "0"}), words({"once"}), words({"once", "0"}), words({"once", "300", "1"})}},
        {"bench_paper_view", {words({"1"})}},
        {"quillon_location_bench", {words({"7", "A5"}), words({"7", "A4", "250"}), words({"7", "A4", "300", "1"})}},
        {"bench_results", {words({"2"}), words({"30", "1000,,5"})}},
        {"bench_road", {words({"39"})}},
        {"bench_scan_pages", {words({"200", "0"})}},
        {"bench_scan_result_rows", {words({"0"})}},
        {"bench_template_bounds", {words({"0"})}},
        {"bench_template_canvas", {words({"2"})}},
        {"bench_template_editor_stalls", {words({"--rounds=0"}), words({"--rounds"}), words({"3"})}},
        {"bench_template_editor_waits", {words({"--rounds=0"}), words({"--rounds"}), words({"3"})}},
        {"bench_template_framing", {words({"0"})}},
        {"bench_template_host_effect", {words({"19"})}},
        {"bench_template_json", {words({"0"})}},
        {"bench_template_overlay", {words({"19"})}},
        {"bench_template_resize", {words({"19"})}},
        {"bench_tihao_select_paint", {words({"0"})}},
        {"bench_trevance_assistant", {words({"0"})}},
        {"bench_updater", {words({"100", "0"})}},
        {"bench_upload", {words({"500"}), words({"--papers", "0"}), words({"--papers", "2", "--commits", "3"})}},
    };
    return table;
}

QString programPath(const char *program)
{
    return QStringLiteral(TALLMARK_BIN_DIR "/") + QString::fromLatin1(program);
}

struct ChildRun
{
    QStringList args;
    std::unique_ptr<QTemporaryDir> cwd;
    std::unique_ptr<QProcess> process;
};

// Starts every command line at once (each in a folder of its own), then
// waits for each.
std::vector<ChildRun> runAll(const char *program, const std::vector<QStringList> &lines)
{
    std::vector<ChildRun> runs;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QStringList &args : lines) {
        ChildRun run{args, std::make_unique<QTemporaryDir>(), std::make_unique<QProcess>()};
        run.process->setWorkingDirectory(run.cwd->path());
        run.process->setProcessEnvironment(env);
        run.process->start(programPath(program), args);
        runs.push_back(std::move(run));
    }
    for (ChildRun &run : runs) {
        // A refusal comes before any work; a program that goes on measuring
        // is stopped here and fails.
        if (!run.process->waitForFinished(60000)) {
            run.process->kill();
            run.process->waitForFinished(10000);
        }
    }
    return runs;
}

QStringList leftIn(const ChildRun &run)
{
    return QDir(run.cwd->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class BenchmarkArguments : public ::testing::TestWithParam<Benchmark>
{
};

} // namespace

TEST_P(BenchmarkArguments, HelpGivesTheUsageAndWhatItCannotUseIsRefused)
{
    const Benchmark &b = GetParam();
    if (!QFileInfo::exists(programPath(b.program)))
        GTEST_SKIP() << b.program << " is not built here";
    std::vector<QStringList> lines = {words({"--help"}), words({"--bogus"})};
    lines.insert(lines.end(), b.lines.begin(), b.lines.end());
    const std::vector<ChildRun> runs = runAll(b.program, lines);
    const QByteArray usage = QByteArray("usage: ") + b.program;
    for (const ChildRun &run : runs) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QString::fromLatin1(b.program), run.args.join(QLatin1Char(' '))).toStdString());
        const QByteArray out = run.process->readAllStandardOutput();
        const QByteArray err = run.process->readAllStandardError();
        // A crash, or a run stopped at the deadline.
        EXPECT_EQ(run.process->exitStatus(), QProcess::NormalExit) << out.constData() << err.constData();
        if (run.process->exitStatus() != QProcess::NormalExit)
            continue;
        if (run.args.first() == QLatin1String("--help") || run.args.first() == QLatin1String("-h")) {
            EXPECT_EQ(run.process->exitCode(), 0) << err.constData();
            EXPECT_TRUE(out.startsWith(usage)) << out.constData();
        } else {
            EXPECT_EQ(run.process->exitCode(), 2) << out.constData() << err.constData();
            EXPECT_TRUE(err.contains(usage)) << err.constData();
            EXPECT_EQ(out.toStdString(), "");
            if (run.args.first() == QLatin1String("--bogus")) {
                EXPECT_TRUE(err.contains("--bogus is no option of this tool")) << err.constData();
            }
        }
        EXPECT_EQ(leftIn(run).join(QLatin1Char(' ')).toStdString(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Benchmarks, BenchmarkArguments, ::testing::ValuesIn(benchmarks()),
                         [](const ::testing::TestParamInfo<Benchmark> &info) { return std::string(info.param.program); });

// The table names every benchmark the build makes, so a new one is checked
// too.
TEST(BenchmarkArgumentsTable, NamesEveryBenchmarkProgram)
{
    QSet<QString> listed;
    for (const Benchmark &b : benchmarks())
        listed.insert(QString::fromLatin1(b.program));
    const QStringList built = QStringLiteral(TALLMARK_BENCHMARKS).split(QLatin1Char(','), Qt::SkipEmptyParts);
    ASSERT_FALSE(built.isEmpty());
    for (const QString &program : built)
        EXPECT_TRUE(listed.contains(program)) << program.toStdString() << " is missing from the table";
}
