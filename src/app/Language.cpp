/*
 * Installs the program's translation from the :/i18n resources and Qt's qtbase translation for the
 * desktop's locale, at most once per application. TranslatedText serves code that holds its own
 * translator, falling back to the source text.
 */
#include "app/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool LoadProgramTranslation(QTranslator& Translator) {
    // Loads a file named "pagora", "_" and the locale's name, trying the locale's UI languages in
    // turn.
    return Translator.load(QLocale(), QStringLiteral("pagora"), QStringLiteral("_"), QStringLiteral(":/i18n"));
}

void InstallTranslations(QCoreApplication& App) {
    // The named child left by the first call marks the work as done, so a second call returns
    // here.
    if (App.findChild<QTranslator*>(QStringLiteral("pagora"), Qt::FindDirectChildrenOnly)) return;
    // Owned by the application: they stay for as long as it runs.
    auto* program = new QTranslator(&App);
    program->setObjectName(QStringLiteral("pagora"));
    // Kept even when empty: it marks the application as done.
    if (LoadProgramTranslation(*program)) QCoreApplication::installTranslator(program);
    auto* qt = new QTranslator(&App);
    // Qt's own file is looked for where Qt keeps its translations; when none is found, the
    // translator is deleted instead of kept.
    if (qt->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else delete qt;
}

QString TranslatedText(const QTranslator* Translator, const char* Context, const char* Text) {
    const QString text = Translator ? Translator->translate(Context, Text) : QString();
    // A null translator, or an empty translation, gives back Text itself, read as UTF-8.
    return text.isEmpty() ? QString::fromUtf8(Text) : text;
}
