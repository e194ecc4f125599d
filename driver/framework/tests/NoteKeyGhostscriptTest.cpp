// The set-up code of note keys run by a real interpreter: a note's text reaches its
// invocation byte for byte, the print size reaches the page-property operator as a
// five-number array, and a colour-server value arrives as UTF-8 behind its signature.
#include "KeyNoteSetting.h"
#include "KeyOptRecords.h"
#include "PPDTestUtil.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using keytest::Record;
using keytest::TestState;

constexpr const char* kGhostscript = "/usr/bin/gs";

// Runs a job on the null device, bounded by timeout(1); answers the exit status (-1 when it did
// not end by itself) and the output.
int RunGhostscript(const std::string& job, std::string* output) {
    const std::string command = std::string("timeout -k 5 120 ") + kGhostscript +
                                " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + job + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output->append(chunk, n);
    const int status = ::pclose(pipe);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Record NoteRecord(SHORT key, SHORT invocation) {
    return keytest::NoteRecord(key, invocation, -1, -1, 64);
}

std::string Block(const CKeyBaseSetting& key, CDrvState* ctx) {
    const DWORD need = key.GetSetupCodeA(ctx, nullptr, 0);
    std::vector<char> code(need + 1, 0);
    if (need == 0 || key.GetSetupCodeA(ctx, code.data(), need) == 0)
        return {};
    return code.data();
}

TEST(NoteKeyGhostscript, SetupCodeRunsAndCarriesTheText) {
    if (::access(kGhostscript, X_OK) != 0)
        GTEST_SKIP() << "Ghostscript is not installed";
    TestState t;
    t.state.SetCodePage(1252);

    // A text that would end the string and run code of its own if it were not escaped.
    std::unique_ptr<CKeyNoteSetting> note(CKeyNoteSetting::Create(
        &t.soup, NoteRecord(t.Slot(u"*NXJobNote"), t.Slot(u"userdict /Note (<*NXJobNote>) put")).data()));
    ASSERT_EQ(note->SetText(&t.soup, nullptr, nullptr, u"a(b)\\c) quit (%\u00FC"), 1);

    std::unique_ptr<CKeyCustPrintSz> size(
        CKeyCustPrintSz::Create(&t.soup, NoteRecord(t.Slot(u"*CustomPrintSize"), -1).data()));
    ASSERT_EQ(size->SetText(&t.soup, nullptr, nullptr, u"210 297"), 1);

    std::unique_ptr<CKeyHuelineBiDi> colour(CKeyHuelineBiDi::Create(
        &t.soup, NoteRecord(t.Slot(u"*~NXSimulation"), t.Slot(u"userdict /Sim (<*NXSimulation>) put")).data()));
    const std::u16string signed_ = std::u16string{239, 187, 191} + u"\u00E9t\u00E9";
    ASSERT_EQ(colour->SetText(&t.soup, nullptr, nullptr, signed_.c_str()), 1);

    const std::string noteBlock = Block(*note, &t.state);
    const std::string sizeBlock = Block(*size, &t.state);
    const std::string colourBlock = Block(*colour, &t.state);
    ASSERT_FALSE(noteBlock.empty());
    ASSERT_FALSE(sizeBlock.empty());
    ASSERT_FALSE(colourBlock.empty());

    // The printer's page-property operator, as a printer that knows it would run it.
    const std::string job =
        "/out (%stdout) (w) file def\n"
        "userdict /JQJNOXsetpageproperties { /JQJsetPrintSize get userdict /Size 3 -1 roll put } put\n" +
        noteBlock + sizeBlock + colourBlock +
        "out Note writehexstring out (\\n) writestring\n"
        "Size { out exch 10 string cvs writestring out ( ) writestring } forall out (\\n) writestring\n"
        "out Sim writehexstring out (\\n) writestring\n";
    ppdtest::TextFolder folder;
    std::string output;
    EXPECT_EQ(RunGhostscript(folder.Write("notes.ps", job), &output), 0);
    // The note's text in code page 1252, the size array, the UTF-8 value with its signature.
    EXPECT_EQ(output,
              "612862295c63292071756974202825fc\n"
              "210 297 0 0 1 \n"
              "efbbbfc3a974c3a9\n");
}

}  // namespace
