// The server side of TLS for test servers: a fresh P-256 key and a self-signed certificate for
// the given name, valid for an hour, in a context that verifies no client.
#pragma once

#include <Poco/Net/Context.h>

#include <string>

namespace TestSupport {

// Throws std::runtime_error when the key or certificate cannot be made.
Poco::Net::Context::Ptr MakeSelfSignedServerContext(const std::string& commonName);

}  // namespace TestSupport
