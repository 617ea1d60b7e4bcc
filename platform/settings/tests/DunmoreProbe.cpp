// Writes or reads every setting in its own process, for the round-trip test.
#include "DQLaunchContext.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

// The first argument picks the branch: a text starting with "write" runs the setters, and anything
// else, a missing argument included, falls through to the getters and prints. The application
// object has to exist first because arguments() reads from it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = app.arguments().value(1);
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    ctx->InitializeLanuchContext();
    // "write" saves and exits; "write-nosave" exits without SaveModifyConfig;
    // "write-kill" is killed by SIGKILL as soon as the last setter returns.
    if (mode.startsWith(QLatin1String("write"))) {
        ctx->SetNorVelServer(QStringLiteral("http://127.0.0.1:8080"));
        ctx->SetVersion(QStringLiteral("2.3.4"));
        ctx->SetLoginNorVelID(QStringLiteral("teacher01"));
        ctx->SetPassword(QStringLiteral("Secr3t-密码"));
        ctx->SetRemember(true);
        ctx->SetAutoLogin(true);
        ctx->SetWorkPath(QStringLiteral("/home/t/阅卷工作"));
        ctx->SetExportPath(QStringLiteral("/home/t/标签.pdf"));
        ctx->SetPrinterName(QStringLiteral("标签打印机 #1"));
        ctx->SetLabelType(2);
        // These four doubles are exact in binary and have at most four significant digits, so
        // QString::number, which prints six by default, gives them back in full: 2.125 comes out
        // as "2.125".
        ctx->SetLeftMargin(3.25);
        ctx->SetTopMargin(4.5);
        ctx->SetHorSpace(1.75);
        ctx->SetVerSpace(2.125);
        ctx->SetCountPerStudent(3);
        ctx->SetPrintOrderType(1);
        ctx->SetPageStudentType(2);
        // SIGKILL cannot be caught, so neither DeleteInstance nor any destructor runs after it.
        // What the next process reads must already have been written by the setters themselves.
        if (mode == QLatin1String("write-kill"))
            ::raise(SIGKILL);
        if (mode == QLatin1String("write"))
            ctx->SaveModifyConfig();
        DQLaunchContext::DeleteInstance();
        return 0;
    }
    QString server = QStringLiteral("<none>"), version, login = QStringLiteral("<none>"),
            password = QStringLiteral("<none>"), work = QStringLiteral("<none>"), exportPath = QStringLiteral("<none>"),
            printer = QStringLiteral("<none>");
    bool remember = false, autoLogin = false;
    int labelType = -1, count = -1, order = -1, pageType = -1;
    double left = -1, top = -1, hor = -1, ver = -1;
    ctx->GetNorVelServer(server);
    ctx->GetVersion(version);
    ctx->GetLoginNorVelID(login);
    ctx->GetPassword(password);
    ctx->GetRemember(remember);
    ctx->GetAutoLogin(autoLogin);
    ctx->GetWorkPath(work);
    ctx->GetExportPath(exportPath);
    ctx->GetPrinterName(printer);
    ctx->GetLabelType(labelType);
    ctx->GetLeftMargin(left);
    ctx->GetTopMargin(top);
    ctx->GetHorSpace(hor);
    ctx->GetVerSpace(ver);
    ctx->GetCountPerStudent(count);
    ctx->GetPrintOrderType(order);
    ctx->GetPageStudentType(pageType);
    QTextStream out(stdout);
    // Without this, Qt 5 encodes the stream with the locale's codec, and the Chinese paths would
    // be lost under a plain C locale. The test decodes the output as UTF-8.
    out.setCodec("UTF-8");
    // One key=value pair per line, the form parseProbe splits; the test looks values up by these
    // keys, so both must change together. A bool prints as 0 or 1.
    out << "server=" << server << "\nversion=" << version << "\nlogin=" << login << "\npassword=" << password
        << "\nremember=" << remember << "\nautoLogin=" << autoLogin << "\nwork=" << work << "\nexport=" << exportPath
        << "\nprinter=" << printer << "\nlabelType=" << labelType << "\nleft=" << QString::number(left)
        << "\ntop=" << QString::number(top) << "\nhor=" << QString::number(hor) << "\nver=" << QString::number(ver)
        << "\ncount=" << count << "\norder=" << order << "\npageType=" << pageType << "\n";
    DQLaunchContext::DeleteInstance();
    return 0;
}
