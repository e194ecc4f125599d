// Output of the resource compiler: the C++ source that holds a module's resource table, and the
// dependency file that lets the build recompile it when an input changes.
//
// The table's layout is shared with the look-ups in platform/win32/src/resource.cpp, which check
// its magic, version and entry size before reading it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ResourceSet.h"

namespace w32rc {

const uint32_t kTableMagic = 0x52323357;  // "W32R"
const uint32_t kTableVersion = 1;

void WriteTableSource(const std::vector<Resource>& resources, const std::string& scriptName, std::ostream& out);

// Make-style: "<output>: <input> ...".
void WriteDepFile(const std::string& output, const std::vector<std::string>& inputs, std::ostream& out);

}  // namespace w32rc
