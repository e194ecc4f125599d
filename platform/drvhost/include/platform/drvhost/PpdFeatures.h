// The driver core's own reading of a PPD: its user-interface features (the "*OpenUI" and
// "*JCLOpenUI" blocks), their options and defaults, in the order the file gives them. The
// features of the groups "InstallableOptions", "DriverProperties" and "NOXSettings" are the
// printer's, not the document's, and are left out, as the settings framework files them apart.
#pragma once

#include <string>
#include <vector>

namespace DrvHost {

struct PpdFeature {
    std::string keyword;  // without the leading '*'
    std::vector<std::string> options;
    int defaultOption = -1;  // index into options, -1 when the default names none of them
};

class PpdFeatures {
public:
    // Reads the PPD at path (UTF-8 file system path). False with a message on failure; a
    // statement that cannot be read is skipped.
    bool Read(const std::string& path, std::string* error);
    // Reads PPD text held in memory.
    void Parse(const std::string& text);

    const std::vector<PpdFeature>& Features() const { return features_; }
    // The feature's index, -1 when the PPD has none of that keyword (with or without '*').
    int Find(const std::string& keyword) const;
    // The option's index in the feature, -1 when it has none of that name.
    int FindOption(int feature, const std::string& option) const;
    // FNV-1a over the keywords in order, each ended by a NUL.
    unsigned Fingerprint() const;

private:
    std::vector<PpdFeature> features_;
};

}  // namespace DrvHost
