#pragma once

#include <string>

struct PrintSettings;

// The user's last printer choice, kept between runs as the JSON text of a PrintSettings record
// in the registry value "CurrentSettings" under a key named by its full path
// ("HKEY_CURRENT_USER\Software\NOX\IppPrinting"), and the printer credentials, kept per printer
// URI as generic credentials whose blob is the JSON text {"password": ..., "username": ...}.
// The record's own user name and password never go into the registry value. Nothing is cached;
// every operation reports failure by its result and throws nothing.

// Replaces the record with the stored one. An empty or missing value, a missing key or a
// registry error gives false and leaves the record as it was.
bool LoadCurrentSettings(const std::string& keyPath, PrintSettings& settings);

// Writes the record's JSON text, creating the key when missing; false on any registry error.
bool SaveCurrentSettings(const std::string& keyPath, const PrintSettings& settings);

// True when the printer URI has a stored credential whose blob is a JSON object holding the
// texts "username" and "password"; both outputs are emptied first and stay empty otherwise.
bool ReadStoredCredentials(std::string& userName, std::string& password, const std::string& printerURI);

// Stores (replaces) the credential of the printer URI. Empty texts are stored as they are: that
// is how a user's choice not to remember is recorded.
bool StoreCredentials(const std::string& userName, const std::string& password, const std::string& printerURI);
