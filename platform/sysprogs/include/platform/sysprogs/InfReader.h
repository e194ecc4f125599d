// The driver package INF as the printer set-up command reads it: sections of "key = value"
// lines and bare entries, ';' comments, quoted texts and %name% texts from [Strings]. Of the INF
// language only what a package of this system uses is read:
//
//   [Manufacturer]            <maker> = <models section>[, <decoration>...]
//   [<models section>.NTamd64] (or the undecorated one)   "<model>" = <install section>
//   [<install section>]       CopyFiles = <file list section>[, ...]
//                             DataFile = <PPD>
//                             UIPlugin = <user-interface plug-in>      (optional)
//                             RenderPlugin = <rendering plug-in>       (optional)
//   [<file list section>]     one file name a line
//   [SourceDisksNames.amd64]  1 = <description>,,,<folder beside the INF holding the files>
//
// File names are plain names: no folder, no "..", no control characters.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sysprogs {

struct InfLine {
    std::string key;     // empty for a bare entry
    std::vector<std::string> values;  // the comma-separated fields, unquoted, %names% replaced
    int line = 0;
};

class Inf {
public:
    // Reads the INF text. False with a message naming the line on a malformed text.
    bool Parse(const std::string& text, std::string* error);

    // The lines of a section (names compare without case); null when there is none.
    const std::vector<InfLine>* Section(const std::string& name) const;

private:
    std::map<std::string, std::vector<InfLine>> sections_;  // by lower-case name
};

// What installing one model takes.
struct InfModel {
    std::string installSection;
    std::string dataFile, uiPlugin, renderPlugin;
    std::vector<std::string> files;  // every file to copy, the named ones among them
    std::string sourceFolder;         // relative to the INF's folder; empty: the INF's own
};

// The model's install data. False with a message when the model is not in the INF, a section it
// needs is missing, a name is not plain or a named file is not among those copied.
bool FindModel(const Inf& inf, const std::string& model, InfModel* out, std::string* error);

// True for a plain file name.
bool IsPlainFileName(const std::string& name);

}  // namespace sysprogs
