// pbxquery: logs in to the recording server's client query service and searches call records.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>
#include <cstdio>
#include <utility>
#include <vector>

#include "clientservice/ClientFrame.h"
#include "clientservice/ClientMessage.h"
#include "clientservice/RecordQuery.h"

namespace {

// Usage errors give 1, a failed connect 2, a login answered with a res other than "0" gives 3, and
// an error frame, a missing or oversized reply or a malformed result text gives 4.
enum ExitCode { kOk = 0, kUsage = 1, kNoConnection = 2, kRefused = 3, kServerError = 4 };

// Each stream is a function-local static, so every call shares one buffered stream; stdout is
// flushed explicitly before the summary is written to stderr.
QTextStream& Out() {
    static QTextStream s(stdout);
    return s;
}
QTextStream& Err() {
    static QTextStream s(stderr);
    return s;
}

// One request-reply exchange at a time over a blocking socket.
class TBlockingClient {
  public:
    // The timeout applies to each wait on its own (connect, write, each read), so a reply arriving
    // in many pieces can take longer than timeoutMs in total.
    explicit TBlockingClient(int timeoutMs) : timeoutMs_(timeoutMs) {}

    bool Connect(const QString& host, quint16 port) {
        socket_.connectToHost(host, port);
        if (socket_.waitForConnected(timeoutMs_)) return true;
        Err() << "pbxquery: connect " << host << ':' << port << ": " << socket_.errorString()
              << '\n';
        return false;
    }

    // Sends `request` and returns the reply; an empty object (after a message on stderr) when
    // none came.
    QJsonObject Ask(const QJsonObject& request) {
        socket_.write(clientservice::EncodeFrame(request));
        // A false return from the wait counts as a failure only while bytes are still queued, so a
        // write that finished before the wait does not count as an error.
        if (!socket_.waitForBytesWritten(timeoutMs_) && socket_.bytesToWrite() > 0) {
            Err() << "pbxquery: send: " << socket_.errorString() << '\n';
            return {};
        }
        QByteArray body;
        // The reader is asked first on each pass because it keeps bytes across calls; a frame
        // already held in its buffer is returned without touching the socket.
        for (;;) {
            switch (reader_.Next(body)) {
                case clientservice::TFrameReader::Status::Frame:
                    // A body that is not a JSON object gives an empty object, which IsError treats
                    // as a failure.
                    return QJsonDocument::fromJson(body).object();
                case clientservice::TFrameReader::Status::TooLarge:
                    Err() << "pbxquery: the server's reply is larger than "
                          << clientservice::kMaxReplyFrame << " bytes\n";
                    return {};
                case clientservice::TFrameReader::Status::NeedMore:
                    break;
            }
            // Waits only when nothing is buffered in the socket; otherwise the bytes already there
            // are passed to the reader and the loop tries again.
            if (socket_.bytesAvailable() == 0 && !socket_.waitForReadyRead(timeoutMs_)) {
                Err() << "pbxquery: no reply: " << socket_.errorString() << '\n';
                return {};
            }
            reader_.Append(socket_.readAll());
        }
    }

  private:
    const int timeoutMs_;
    QTcpSocket socket_;
    clientservice::TFrameReader reader_{clientservice::kMaxReplyFrame};
};

// params is an array of [name, value] pairs; the first pair whose name matches wins, and a missing
// name or a value that is not a string yields an empty string.
QString ParamValue(const QJsonObject& reply, const QString& name) {
    for (const QJsonValue& p : reply.value(QStringLiteral("params")).toArray()) {
        const QJsonArray pair = p.toArray();
        if (pair.at(0).toString() == name) return pair.at(1).toString();
    }
    return {};
}

// Reports an error frame on stderr; true when `reply` was one (or no reply came at all).
bool IsError(const QJsonObject& reply) {
    // An empty reply is an error but prints nothing here, since Ask has already reported a reply
    // that did not arrive or was too large.
    if (reply.isEmpty()) return true;
    if (reply.value(QStringLiteral("k")).toString() != QLatin1String("error")) return false;
    Err() << "pbxquery: server: " << reply.value(QStringLiteral("message")).toString() << '\n';
    return true;
}

// One CSV cell: a number as it is, a text made safe for a spreadsheet.
QString CellField(const QJsonValue& v) {
    if (v.isNull()) return {};
    // Seventeen significant digits reproduce any double exactly, and whole values print without a
    // fraction, for example 42.0 gives "42".
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
    return clientservice::SpreadsheetTextField(v.toString());
}

// A value of the result text of list 1002, where every value comes as text: a plain decimal number
// (digits, a leading minus sign and a fraction at most) is a number, anything else a text.
QString ResultTextField(const QString& value) {
    // "-12.50" and "007" pass through as they are; "+5", "1e3", ".5" and "1,5" do not match and
    // are written by the text rules.
    static const QRegularExpression kNumber(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    if (kNumber.match(value).hasMatch()) return value;
    return clientservice::SpreadsheetTextField(value);
}

// A CSV record: the fields joined by commas, ended by CR LF.
QString CsvLine(const QStringList& fields) {
    // CR LF ends each record, the same line end that the text command writes.
    return fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

int Usage(const QString& problem) {
    Err() << "pbxquery: " << problem << "\nTry pbxquery --help.\n";
    return kUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pbxquery"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Client of the recording server's query service.\n"
        "Commands: login (prints the server's version and HTTP port), search (prints the call "
        "records found as CSV: a header line, then one line per call, fields quoted when they "
        "hold a comma, a quote or a line break, and a text beginning with =, +, -, @, a tab or a "
        "carriage return led by an apostrophe so that a spreadsheet does not run it as a formula, "
        "other control characters such as NUL written as U+FFFD; "
        "or one JSON object with --json), text (prints "
        "the result text of list 1002: Start, the header, one line per call, each value followed "
        "by "
        "a comma, End; values written as by search, a plain decimal number counting as a number).\n"
        "The password is read from the environment variable PBXQUERY_PASSWORD, or from the "
        "first line of standard input with --password-stdin."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("login, search or text"));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Server address."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Service port."),
                                  QStringLiteral("port"), QStringLiteral("9001"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Operator account."),
                                  QStringLiteral("name"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"),
                                           QStringLiteral("Read the password from stdin."));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("Calls that ended at or after this time."),
                                  QStringLiteral("yyyy-MM-dd[ HH:mm:ss]"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Calls that started at or before this time."),
                                QStringLiteral("yyyy-MM-dd[ HH:mm:ss]"));
    const QCommandLineOption caller(QStringLiteral("caller"),
                                    QStringLiteral("Part of the calling number."),
                                    QStringLiteral("digits"));
    const QCommandLineOption called(QStringLiteral("called"),
                                    QStringLiteral("Part of the called number."),
                                    QStringLiteral("digits"));
    const QCommandLineOption limit(QStringLiteral("limit"), QStringLiteral("Most rows listed."),
                                   QStringLiteral("n"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Milliseconds to wait for each reply."),
                                     QStringLiteral("ms"), QStringLiteral("30000"));
    // Further conditions of the search: option name -> the service's parameter name.
    const std::vector<std::pair<QCommandLineOption, QString>> filters = {
        {{QStringLiteral("id-from"), QStringLiteral("Record ID at least."), QStringLiteral("id")},
         QStringLiteral("idFrom")},
        {{QStringLiteral("id-to"), QStringLiteral("Record ID at most."), QStringLiteral("id")},
         QStringLiteral("idTo")},
        {{QStringLiteral("voice-file"), QStringLiteral("Exactly this voice-file name."),
          QStringLiteral("name")},
         QStringLiteral("voiceFile")},
        {{QStringLiteral("divert-source"), QStringLiteral("Part of the number diverted from."),
          QStringLiteral("digits")},
         QStringLiteral("divertSource")},
        {{QStringLiteral("divert-target"), QStringLiteral("Part of the number diverted to."),
          QStringLiteral("digits")},
         QStringLiteral("divertTarget")},
        {{QStringLiteral("ext-user"),
          QStringLiteral("Part of the extension user's name or work number."),
          QStringLiteral("text")},
         QStringLiteral("user")},
        {{QStringLiteral("after"),
          QStringLiteral("Continue after an earlier page (its \"next\" key, printed on stderr)."),
          QStringLiteral("key")},
         QStringLiteral("after")},
    };
    for (const auto& f : filters) parser.addOption(f.first);
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("search: print the reply as one JSON object."));
    parser.addOptions(
        {host, port, user, passwordStdin, from, to, caller, called, limit, timeout, json});
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    // value(0) yields an empty string when no argument was given; the checks below then reject
    // that case before command is used.
    const QString command = args.value(0);
    if (args.isEmpty()) return Usage(QStringLiteral("no command given (login, search or text)"));
    if (args.size() > 1)
        return Usage(QStringLiteral("one command only, got: %1").arg(args.join(QLatin1Char(' '))));
    if (!QStringList{"login", "search", "text"}.contains(command))
        return Usage(QStringLiteral("unknown command \"%1\" (login, search or text)").arg(command));
    if (!parser.isSet(user) || parser.value(user).isEmpty())
        return Usage(QStringLiteral("no user: give the operator account with --user NAME"));
    // Numbers: whole, in range.
    auto number = [&](const QCommandLineOption& o, uint lowest, uint highest, uint& out) {
        bool ok = false;
        out = parser.value(o).toUInt(&ok);
        return ok && out >= lowest && out <= highest;
    };
    uint portNumber = 0;
    if (!number(port, 1, 65535, portNumber))
        return Usage(QStringLiteral("bad port \"%1\" (1 to 65535)").arg(parser.value(port)));
    uint timeoutMs = 0;
    if (!number(timeout, 1, 3600000, timeoutMs))
        return Usage(QStringLiteral("bad timeout \"%1\" (milliseconds, 1 to 3600000)")
                         .arg(parser.value(timeout)));
    uint limitRows = 0;
    // limit is checked only when given; without it no limit parameter is sent to the server.
    if (parser.isSet(limit) && !number(limit, 1, 1000000, limitRows))
        return Usage(
            QStringLiteral("bad limit \"%1\" (a whole number from 1)").arg(parser.value(limit)));
    QString password = qEnvironmentVariable("PBXQUERY_PASSWORD");
    // With --password-stdin the first line of stdin replaces the environment value, even when the
    // variable is set.
    if (parser.isSet(passwordStdin)) password = QTextStream(stdin).readLine();
    if (password.isEmpty())
        return Usage(QStringLiteral(
            "no password: set PBXQUERY_PASSWORD or give it on the first line of stdin with "
            "--password-stdin"));

    TBlockingClient client(static_cast<int>(timeoutMs));
    if (!client.Connect(parser.value(host), static_cast<quint16>(portNumber))) return kNoConnection;

    // The login is sent as a parameter list carrying the LoginParams code, with the account and
    // the password as its parameters.
    const QJsonObject login = client.Ask(
        clientservice::ParamsReply(static_cast<qint64>(clientservice::TClientCode::LoginParams),
                                   {{QStringLiteral("username"), parser.value(user)},
                                    {QStringLiteral("password"), password}}));
    if (IsError(login)) return kServerError;
    // Any res other than "0", a missing res included, counts as a refusal.
    if (ParamValue(login, QStringLiteral("res")) != QLatin1String("0")) {
        Err() << "pbxquery: login refused\n";
        return kRefused;
    }
    if (command == QLatin1String("login")) {
        Out() << ParamValue(login, QStringLiteral("hostInfo")) << '\n';
        return kOk;
    }

    clientservice::TParamList search;
    for (const QCommandLineOption* o : {&from, &to, &caller, &called, &limit})
        if (parser.isSet(*o)) search.append({o->names().first(), parser.value(*o)});
    for (const auto& f : filters)
        if (parser.isSet(f.first)) search.append({f.second, parser.value(f.first)});

    if (command == QLatin1String("text")) {
        const QJsonObject reply = client.Ask(clientservice::ParamsReply(
            static_cast<qint64>(clientservice::TClientCode::SearchText), search));
        if (IsError(reply)) return kServerError;
        const QString res = ParamValue(reply, QStringLiteral("res"));
        // A failure can also arrive inside res as text; mid(6) drops the "Error:" prefix, so
        // "Error: bad date" is printed as " bad date".
        if (res.startsWith(QLatin1String("Error:"))) {
            Err() << "pbxquery: server: " << res.mid(6) << '\n';
            return kServerError;
        }
        // The same shape, each value written by the rules of `search`.
        const std::optional<clientservice::TResultText> table = clientservice::ParseResultText(res);
        if (!table) {
            Err() << "pbxquery: the server's result text is not in its form\n";
            return kServerError;
        }
        // Every value, the last one included, is followed by a comma, so the row a, b becomes
        // "a,b," before CR LF; the header line is written by the same rule.
        auto line = [](const QStringList& values) {
            QString text;
            for (const QString& v : values) text += ResultTextField(v) + QLatin1Char(',');
            return text + QStringLiteral("\r\n");
        };
        Out() << "Start\r\n" << line(table->columns);
        for (const QStringList& row : table->rows) Out() << line(row);
        Out() << "End\r\n";
        return kOk;
    }

    QJsonArray params;
    for (const auto& p : search) params.append(QJsonArray{p.first, p.second});
    // The search goes out as one call frame with seq 1, the method name and the parameters as
    // [name, value] arrays built from the same list.
    const QJsonObject reply =
        client.Ask({{QStringLiteral("k"), QStringLiteral("call")},
                    {QStringLiteral("seq"), 1},
                    {QStringLiteral("method"), clientservice::kSearchRecordMethod},
                    {QStringLiteral("params"), params}});
    if (IsError(reply)) return kServerError;
    const QJsonArray rows = reply.value(QStringLiteral("rows")).toArray();
    // With --json only columns, rows and more are copied, and next only when the server sent it;
    // other reply fields are dropped.
    if (parser.isSet(json)) {
        QJsonObject out{{QStringLiteral("columns"), reply.value(QStringLiteral("columns"))},
                        {QStringLiteral("rows"), rows},
                        {QStringLiteral("more"), reply.value(QStringLiteral("more"))}};
        if (reply.contains(QStringLiteral("next")))
            out.insert(QStringLiteral("next"), reply.value(QStringLiteral("next")));
        Out() << QJsonDocument(out).toJson(QJsonDocument::Compact) << '\n';
    } else {
        QStringList header;
        for (const QJsonValue& c : reply.value(QStringLiteral("columns")).toArray())
            header << clientservice::SpreadsheetTextField(c.toString());
        Out() << CsvLine(header);
        for (const QJsonValue& row : rows) {
            QStringList cells;
            // Each cell is written by CellField, so a JSON null becomes an empty cell between
            // commas.
            for (const QJsonValue& v : row.toArray()) cells << CellField(v);
            Out() << CsvLine(cells);
        }
    }
    // Flushing here puts all of the data on stdout before the row count appears on stderr.
    Out().flush();
    Err() << rows.size() << " row(s)";
    // When more rows match, the server's next key is printed so it can be passed back with --after
    // to list the following page.
    if (reply.value(QStringLiteral("more")).toBool())
        Err() << ", more match: --after \"" << reply.value(QStringLiteral("next")).toString()
              << "\" lists the next page";
    Err() << '\n';
    return kOk;
}
