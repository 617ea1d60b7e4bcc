/*
 * Installs Qt's Chinese translation in the running application. The translator is a named child of
 * the application object, and a later call finds it by that name and installs nothing twice.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>

bool installQtTranslations()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (app->findChild<QTranslator *>(QStringLiteral("qtTranslations")))
        return true;
    auto *translator = new QTranslator(app);
    translator->setObjectName(QStringLiteral("qtTranslations"));
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) && !translator->load(QStringLiteral("qt_zh_CN"), folder)) {
        qWarning().noquote() << QStringLiteral("Qt的中文翻译没有找到: %1").arg(folder);
        // Deleted so that the next call does not find it and report success.
        delete translator;
        return false;
    }
    app->installTranslator(translator);
    return true;
}
