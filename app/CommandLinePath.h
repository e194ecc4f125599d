#pragma once

#include <string>

// Paths in the command line may be written with either separator: the path with '/' only.
std::string WithSlashes(std::string path);
