// The log window: makes sure the log writer thread runs.
#include "core/ui/FormLog.h"

#include "core/DiagnosticsLog.h"

TForm_Log::TForm_Log(TDiagnosticsLog& log, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form_Log"));
    setWindowTitle(QStringLiteral("Form_Log"));
    log.Start();  // does nothing when it runs already
}
