/*
 * Decides from a printer's TXT items whether it carries the configured maker's marks, which can be
 * changed at run time. One mutex guards both strings, and the getters return copies, so callers
 * hold no reference into the shared state.
 */
#include "discovery/DNSMakerMarks.h"

#include <mutex>

namespace DNSMakerMarks {

namespace {

std::mutex g_mutex;
std::string g_productMarker = kDefaultProductMarker;
std::string g_controllerFamilyKey = kDefaultControllerFamilyKey;

}  // namespace

std::string ProductMarker() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_productMarker;
}

std::string ControllerFamilyKey() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_controllerFamilyKey;
}

void SetProductMarker(const std::string& marker) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty marker restores the default.
    g_productMarker = marker.empty() ? kDefaultProductMarker : marker;
}

void SetControllerFamilyKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_controllerFamilyKey = key.empty() ? kDefaultControllerFamilyKey : key;
}

// Either mark is enough: a product equal to the marker, case included, or a non-empty value under
// the family key. The getters lock g_mutex themselves and it is not recursive, so it must not be
// held here.
bool IsMakerPrinter(const std::map<std::string, std::string>& txtItems) {
    auto product = txtItems.find("product");
    if (product != txtItems.end() && product->second == ProductMarker()) return true;
    auto family = txtItems.find(ControllerFamilyKey());
    return family != txtItems.end() && !family->second.empty();
}

}  // namespace DNSMakerMarks
