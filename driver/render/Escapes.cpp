/*
 * Handles the private escapes through which the application and the driver exchange job data.
 * OEMEscape finds the device record of the surface, and Handle looks the code up in a table,
 * checks the record's size and head and runs the entry's action. Input actions store into the job
 * record, output actions answer from it or from the device, so a set must come before the get that
 * reads it. Whatever Handle does not complete goes on to the driver's own DrvEscape.
 */
#include "Escapes.h"

#include "driver/render/OemPDev.h"
#include "RenderText.h"

#include <cstring>
#include <string>

namespace {

enum class Direction { kIn, kOut };

struct EscapeEntry {
    uint32_t code;
    Direction direction;
    // The exact size of the record, head included; RecordFits accepts no other, and the actions
    // read and write the payload without checking again.
    uint32_t size;
    // Runs the escape on the job record with the input record or the output buffer; false when
    // it cannot be done.
    bool (*action)(OemPDev& pdev, BYTE* record);
};

// A payload that fills the field without a NUL is taken whole, so the read never goes past
// kEscapeTextField bytes.
std::string PayloadText(const BYTE* record) {
    const char* text = reinterpret_cast<const char*>(record + kEscapeHeadSize);
    const void* end = std::memchr(text, 0, kEscapeTextField);
    return std::string(text, end ? static_cast<const char*>(end) - text : kEscapeTextField);
}

uint32_t PayloadValue(const BYTE* record) {
    uint32_t value = 0;
    // Copied bytewise, since a caller's buffer need not be aligned for a 32-bit value.
    std::memcpy(&value, record + kEscapeHeadSize, sizeof value);
    return value;
}

// A text that does not fit the field with its NUL is not answered: a cut path or name would
// name another file or event.
bool PutText(BYTE* record, const std::string& text) {
    // Equal length is refused too, because the NUL needs one byte of the field.
    if (text.size() >= kEscapeTextField)
        return false;
    std::memcpy(record + kEscapeHeadSize, text.c_str(), text.size() + 1);
    return true;
}

bool PutValue(BYTE* record, uint32_t value) {
    std::memcpy(record + kEscapeHeadSize, &value, sizeof value);
    return true;
}

const EscapeEntry kEscapes[] = {
    {ESCAPE_SET_JOB_OPTIONS, Direction::kIn, kEscapeTextSize,
     [](OemPDev& p, BYTE* r) {
         p.Job().optionsSet = 1;
         p.Job().options = PayloadText(r);
         return true;
     }},
    {ESCAPE_SET_OUTPUT_FILE, Direction::kIn, kEscapeTextSize,
     [](OemPDev& p, BYTE* r) {
         p.Job().jobFile = PayloadText(r);
         return true;
     }},
    {ESCAPE_SET_STATUS_EVENT, Direction::kIn, kEscapeTextSize,
     [](OemPDev& p, BYTE* r) {
         p.Job().statusBuffer = PayloadText(r);
         return true;
     }},
    {ESCAPE_SET_FILE_READY_EVENT, Direction::kIn, kEscapeTextSize,
     [](OemPDev& p, BYTE* r) {
         p.Job().fileReadyEvent = PayloadText(r);
         return true;
     }},
    {ESCAPE_SET_PROCESS_ID, Direction::kIn, kEscapeValueSize,
     [](OemPDev& p, BYTE* r) {
         p.Job().processId = PayloadValue(r);
         return true;
     }},
    {ESCAPE_SET_LAUNCH_FAILED, Direction::kIn, kEscapeHeadSize,
     [](OemPDev& p, BYTE*) {
         p.Job().launchFailed = 1;
         return true;
     }},
    {ESCAPE_GET_COPY_COUNT, Direction::kOut, kEscapeValueSize,
     [](OemPDev& p, BYTE* r) { return PutValue(r, p.GetCopyCount()); }},
    {ESCAPE_GET_JOB_NAME, Direction::kOut, kEscapeTextSize,
     [](OemPDev& p, BYTE* r) { return PutText(r, ToUtf8(p.GetDocumentName())); }},
    {ESCAPE_GET_LAUNCH_FAILED, Direction::kOut, kEscapeValueSize,
     [](OemPDev& p, BYTE* r) { return PutValue(r, p.Job().launchFailed ? 1 : 0); }},
    {ESCAPE_GET_JOB_OPTIONS_SET, Direction::kOut, kEscapeValueSize,
     [](OemPDev& p, BYTE* r) { return PutValue(r, p.Job().optionsSet ? 1 : 0); }},
    {ESCAPE_GET_STATUS_EVENT, Direction::kOut, kEscapeTextSize,
     [](OemPDev& p, BYTE* r) { return PutText(r, p.Job().statusBuffer); }},
    {ESCAPE_GET_FILE_READY_EVENT, Direction::kOut, kEscapeTextSize,
     [](OemPDev& p, BYTE* r) { return PutText(r, p.Job().fileReadyEvent); }},
    {ESCAPE_GET_OUTPUT_FILE, Direction::kOut, kEscapeTextSize,
     [](OemPDev& p, BYTE* r) { return PutText(r, p.Job().jobFile); }},
};

// The size is compared before the head is read, so each size in the table must cover at least the
// three 32-bit words copied here. The code and size inside the record must repeat those of the
// call.
bool RecordFits(const EscapeEntry& entry, ULONG sizeIn, const void* in) {
    if (!in || sizeIn == 0 || sizeIn != entry.size)
        return false;
    uint32_t head[3];
    std::memcpy(head, in, sizeof head);
    return head[0] == entry.code && head[1] == entry.size && head[2] == ESCAPE_MAGIC;
}

bool Handle(OemPDev& pdev, ULONG code, ULONG sizeIn, PVOID in, ULONG sizeOut, PVOID out) {
    for (const EscapeEntry& entry : kEscapes) {
        if (entry.code != code)
            continue;
        // Output escapes need a full input record as well: its head is what identifies the
        // request.
        if (!RecordFits(entry, sizeIn, in))
            return false;
        // With the output as large as the checked input, an action can fill the payload without
        // knowing the buffer's size. An input escape may come without an output buffer.
        if (out && sizeOut != sizeIn)
            return false;
        if (entry.direction == Direction::kIn)
            return entry.action(pdev, static_cast<BYTE*>(in));
        return out && entry.action(pdev, static_cast<BYTE*>(out));
    }
    return false;
}

}  // namespace

ULONG OEMEscape(SURFOBJ* surface, ULONG code, ULONG sizeIn, PVOID in, ULONG sizeOut, PVOID out) {
    OemPDev* pdev = OemPDev::Of(surface);
    if (!pdev)
        return 0;
    // A false result covers both an unknown code and a known one whose record or action failed;
    // either way the driver gets the call with its arguments unchanged, and without a DrvEscape
    // the answer is 0.
    if (Handle(*pdev, code, sizeIn, in, sizeOut, out))
        return 1;
    const auto escape = reinterpret_cast<PFN_DrvEscape>(pdev->DriverFunction(INDEX_DrvEscape));
    return escape ? escape(surface, code, sizeIn, in, sizeOut, out) : 0;
}
