#pragma once

// Loads Qt's own Chinese translations (qtbase_zh_CN from the Qt installation,
// package qttranslations5-l10n), so that the toolkit's dialogs (folder and
// file choosers, their buttons and labels) speak the program's language.
// Installed once per application; false when no translation was found.
bool installQtTranslations();
