/*
 * Changes a by-value copy in place: C:\a\b gives C:/a/b.
 */
#include "CommandLinePath.h"

#include <algorithm>

std::string WithSlashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
