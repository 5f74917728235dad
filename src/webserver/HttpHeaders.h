// The header records of one HTTP request and its response: matching of received header lines by
// name and building of the response's header lines in their fixed order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

// One header field per slot; an empty value means "absent". Matching compares the upper-case
// name; building writes each non-empty field as "Name: value" CR LF in table order.
template <std::size_t N>
class THeaderRecord {
  public:
    // Stores the value under the field whose matching name equals upperName; false when this
    // record knows no such name.
    bool SetByName(std::string_view upperName, std::string value);
    const std::string& Get(std::size_t field) const { return fields_[field]; }
    void Set(std::size_t field, std::string value) { fields_[field] = std::move(value); }

  protected:
    THeaderRecord(const std::array<std::string_view, N>& matched,
                  const std::array<std::string_view, N>& written)
        : matched_(&matched), written_(&written) {}
    // Appends the header lines of the fields first .. last-1 to `text`.
    void AppendFields(std::string& text, std::size_t first, std::size_t last) const;

  private:
    const std::array<std::string_view, N>* matched_;  // "" = never matched
    const std::array<std::string_view, N>* written_;  // "" = never written
    std::array<std::string, N> fields_;
};

// Appends name, ": ", value and CR LF when the value is non-empty. A value holding CR or LF is
// never written: it could end the header block early and forge a response.
void AppendHeaderLine(std::string& text, std::string_view name, std::string_view value);

class TGeneralHeader : public THeaderRecord<7> {
  public:
    enum Field : std::size_t {
        CacheControl,
        Connection,
        Date,
        Pragma,
        TransferEncoding,
        Upgrade,
        Via
    };
    TGeneralHeader();
    void AppendText(std::string& text) const { AppendFields(text, 0, 7); }
};

// Request headers: matched only, never written.
class TRequestHeader : public THeaderRecord<18> {
  public:
    enum Field : std::size_t {
        Accept,
        AcceptCharset,
        AcceptEncoding,
        AcceptLanguage,
        Authorization,
        From,
        Host,
        IfModifiedSince,
        IfMatch,
        IfNoneMatch,
        IfRange,
        IfUnmodifiedSince,
        MaxForwards,
        ProxyAuthorization,
        Range,
        Referer,
        UserAgent,
        Cookie
    };
    TRequestHeader();
};

// Response headers: written only, never matched.
class TResponseHeader : public THeaderRecord<9> {
  public:
    enum Field : std::size_t {
        Age,
        Location,
        ProxyAuthenticate,
        Public,
        RetryAfter,
        Server,
        Vary,
        Warning,
        WWWAuthenticate
    };
    TResponseHeader();
    void AppendText(std::string& text) const { AppendFields(text, 0, 9); }
};

// Entity headers plus the body. Status and Location carry a CGI script's lines and are never
// written; the body and ContentLengthValue are no header lines.
class TEntityHeader : public THeaderRecord<17> {
  public:
    enum Field : std::size_t {
        Allow,
        ContentBase,
        ContentEncoding,
        ContentLanguage,
        ContentLength,
        ContentLocation,
        ContentMD5,
        ContentRange,
        ContentType,
        ETag,
        Expires,
        LastModified,
        AcceptRanges,
        ContentDisposition,
        SetCookie,
        Status,
        Location
    };
    TEntityHeader();
    // Allow .. Content-Disposition, then Set-Cookie.
    void AppendText(std::string& text) const;

    std::string Body;
    std::int64_t ContentLengthValue = 0;
};

// One header line of a request split as HTTP defines it: the name before the first colon
// (no white space in it, not empty), the value trimmed of spaces and tabs. False for a line
// that is not a header line.
bool SplitHeaderLine(std::string_view line, std::string& upperName, std::string& value);

}  // namespace web
