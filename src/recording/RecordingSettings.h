// The recording engine's parameters taken from the settings record and the main window's values.
#pragma once

#include <QStringList>
#include <functional>

#include "core/HostParam.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordLink.h"

// The processing's parameters: the voice-file root below the database's folder, the window's
// record-time choice and the voice-file counter. Each new voice file stores the counter into
// `hostParam` (which must outlive the processing) and calls `save` to write the settings file
// (false on failure; the processing then logs it and goes on).
TRecordCtrlParams RecordCtrlParamsFrom(THostParam& hostParam, const TUiSettings& ui,
                                       std::function<bool()> save);

// The link's address, port text, user name and password from the main window's values; timer
// periods keep their defaults.
TRecordLinkParams RecordLinkParamsFrom(const TUiSettings& ui);

// Command-line overrides of the link's port and timer periods, so that tests can run the program
// against a simulated exchange on a free port with short periods:
//   --pbx-port N  --pulse-ms N  --auto-login-ms N  --link-up-delay-ms N  --connect-timeout-ms N
// Unknown arguments are skipped; a value that is not a positive number leaves the default and is
// reported in `errors`.
void ApplyRecordLinkOptions(const QStringList& arguments, TRecordLinkParams& params,
                            QStringList* errors = nullptr);
