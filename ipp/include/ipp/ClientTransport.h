// Carries one IPP operation to a printer: one HTTP connection per operation, optionally
// upgraded to TLS on the same connection (HTTP Upgrade, RFC 2817), the encoded request as
// an "application/ipp" POST with the print document streamed behind it, and the answer's
// body decoded into a response.
#pragma once

#include "ipp/IPPObject.h"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace IPP::Client {

// Largest answer body that is read; a printer that sends more fails the operation.
constexpr std::size_t MaxResponseSize = 64u * 1024u * 1024u;

// Sends the request to the printer and rebuilds the response from the answer.
//  - The URI parser's syntax exception leaves before any connection; socket and HTTP library
//    exceptions pass through.
//  - With tls, the connection is upgraded first; when that fails nothing more is sent and
//    Exception (operation, 0x0500) is raised, its cause telling which step failed.
//  - User name not empty: Basic credentials of "user:password", only with tls; without it
//    Exception (operation, 0x0500) is raised before any connection.
//  - With a document, the request body is chunked and the document follows the encoded
//    request; a document that fails while it is read drops the connection without the last
//    chunk and raises Exception (operation, 0x0500).
//  - An HTTP 401 answer gives a response with status 0x0402 and only the operation group;
//    any other answer that is not a 2xx with a body that decodes raises
//    Exception (operation, 0x0500) whose cause names the HTTP status, the short body or
//    where the decoding stopped (Object::GetReadError), or that the answer's IPP major
//    version is not one this client speaks (1 or 2).
//  - A request that outlives the deadline of RequestLimits (ipp/ClientSettings.h), or whose printer stops taking the
//    document or stops sending for the read limit, raises Exception (operation, 0x0500) whose
//    cause says so, whatever step it was in.
void SendRequest(const Request& request, Response& response, const std::string& userName,
                 const std::string& printerUri, const std::string& password, bool tls,
                 std::istream* document);

} // namespace IPP::Client
