/*
 * Turns the text of a request head into an HttpTestRequest and an HttpTestResponse into the bytes
 * to send. Parsing is strict, so that a client's malformed request shows up as an error instead of
 * being repaired. The head parser leaves the body to its caller and reports how many bytes to read
 * for it. The functions keep no state between calls.
 */
#include "support/HttpTestMessage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace CQ::Test {

namespace {

bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts are needed: std::tolower() is undefined for a negative char, which
               // bytes above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool isTokenChar(char c)
{
    // With letters and digits, the characters HTTP allows in a method or field name. Space and
    // colon are not among them.
    static const std::string extra = "!#$%&'*+-.^_`|~";
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string::npos;
}

bool isToken(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // The first search found a character, so the last one exists too; white space inside the text
    // is kept.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const char* reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        // A status without its own phrase, such as 403, still gets a well-formed status line;
        // clients go by the number.
        return "Status";
    }
}

} // namespace

std::string HttpTestRequest::header(const std::string& name) const
{
    for (const auto& [fieldName, value] : headers) {
        if (equalNoCase(fieldName, name))
            return value;
    }
    // A field sent with an empty value gives the same result; hasHeader() tells the two apart.
    return {};
}

bool HttpTestRequest::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& field) { return equalNoCase(field.first, name); });
}

HttpTestResponse HttpTestResponse::redirect(const std::string& location, int status)
{
    HttpTestResponse response = text(status, "moved to " + location);
    response.headers.emplace_back("Location", location);
    return response;
}

HttpTestResponse HttpTestResponse::text(int status, std::string body)
{
    HttpTestResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = std::move(body);
    return response;
}

std::string HttpTestResponse::serialise() const
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    // The length is that of the whole body even when less is sent, which is how a client can tell
    // that the answer was cut short.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    // For the body "abcdef" with bodyBytesSent 2, the head announces 6 bytes and "ab" follows. A
    // count beyond the body's size sends all of it.
    out += ending == Ending::Close ? body : body.substr(0, bodyBytesSent);
    return out;
}

// Fills the request as it goes, so after a failure it may be half filled. Fields are appended to
// those already there, so the caller should pass a fresh request.
HttpHeadParse parseRequestHead(const std::string& head, HttpTestRequest& request, std::size_t& contentLength)
{
    contentLength = 0;
    std::vector<std::string> lines;
    // Splits at CRLF: "GET / HTTP/1.1" with no fields yields two lines, the request line and the
    // empty one. Text after the last CRLF makes the head malformed.
    for (std::size_t start = 0; start < head.size();) {
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            return HttpHeadParse::Malformed;
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    // The request line, the fields, and the empty line that ends the head.
    if (lines.size() < 2 || !lines.back().empty())
        return HttpHeadParse::Malformed;
    lines.pop_back();

    const std::string& requestLine = lines.front();
    const std::size_t firstSpace = requestLine.find(' ');
    // When there is no first space, npos + 1 wraps to 0 and this search is harmless; the check
    // below refuses the line.
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos ||
        requestLine.find(' ', secondSpace + 1) != std::string::npos)
        return HttpHeadParse::Malformed;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string version = requestLine.substr(secondSpace + 1);
    if (!isToken(request.method) || request.target.empty() || request.target.front() != '/' ||
        (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return HttpHeadParse::Malformed;
    request.path = request.target.substr(0, request.target.find('?'));

    std::optional<std::size_t> length;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || !isToken(line.substr(0, colon)))
            return HttpHeadParse::Malformed; // also folded continuation lines
        std::string name = line.substr(0, colon);
        std::string value = trimmed(line.substr(colon + 1));
        if (equalNoCase(name, "Transfer-Encoding"))
            return HttpHeadParse::UnsupportedEncoding;
        if (equalNoCase(name, "Content-Length")) {
            // At most 15 digits keeps std::stoull() from overflowing, and the digit check refuses
            // signs, which it would accept.
            if (value.empty() || value.size() > 15 || !std::all_of(value.begin(), value.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                }))
                return HttpHeadParse::Malformed;
            const std::size_t parsed = static_cast<std::size_t>(std::stoull(value));
            // Repeated fields are accepted when their numbers agree, so "5" and "05" pass while
            // "5" and "6" do not.
            if (length && *length != parsed)
                return HttpHeadParse::Malformed;
            length = parsed;
        }
        // Moves both strings away, so it has to come after the checks that read them.
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    contentLength = length.value_or(0);
    return HttpHeadParse::Ok;
}

} // namespace CQ::Test
