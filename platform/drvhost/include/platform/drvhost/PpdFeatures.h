// The driver core's own reading of a PPD: the document's features (those the core keeps in its
// devmode's option array), their options and defaults, in the order the file gives them. They
// are filed as the settings framework files its key table 3: "*OpenUI" features at the top level
// or in a group other than "InstallableOptions", "DriverProperties" and "NOXSettings"; the
// keywords Resolution, InputSlot, MediaType, LeadingEdge, UseHWMargins, OutputBin, Duplex and
// Collate wherever they stand; and, inside such a group, any statement outside a feature under
// its own keyword. A feature left open ends at the first statement that cannot belong to it.
#pragma once

#include <string>
#include <vector>

namespace DrvHost {

struct PpdFeature {
    std::string keyword;  // without the leading '*'
    std::vector<std::string> options;
    int defaultOption = -1;  // index into options, -1 when the default names none of them
    // Each option's PostScript (the quoted invocation value without its quotes; empty for none),
    // in the order of options.
    std::vector<std::string> code;
    // Where the code goes ("*OrderDependency: <order> <section> *<keyword>"): the section
    // ("AnySetup" when the PPD names none) and the order within it.
    std::string section = "AnySetup";
    double order = 0;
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
