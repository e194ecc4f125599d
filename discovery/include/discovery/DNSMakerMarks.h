// The maker's marks in a printer's DNS-SD TXT record, by which the printer-choice dialogs list
// only the maker's controllers: the TXT item "product" equal to the product marker, or a
// non-empty TXT item named by the controller-family key.
//
// Defaults: product marker "(QMX)" (the maker's name in parentheses) and controller-family key
// "qmxcontroller". The application may replace either at start-up from its configuration; the
// values are read by every later test.
#pragma once

#include <map>
#include <string>

namespace DNSMakerMarks {

inline constexpr const char* kDefaultProductMarker = "(QMX)";
inline constexpr const char* kDefaultControllerFamilyKey = "qmxcontroller";

std::string ProductMarker();
std::string ControllerFamilyKey();
// An empty text brings the default back.
void SetProductMarker(const std::string& marker);
void SetControllerFamilyKey(const std::string& key);

// True when the TXT items (DNSServiceRecord::GetTXTRecords) carry either mark.
bool IsMakerPrinter(const std::map<std::string, std::string>& txtItems);

} // namespace DNSMakerMarks
