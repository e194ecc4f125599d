// Names the kind a Value holds, checking on the way that exactly one kind test answers.
#pragma once

#include <string>

#include "value/Value.h"

inline std::string Kind(const Value& value)
{
    const std::pair<bool, const char*> tests[] = {
        {value.IsNil(), "nil"},         {value.IsBool(), "bool"},
        {value.IsInt(), "int"},         {value.IsLongLong(), "longlong"},
        {value.IsDouble(), "double"},   {value.IsString(), "string"},
        {value.IsVector(), "vector"},   {value.IsMap(), "map"},
    };
    std::string kind;
    for (const auto& [answer, name] : tests) {
        if (answer)
            kind += kind.empty() ? name : std::string("+") + name;
    }
    return kind.empty() ? "none" : kind;
}
