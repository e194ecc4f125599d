// Outside overrides of a converted or merged devmode: a program outside the system leaves key and
// value lines in a named buffer; the plug-in applies a custom page size to the public devmode and
// answers a query for the printer's id.
#pragma once

#include "driver/framework/SoupSlotID.h"
#include "win32.h"

#include <memory>
#include <string>
#include <vector>

class CfgSettings;

// The buffer's name when the PPD names none.
extern const WCHAR kOverridesBufferName[];

// Offsets in a PostScript driver devmode (from the start of the public part) that the custom page
// size writes.
struct PSDevmodeLayout {
    static constexpr DWORD kPaperSize = 78;          // dmPaperSize, 16-bit
    static constexpr DWORD kFormName = 102;          // dmFormName, 32 wide characters
    static constexpr DWORD kFormNameChars = 32;
    static constexpr DWORD kCustomWidth = 372;       // micrometres, 32-bit
    static constexpr DWORD kCustomHeight = 376;
    static constexpr DWORD kOptionIndexes = 416;     // one 16-bit option index per core feature
    static constexpr WORD kCustomPaper = 0x7FFF;
};

// A copy of a whole devmode (public and driver part) on which the overrides work.
class PSDevmode {
public:
    PSDevmode(CfgSettings* model, const DEVMODEW* devmode, DWORD size);

    const BYTE* GetDevmode() const { return m_copy.empty() ? nullptr : m_copy.data(); }
    DWORD GetSize() const { return DWORD(m_copy.size()); }
    // True when every "*CustomPageSize" entry of the lines was applied (also when there is none).
    bool ApplyOverrides(const void* text, DWORD size);
    // Width and height in inches.
    bool SetCustomPageSize(double width, double height);

private:
    template <typename T>
    void Put(DWORD offset, T value);

    CfgSettings* m_model = nullptr;
    std::vector<BYTE> m_copy;
    std::vector<SoupSlotID> m_features;
};

// Reads "%fx%f" without the process locale: blanks, a number, the letter x, a number. True only
// when both numbers are finite, above 0 and at most 1,000 (inches).
bool ParseCustomPageSize(const std::u16string& value, double* width, double* height);
// The buffer name of an option's invocation text for a process: formatted only when the text has
// at most one %d, %u, %x or %X conversion (optional zero flag and width) besides "%%", else the
// text as it stands.
std::u16string FormatOverridesName(const WCHAR* invocation, DWORD processId);

// Finds the overrides buffer of this process and applies it to devmode; true when one was found.
bool ApplyExternalOverrides(HANDLE printer, CfgSettings* model, DEVMODEW* devmode);
// Opens one buffer by name and, when it exists, applies it and writes the reply; true when it was
// opened.
bool TryOverridesBuffer(HANDLE printer, CfgSettings* model, DEVMODEW* devmode, const WCHAR* name);
// The reply to the queries of the lines ("*PrinterID: <id>\n" per "*?Query: PrinterID"), as new
// narrow text that the caller frees with delete[]; null when there is nothing to answer.
char* AnswerOverridesQueries(HANDLE printer, const void* text, DWORD size);
