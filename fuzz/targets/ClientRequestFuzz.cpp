// The query service's reading of one frame body: the JSON request, its parameters and the lines
// of a coded message.
//
// Input: the frame body.
// Properties: a refusal has a reason; a request carries at most the allowed number of parameters.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "clientservice/ClientFrame.h"
#include "clientservice/ClientMessage.h"

using namespace clientservice;

PBXREC_FUZZ_TARGET(client_request) {
    const QByteArray body = fuzz::RawBytes(data, size);
    const TParsedRequest parsed = ParseRequest(body);
    if (!parsed.request) {
        PBXREC_FUZZ_CHECK(!parsed.error.isEmpty(), "a refusal without a reason");
        return;
    }
    const TClientRequest& req = *parsed.request;
    PBXREC_FUZZ_CHECK(req.params.size() <= kMaxParams, "more parameters than allowed");
    (void)FindParam(req.params, QStringLiteral("username"));
    (void)SplitLines(req.text);

    // The replies the service builds from what came in.
    const QJsonObject reply = req.kind == TClientRequest::Kind::Msg
                                  ? MsgReply(req.id, req.text)
                                  : ParamsReply(req.id, req.params);
    PBXREC_FUZZ_CHECK(EncodeFrame(reply).size() > 4, "an empty reply frame");
    (void)EncodeFrame(ErrorReply(QStringLiteral("call"), req.id, req.method));
}
