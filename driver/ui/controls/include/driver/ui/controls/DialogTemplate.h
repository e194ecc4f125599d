// Dialog templates in memory: a property page is added from its own copy of a dialog resource in
// the extended form (DLGTEMPLATEEX), converted from the plain form when the resource has that one.
// Every read stays inside the resource: a template whose fields run past the given size is
// refused.
#pragma once

#include "win32.h"

#include <cstddef>
#include <memory>

// An owned template copy and its size in bytes.
struct DialogTemplateCopy {
    std::unique_ptr<BYTE[]> data;
    size_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

// The extended copy of a template of `size` bytes: an extended template copied whole (up to the
// end of its last item), a plain one converted. Empty when the template is malformed, runs past
// `size`, or memory runs out.
DialogTemplateCopy ToDialogTemplateEx(const void* tmpl, size_t size);

// The caption field inside a template of either form (a string or 0xFFFF and an ordinal), or null
// when the header runs past `size`.
const WCHAR* DialogTemplateTitle(const void* tmpl, size_t size);

// Size in bytes of an extended template from its start to the end of its last item's creation
// data; 0 when it runs past `size`.
size_t DialogTemplateExSize(const void* tmpl, size_t size);

// Size of the extended form of a plain template; 0 when the plain one runs past `size`.
size_t ConvertedTemplateSize(const void* tmpl, size_t size);

// Offset just past the sz_Or_Ord field at `offset` (0xFFFF and an ordinal, or a NUL-terminated
// UTF-16 string); 0 when it runs past `size`.
size_t SkipSzOrOrd(const BYTE* base, size_t offset, size_t size);

// The style bits that make a dialog's caption; a page's copy has them cleared.
constexpr DWORD kDialogCaptionStyle = 0x00C00000;
