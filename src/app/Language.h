#pragma once
// The desktop's language: the program's own texts and Qt's (the buttons of
// the file and message dialogs) in it, where a translation exists; English
// otherwise, exactly as the texts are written in the sources.

#include <QString>

class QCoreApplication;
class QTranslator;

// Loads the program's translation for the desktop's locale into Translator;
// false when there is none (an English desktop, or a language not done yet).
// Needs no application, so that --help can speak the desktop's language.
bool LoadProgramTranslation(QTranslator& Translator);

// Installs the program's translation and Qt's own into App for the rest of
// the run; a second call adds nothing.
void InstallTranslations(QCoreApplication& App);

// Text of Context in Translator's language, or Text itself.
QString TranslatedText(const QTranslator* Translator, const char* Context, const char* Text);
