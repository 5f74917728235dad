// Qt's own texts (the buttons of message boxes, the file and folder dialogs) in the language of
// the program's interface.
#pragma once

#include <QString>

class QCoreApplication;
class QTranslator;

namespace platform {

// The language of the interface: every text of pbxrec is Chinese (simplified).
inline constexpr char kInterfaceLocale[] = "zh_CN";

// Loads Qt's translations for `locale` from Qt's translation folder and installs them into `app`,
// which owns them. Returns them (to remove them again), or null, leaving Qt's English texts, when
// they are not installed (Debian: qt6-translations-l10n). Main thread, once.
QTranslator* InstallQtTranslations(QCoreApplication& app,
                                   const QString& locale = QString::fromLatin1(kInterfaceLocale));

}  // namespace platform
