// HTTP status codes with their reason texts, and the small HTML pages the server generates for
// errors and redirects.
#pragma once

#include <string>
#include <string_view>

namespace web {

// The reason text of a status code ("Not Found"); "Unknown" for a code outside the table.
std::string_view HttpReason(int code);

// The text put in a generated page: &, <, >, " and ' become character references, so nothing a
// client or a script sent can become markup.
std::string HtmlEscape(std::string_view text);

// "<HTML><TITLE>" statusLine "</TITLE><BODY><H1>" heading "</H1></BODY></HTML>", both escaped.
std::string BuildStatusPage(std::string_view statusLine, std::string_view heading);

}  // namespace web
