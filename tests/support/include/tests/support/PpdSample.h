// The real PPDs that the PPD tests and benchmarks read: a fixed sample of Debian's
// openprinting-ppds archive (many makers and languages, cut once at build time) and
// Ghostscript's PPDs, each where it is installed. A list is empty when its source is not
// installed; the tests then skip. Linking test_ppd_sample also defines PPD_GHOSTSCRIPT_DIR, the
// folder of Ghostscript's PPDs, when there is one, for tests that want a named one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// The PPDs of the openprinting-ppds sample, in the order of the archive.
std::vector<std::string> SamplePpds();
// Ghostscript's PPDs.
std::vector<std::string> GhostscriptPpds();
// Both of the above: every real PPD at hand.
std::vector<std::string> RealPpds();
// The PPDs of the sample that have at least `minimumSize` bytes, for the benchmarks.
std::vector<std::string> LargeSamplePpds(std::uintmax_t minimumSize);

}  // namespace TestSupport
