#pragma once

#include "discovery/DNSServiceRecord.h"

#include <string>

// One printer choice: which DNS-SD printer, its URI, duplex and copies, how the connection is
// secured and which credentials go with it. The printer dialogs edit one, the print mode
// prints with one, the stored settings keep one and the printer-selection RPC server passes
// one to and from its client. Outside the process it travels as a JSON text of six keys
// ("auth", "copies", "printer", "reqcreds", "sides", "uri"); the credentials, the secure mode,
// the service record and the remember-disabled flag never leave the process that way.
struct PrintSettings {
    enum Sides { SidesNotSet = 0, OneSided = 1, TwoSidedLongEdge = 2 };
    enum SecureMode { SecureAuto = 0, SecureNo = 1, SecureYes = 2 };

    // The DNS-SD service name (instance name) of the chosen printer.
    std::string printerName;
    int sides = SidesNotSet;
    // The dialogs hold it between 1 and 999.
    int copies = 0;
    // The connection authenticates the user (set after a successful contact with a user name).
    bool auth = false;
    // A value other than SecureAuto or SecureNo counts as SecureYes.
    int secureMode = SecureAuto;
    // Ask for the credentials at every print (the inverse of "Remember password").
    bool reqcreds = false;
    std::string userName;
    std::string password;
    std::string printerURI;
    DNSServiceRecord serviceRecord;
    // Remembering the password is not offered (configuration "disableRemember" is "1").
    bool rememberDisabled = false;

    // The JSON text of the record's six travelling fields, keys in byte order.
    static std::string ToJSON(const PrintSettings& settings);

    // Resets the record and fills it from the text. A text that is not a JSON object reads as
    // "{}". False only when an error escapes the reading itself (exhausted memory); the record
    // then holds what was reached, at least the reset values.
    static bool FromJSON(const std::string& text, PrintSettings& settings);
};
