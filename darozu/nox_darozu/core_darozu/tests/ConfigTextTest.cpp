// Configuration text files: the printed form, the converter cfg-conv.pl under the real perl, how
// cfg_GroupLoadFromFile finds files and runs the converter, and cfg_GroupSaveFile.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ChildFaults.h"
#include "ConfigFileSupport.h"
#include "nox_config.h"
#include "tests/support/Child.h"

namespace {

using namespace config_test;
using darozu_test::ReadAll;
using darozu_test::WriteAll;

// Collects what cfg_PrintGroupOrKey writes into memory. open_memstream sets buffer and length
// reliably only after a flush or close, so the stream is closed before the text is taken, and the
// buffer is then freed by hand.
std::string Printed(cfg_Handle_t h, const char *path, int *rc = nullptr) {
  char *buffer = nullptr;
  size_t length = 0;
  FILE *f = open_memstream(&buffer, &length);
  const int result = cfg_PrintGroupOrKey(h, path, f);
  std::fclose(f);
  std::string text(buffer, length);
  std::free(buffer);
  if (rc != nullptr) *rc = result;
  return text;
}

bool Exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Runs each test in its own folder with the three NOX_ variables unset and puts them back
// afterwards. TearDown deletes root but not loaded_, so a test that calls LoadFile has to finish
// with Drop.
class ConfigText : public darozu_test::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    for (const char *name : {"NOX_CONFIG_DIR", "NOX_CONFIG_OVERRIDES_DIR", "NOX_PERL_DIR"}) {
      const char *value = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. The
      // flag keeps a variable that was set to an empty string apart from one that was not set.
      env_.push_back({name, value != nullptr, value != nullptr ? value : ""});
      unsetenv(name);
    }
    ASSERT_EQ(cfg_Create(nullptr, 0, &root), 0);
  }
  void TearDown() override {
    EXPECT_EQ(cfg_GroupDelete(root, nullptr), 0);
    for (const auto &s : env_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
    FolderTest::TearDown();
  }

  std::string Folder(const std::string &name) {
    const std::string path = dir + "/" + name;
    // Makes a single level below the test's folder. A folder that already exists counts as a
    // failure.
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    return path;
  }
  void Script(const std::string &path, const std::string &text) {
    WriteAll(path, text);
    ::chmod(path.c_str(), 0755);
  }
  // Loads name into a new configuration and keeps it as loaded (0 when the load failed), with
  // what was reported.
  cfg_Handle_t LoadFile(const char *name, std::string *reported = nullptr) {
    // The capture is taken here, so a caller must not hold one of its own around LoadFile.
    testing::internal::CaptureStderr();
    cfg_Handle_t h = cfg_GroupLoadFromFile(name, 0, 0, nullptr);
    const std::string text = testing::internal::GetCapturedStderr();
    if (reported != nullptr) *reported = text;
    // The earlier configuration goes away even when the new load failed, so a handle from a
    // previous LoadFile is invalid after the next one.
    if (loaded_ != 0) cfg_GroupDelete(loaded_, nullptr);
    loaded_ = h;
    return h;
  }
  void Drop() {
    if (loaded_ != 0) {
      EXPECT_EQ(cfg_GroupDelete(loaded_, nullptr), 0);
    }
    loaded_ = 0;
  }

  cfg_Handle_t root = 0;
  // 0 means that nothing is loaded; LoadFile stores 0 here after a failure too.
  cfg_Handle_t loaded_ = 0;

 private:
  struct EnvValue {
    const char *name;
    bool set;
    std::string value;
  };
  std::vector<EnvValue> env_;
};

TEST_F(ConfigText, PrintsTheTwoGoldenForms) {
  cfg_KeySet_u32(root, "k", 5);
  cfg_Handle_t g = 0;
  ASSERT_EQ(cfg_GroupCreate(root, "g", &g), 0);
  int rc = -1;
  EXPECT_EQ(Printed(root, nullptr, &rc), "{\n  k => u32(5),\n  'g' => {\n  },\n};\n");
  EXPECT_EQ(rc, 0);
  // The key k stays behind on purpose or not, but the expected text below lacks it: loading an
  // image replaces what the root held.
  ASSERT_EQ(cfg_GroupDelete(root, "g"), 0);

  // Every type, keys without data, wrapped lists and texts, and nesting.
  std::string bytes30;
  for (int i = 0; i < 30; ++i) bytes30 += static_cast<char>(i);
  // 60 + 5 + 35 gives 100 characters. The printer breaks after 65, straight behind the part that
  // looks like the end of an entry, so the wrap falls at the most confusing place.
  const std::string text100 = std::string(60, 'x') + "'), #" + std::string(35, 'y');
  Image image;
  // The size before a text counts its NUL, hence 101 for t, while the printed remark says 100. The
  // Bool value 0x100 has a zero low byte, so looking at that byte alone would print No.
  image.Name("/")
      .Key("a", 0x11)
      .Key("b", 1).U32(30).Raw(bytes30)
      .Key("c", 0x17)
      .Key("d", 8).U32(10).U32(6).Raw(std::string("x\0yz\0\0", 6))
      .Key("e", 3).U32(8).U32(1).U32(0xFFFFFFFF)
      .Key("f", 5).U32(0x100)
      .Key("g", 6).Float("0.5")
      .Key("h", 4).U32(0xFFFFFFFF)
      .Key("i", 7).U32(8).Float("1").Float("2")
      .Key("j", 0x18)
      .Key("t", 2).U32(101).Raw(text100 + '\0')
      .End()
      .Name("sub").Key("n", 4).U32(7).End().Name("deeper").End().End().End()
      .End()
      .End();
  ASSERT_EQ(Load(root, image.Bytes()), 0);
  // The first line of b holds 17 bytes, 0x00 to 0x10, and continuation lines start without indent.
  // u32 values print as signed, so 0xFFFFFFFF appears as -1.
  const std::string expected =
      "{\n"
      "  a => u8ar(None),\n"
      "  b => u8ar(0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0a,0x0b,0x0c,0x0d,0x0e,0x0f,0x10,\n"
      "0x11,0x12,0x13,0x14,0x15,0x16,0x17,0x18,0x19,0x1a,0x1b,0x1c,0x1d),# 30\n"
      "  c => f32ar(None),\n"
      "  d => ascii('yz'), # 2\n"
      "  e => u32ar(1,-1),# 2\n"
      "  f => Bool(Yes),\n"
      "  g => float(0.5),\n"
      "  h => u32(-1),\n"
      "  i => f32ar(),\n"
      "  j => ascii(None),\n"
      "  t => ascii('" + text100.substr(0, 65) + "\n" + text100.substr(65) + "'), # 100\n"
      "  'sub' => {\n"
      "    n => u32(7),\n"
      "    'deeper' => {\n"
      "    },\n"
      "  },\n"
      "};\n";
  EXPECT_EQ(Printed(root, nullptr), expected);
}

TEST_F(ConfigText, PrintsOneKeyOrGroupByPathAndSaysWhatItCannotOpen) {
  cfg_Handle_t g = 0;
  ASSERT_EQ(cfg_GroupCreate(root, "g", &g), 0);
  cfg_KeySet_Ascii(g, "x", "hi");
  int rc = -1;
  EXPECT_EQ(Printed(root, "g/x", &rc), "Key 'g/x': ascii('hi'), # 2\n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Printed(root, "g", &rc), "'g' => {\n  x => ascii('hi'), # 2\n},\n");
  // The complaint goes into the output stream itself, not to stderr, and the return code carries
  // the error as well.
  EXPECT_EQ(Printed(root, "nope", &rc), "cfg_GroupPrint(): Unable to open group/key 'nope'\n\n");
  EXPECT_EQ(rc, cfg_E_NOT_FOUND);
  // Handle 0 prints nothing and counts as success.
  EXPECT_EQ(Printed(0, nullptr, &rc), "");
  EXPECT_EQ(rc, 0);

  // Through an overlay its own values win.
  cfg_Handle_t overlay = 0;
  // The clone lies over g: setting x in it changes what the overlay prints, while g keeps "hi".
  ASSERT_EQ(cfg_GroupClone(g, &overlay), 0);
  cfg_KeySet_Ascii(overlay, "x", "mine");
  EXPECT_EQ(Printed(overlay, nullptr), "'g' => {\n  x => ascii('mine'), # 4\n},\n");
  EXPECT_EQ(Printed(g, nullptr), "'g' => {\n  x => ascii('hi'), # 2\n},\n");
  EXPECT_EQ(cfg_GroupDelete(overlay, nullptr), 0);
}

// Keys of every type the printer writes in full, with names and texts that the notation must
// keep apart from its own punctuation.
void FillPrintable(cfg_Handle_t g) {
  uint8_t bytes[40];
  // Forty bytes are more than one printed line takes, so the converter has to join wrapped arrays
  // again.
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<uint8_t>(200 + i);
  // The last two values have the top bit set and print as negative numbers, which must come back
  // as the same 32-bit patterns.
  const uint32_t words[] = {0, 7, 0xFFFFFFFF, 0x80000000};
  ASSERT_EQ(cfg_KeySet(g, "bytes", cfg_T_u8ar, bytes, sizeof bytes), 0);
  ASSERT_EQ(cfg_KeySet(g, "b1", cfg_T_u8ar, bytes, 1), 0);
  ASSERT_EQ(cfg_KeySet(g, "words", cfg_T_u32ar, words, sizeof words), 0);
  cfg_KeySet_u32(g, "number", 0xFFFFFFFE);
  cfg_KeySet_Bool(g, "yes", 1);
  cfg_KeySet_Bool(g, "no", 0);
  cfg_KeySet_Float(g, "half", 0.5f);
  // 0.1 has no exact binary form, so this key comes back equal only if enough digits are printed.
  cfg_KeySet_Float(g, "tenth", 0.1f);
  cfg_KeySet_Ascii(g, "empty", "");
  // Holds quotes, a backslash and a '#' that looks like the start of a remark; unescaped, the text
  // would appear to end early.
  cfg_KeySet_Ascii(g, "quoted", "it's a 'quote'), # 3 \\ and \"more\"");
  // Puts a real line break at position 64, next to where the printer wraps, so the two kinds of
  // break must stay distinguishable.
  cfg_KeySet_Ascii(g, "long", (std::string(64, 'l') + "\n" + std::string(150, 'm') + "'),").c_str());
  ASSERT_EQ(cfg_KeySet(g, "choice", cfg_T_EnumAscii, "red\0green\0", 0), 0);
  // These names contain the comment sign, the arrow and the closing brace, which would be taken
  // for notation if printed bare.
  cfg_KeySet_u32(g, "#hash", 1);
  cfg_KeySet_u32(g, "a=>b", 2);
  cfg_KeySet_u32(g, "},", 3);
  cfg_Handle_t inner = 0, deeper = 0;
  ASSERT_EQ(cfg_GroupCreate(g, "it's", &inner), 0);
  cfg_KeySet_u32(inner, "n", 1);
  ASSERT_EQ(cfg_GroupCreate(inner, "{deeper}", &deeper), 0);
  cfg_KeySet_Ascii(deeper, "t", "x");
}

TEST_F(ConfigText, PrintConvertAndLoadGiveAnEqualConfiguration) {
  FillPrintable(root);
  const std::string folder = Folder("cfg");
  ASSERT_TRUE(WriteAll(folder + "/printed.cfg", Printed(root, nullptr)));
  setenv("NOX_CONFIG_DIR", folder.c_str(), 1);
  std::string reported;
  const cfg_Handle_t loaded = LoadFile("printed", &reported);
  ASSERT_NE(loaded, 0u) << reported;
  // "choice" is printed as the plain text it selects, so it returns without its list; the compare
  // must still find it equal. Both directions are checked, in case one side holds a key that the
  // other lacks.
  EXPECT_EQ(cfg_GroupCompare(loaded, root), 1);
  EXPECT_EQ(cfg_GroupCompare(root, loaded), 1);
  EXPECT_EQ(Printed(loaded, nullptr), Printed(root, nullptr));
  Drop();
}

TEST_F(ConfigText, TheEnvironmentNamesTheFoldersAndThePerl) {
  const std::string config = Folder("config");
  const std::string overrides = Folder("overrides");
  // The blank in the folder name shows whether the path to perl is passed on whole.
  const std::string perlDir = Folder("perl dir");
  // A perl that leaves a mark and runs the real one.
  Script(perlDir + "/perl", "#!/bin/sh\necho ran >> \"" + dir + "/perl-ran\"\nexec /usr/bin/perl \"$@\"\n");
  // The different values of k tell which of the two text files was loaded.
  WriteAll(config + "/printer.cfg", "{ k => u32(1), };\n");
  WriteAll(config + "/printer.txt.cfg", "{ k => u32(2), };\n");
  setenv("NOX_CONFIG_DIR", config.c_str(), 1);

  // Only the configuration folder: the binary file goes beside the text file.
  ASSERT_NE(LoadFile("printer"), 0u);
  EXPECT_EQ(cfg_KeyGet_u32(loaded_, "k"), 1u);
  EXPECT_TRUE(Exists(config + "/printer.cfg.bin"));
  EXPECT_FALSE(Exists(dir + "/perl-ran")) << "without NOX_PERL_DIR the system's perl runs";

  // ".cfg" is kept, anything else gets it appended.
  ASSERT_NE(LoadFile("printer.cfg"), 0u);
  EXPECT_EQ(cfg_KeyGet_u32(loaded_, "k"), 1u);
  // ".txt" is not ".cfg", so the name becomes printer.txt.cfg and k is 2.
  ASSERT_NE(LoadFile("printer.txt"), 0u);
  EXPECT_EQ(cfg_KeyGet_u32(loaded_, "k"), 2u);

  // The overrides folder takes the binary file; the perl folder, with or without its '/'.
  setenv("NOX_CONFIG_OVERRIDES_DIR", overrides.c_str(), 1);
  setenv("NOX_PERL_DIR", perlDir.c_str(), 1);
  ::unlink((config + "/printer.cfg.bin").c_str());
  ASSERT_NE(LoadFile("printer"), 0u);
  EXPECT_TRUE(Exists(overrides + "/printer.cfg.bin"));
  EXPECT_FALSE(Exists(config + "/printer.cfg.bin"));
  setenv("NOX_PERL_DIR", (perlDir + "/").c_str(), 1);
  ASSERT_NE(LoadFile("printer"), 0u);
  // Two loads leave two marks: the converter runs again although the first of them already made
  // the binary file.
  EXPECT_EQ(ReadAll(dir + "/perl-ran"), "ran\nran\n");

  // Without the text file the binary file loads as it is, and nothing runs.
  ::unlink((config + "/printer.cfg").c_str());
  // This perl would leave a third mark and fail, so a load that succeeds with two marks proves it
  // was not started.
  Script(perlDir + "/perl", "#!/bin/sh\necho ran >> \"" + dir + "/perl-ran\"\nexit 1\n");
  ASSERT_NE(LoadFile("printer"), 0u);
  EXPECT_EQ(cfg_KeyGet_u32(loaded_, "k"), 1u);
  EXPECT_EQ(ReadAll(dir + "/perl-ran"), "ran\nran\n");

  // Neither file: reported, and nothing is made.
  std::string reported;
  EXPECT_EQ(LoadFile("absent", &reported), 0u);
  EXPECT_NE(reported.find("neither "), std::string::npos) << reported;
  EXPECT_NE(reported.find("absent.cfg nor "), std::string::npos) << reported;

  // Paths past their limits (the binary file's 259 bytes) are refused before anything runs.
  const std::string fits(258 - overrides.size() - std::strlen("/.cfg.bin"), 'n');
  EXPECT_EQ(LoadFile(fits.c_str(), &reported), 0u);
  EXPECT_NE(reported.find("neither "), std::string::npos) << reported;
  EXPECT_EQ(LoadFile((fits + "n").c_str(), &reported), 0u);
  EXPECT_NE(reported.find("config file name or path is too long"), std::string::npos) << reported;
  Drop();
}

TEST_F(ConfigText, AFailingConverterFailsTheLoadAndAnOldBinaryIsNotLoaded) {
  const std::string config = Folder("config");
  setenv("NOX_CONFIG_DIR", config.c_str(), 1);
  WriteAll(config + "/printer.cfg", "{ k => u32(2), };\n");
  // The old binary is valid and says 1 while the text says 2. A loader that fell back on it after
  // a failed conversion would return a handle and hide the failure.
  cfg_KeySet_u32(root, "k", 1);
  FILE *old = std::fopen((config + "/printer.cfg.bin").c_str(), "wb");
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(cfg_GroupSave(root, old, nullptr), 0);
  std::fclose(old);

  const struct {
    const char *what;
    std::string script;
  } converters[] = {
      {"exits 1", "exit 1;\n"},
      {"answers 0 and writes nothing", "exit 0;\n"},
  };
  for (const auto &c : converters) {
    SCOPED_TRACE(c.what);
    // A cfg-conv.pl in the configuration folder is used before the library's own. The second
    // script shows that an exit code of 0 is not enough: the binary file must really have been
    // produced.
    WriteAll(config + "/cfg-conv.pl", c.script);
    std::string reported;
    EXPECT_EQ(LoadFile("printer", &reported), 0u);
    EXPECT_NE(reported.find("unable to build "), std::string::npos) << reported;
  }
  // A perl that cannot start.
  ::unlink((config + "/cfg-conv.pl").c_str());
  setenv("NOX_PERL_DIR", (dir + "/no such folder").c_str(), 1);
  EXPECT_EQ(LoadFile("printer"), 0u);
  unsetenv("NOX_PERL_DIR");
  // The library's own converter reports the text's faults and fails likewise.
  WriteAll(config + "/printer.cfg", "{ k => u32(2), K => u32(3), };\n");
  std::string reported;
  EXPECT_EQ(LoadFile("printer", &reported), 0u);
  EXPECT_NE(reported.find("'K' appears twice"), std::string::npos) << reported;
  Drop();
}

TEST_F(ConfigText, ANameWithQuotesBlanksAndCommandsReachesTheConverterWhole) {
  // The folder name carries quotes, a command substitution and a trailing backslash, each of which
  // a shell would interpret if the path were pasted into a command line.
  const std::string config = Folder("con fig \"x\" $(touch ran-in-folder) \\");
  setenv("NOX_CONFIG_DIR", config.c_str(), 1);
  // A '\\' in the name is reported (it looks like a path) and still used as it stands.
  const std::string name = "a \"b\" 'c' $(touch ran) `touch ran2` x\\";
  WriteAll(config + "/" + name + ".cfg", "{ k => u32(9), };\n");
  std::string reported;
  ASSERT_NE(LoadFile(name.c_str(), &reported), 0u) << reported;
  EXPECT_EQ(cfg_KeyGet_u32(loaded_, "k"), 9u);
  EXPECT_TRUE(Exists(config + "/" + name + ".cfg.bin"));
  // If a shell had expanded one of the names, its touch would have left a file in the working
  // directory or one of these folders.
  for (const std::string &mark : {dir + "/ran-in-folder", config + "/ran", std::string("ran"), std::string("ran2"),
                                  std::string("ran-in-folder")})
    EXPECT_FALSE(Exists(mark)) << mark;
  Drop();
}

TEST_F(ConfigText, TheConverterNotation) {
  const std::string config = Folder("cfg");
  setenv("NOX_CONFIG_DIR", config.c_str(), 1);
  // The commas after neg and e's neighbours show that a line break can also separate entries. In
  // enumascii the part after ';' is the selection: without it the first name is chosen, and None
  // leaves the key without data.
  WriteAll(config + "/good.cfg",
           "# a comment\n"
           "'top' => {  # the loader names the top group\n"
           "  hex => u32(0x10), neg => u32(-2)\n"
           "  yes => Yes, no => Bool(No),\n"
           "  e => enum('second'),\n"
           "  list => enumascii('a', 'b'; 'b'), unselected => enumascii('a'; None),\n"
           "  first => enumascii('one', 'two'),\n"
           "  esc => ascii('it\\'s \\\\ \\n'),\n"
           "  floats => f32ar(0.5, -1e3),\n"
           "  none => u32(None),\n"
           "  group => { inner => u8ar(1, 0xff), },\n"
           "};\n");
  std::string reported;
  ASSERT_NE(LoadFile("good", &reported), 0u) << reported;
  const cfg_Handle_t h = loaded_;
  EXPECT_EQ(cfg_KeyGet_u32(h, "hex"), 0x10u);
  EXPECT_EQ(cfg_KeyGet_u32(h, "neg"), 0xFFFFFFFEu);
  EXPECT_EQ(cfg_KeyGet_Bool(h, "yes"), 1);
  EXPECT_EQ(cfg_KeyGet_Bool(h, "no"), 0);
  EXPECT_STREQ(cfg_KeyGet_Ascii(h, "e"), "second");
  EXPECT_STREQ(cfg_KeyGet_Ascii(h, "list"), "b");
  EXPECT_STREQ(cfg_KeyGet_EnumAscii(h, "list", 0), "a");
  EXPECT_STREQ(cfg_KeyGet_Ascii(h, "first"), "one");
  cfg_Type_t type;
  uint32_t size = 0;
  EXPECT_EQ(cfg_KeyGet(h, "unselected", &type, nullptr, &size), cfg_E_NO_DATA);
  EXPECT_EQ(cfg_KeyGet(h, "none", &type, nullptr, &size), cfg_E_NO_DATA);
  EXPECT_STREQ(cfg_KeyGet_Ascii(h, "esc"), "it's \\ \n");
  float floats[2] = {};
  cfg_KeyGet_f32ar(h, "floats", floats, nullptr, sizeof floats);
  EXPECT_EQ(floats[0], 0.5f);
  EXPECT_EQ(floats[1], -1000.0f);
  uint8_t bytes[2] = {};
  // '/' separates groups in a path, which is why the table below has a/b refused as a name.
  cfg_KeyGet_u8ar(h, "group/inner", bytes, nullptr, 2);
  EXPECT_EQ(bytes[1], 0xFF);

  // The braces are balanced, so the depth of 257 groups inside the top one is the sole reason to
  // refuse this text.
  std::string deep = "{";
  for (int i = 0; i < 257; ++i) deep += " g => {";
  for (int i = 0; i < 257; ++i) deep += " },";
  deep += " };";
  // The two u32 rows lie one above 4294967295 and one below -2147483648. Printed forms that were
  // cut short must be refused too, or the placeholder would be loaded as if it were a value.
  const struct {
    const char *text;
    const char *message;
  } refused[] = {
      {"{ k => u32(1), K => u32(2), };", "'K' appears twice"},
      {"{ 'g' => {}, G => {}, };", "'G' appears twice"},
      {"{ a/b => u32(1), };", "bad name"},
      {"{ k => u8ar(256), };", "byte out of range"},
      {"{ k => u8ar(), };", "u8ar needs"},
      {"{ k => u8ar( <too long to display>), };", "not printed in full"},
      {"{ k => ascii(' <too long to display>\n};", "not printed in full"},
      {"{ k => nope(1), };", "unknown type"},
      {"{ k => float(1e300), };", "does not fit 32 bits"},
      {"{ k => u32(4294967296), };", "out of range"},
      {"{ k => u32(-2147483649), };", "out of range"},
      {"{ k => enumascii('a'; 'b'), };", "not in the list"},
      {"{ k => u32(1), ", "missing '}'"},
      {"{ k => u32(1) }; more", "after the top group"},
      {deep.c_str(), "nested too deeply"},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.text);
    WriteAll(config + "/bad.cfg", r.text);
    EXPECT_EQ(LoadFile("bad", &reported), 0u);
    EXPECT_NE(reported.find(r.message), std::string::npos) << reported;
  }
  Drop();
}

TEST_F(ConfigText, LoadsIntoAGivenConfigurationAndLeavesItWhenTheLoadFails) {
  const std::string config = Folder("cfg");
  setenv("NOX_CONFIG_DIR", config.c_str(), 1);
  WriteAll(config + "/part.cfg", "{ k => u32(4), };\n");
  cfg_KeySet_u32(root, "kept", 1);
  // These calls load into root and so cannot go through LoadFile; the capture keeps the expected
  // reports out of the test's output.
  testing::internal::CaptureStderr();
  // Success returns the handle that was passed in, and the file's keys land below the subgroup
  // "part".
  EXPECT_EQ(cfg_GroupLoadFromFile("part", root, 0, "part"), root);
  EXPECT_EQ(cfg_KeyGet_u32(root, "part/k"), 4u);
  // Loading twice into the same subgroup is refused, not merged.
  EXPECT_EQ(cfg_GroupLoadFromFile("part", root, 0, "part"), 0u) << "the subgroup exists";
  // With 1 as the third argument and no subgroup, a key that the root does not already have fails
  // the load.
  EXPECT_EQ(cfg_GroupLoadFromFile("part", root, 1, nullptr), 0u) << "k is not in the root";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cfg_KeyGet_u32(root, "kept"), 1u);
}

TEST_F(ConfigText, SaveFileWritesTheBinaryFormBesideTheName) {
  FillEveryType(root);
  const std::string name = dir + "/saved";
  // ".cfg.bin" is added to a bare name. A name that already ends in ".cfg" is accepted as well.
  EXPECT_EQ(cfg_GroupSaveFile(root, name.c_str()), 0);
  EXPECT_EQ(ReadAll(name + ".cfg.bin"), Saved(root));
  EXPECT_EQ(cfg_GroupSaveFile(root, (name + ".cfg").c_str()), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(cfg_GroupSaveFile(root, (dir + "/missing/saved").c_str()), cfg_E_OPEN_FOR_WRITE);
  cfg_Handle_t overlay = 0;
  ASSERT_EQ(cfg_GroupClone(root, &overlay), 0);
  // An overlay cannot be saved. The name is that of the good file above, so the later comparison
  // can show that the refusal came without damaging it.
  EXPECT_EQ(cfg_GroupSaveFile(overlay, name.c_str()), cfg_E_UNFINISHED);
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("cfg_GroupSaveFile("), std::string::npos);
  EXPECT_EQ(ReadAll(name + ".cfg.bin"), Saved(root)) << "a failed save keeps the file it would replace";
  EXPECT_EQ(cfg_GroupDelete(overlay, nullptr), 0);
}

// A writer that fills the binary file slowly under an exclusive lock.
int SlowWrite(void *stream, const void *bytes, uint32_t count) {
  std::this_thread::sleep_for(std::chrono::microseconds(300));
  // Writes the block as one item, so fwrite answers 1 or 0 and a partial write counts as failure.
  // A count of 0 would also give 1, since fwrite then returns 0.
  return std::fwrite(bytes, count, 1, static_cast<FILE *>(stream)) == 1 ? 0 : 1;
}

TEST_CHILD(config_locked_writer) {
  // args: the binary file, the mark to write once the lock is held
  const int fd = ::open(args.at(0).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 2;
  // Written only after the lock is held: the parent waits for this mark, so its load cannot start
  // before the file is locked.
  darozu_test::WriteAll(args.at(1), "locked");
  cfg_Handle_t h = 0;
  if (cfg_Create(nullptr, 0, &h) != 0) return 3;
  for (int i = 0; i < 300; ++i) cfg_KeySet_u32(h, ("key" + std::to_string(i)).c_str(), static_cast<uint32_t>(i));
  // fdopen takes over the descriptor without truncating, and fclose below closes it, so there is
  // no separate close.
  FILE *f = fdopen(fd, "wb");
  const int rc = cfg_GroupSave(h, f, SlowWrite);
  // Must come before the unlock. Bytes still in the stream's buffer would otherwise reach the file
  // after a reader was let in.
  std::fflush(f);
  ::flock(fd, LOCK_UN);
  std::fclose(f);
  cfg_GroupDelete(h, nullptr);
  return rc == 0 ? 0 : 4;
}

TEST_F(ConfigText, TheLoaderWaitsForAWriterHoldingTheFileAndLoadsItWhole) {
  const std::string config = Folder("cfg");
  setenv("NOX_CONFIG_DIR", config.c_str(), 1);
  const std::string mark = dir + "/locked";
  TestSupport::Child writer("config_locked_writer", {config + "/shared.cfg.bin", mark});
  ASSERT_TRUE(writer.Started());
  // Waits at most about 10 seconds, 2000 times 5 ms, so a child that never gets the lock fails the
  // test instead of hanging it.
  for (int i = 0; i < 2000 && !Exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Exists(mark));
  std::string reported;
  // There is no shared.cfg, so the binary file is loaded directly while the child is still writing
  // it.
  const cfg_Handle_t h = LoadFile("shared", &reported);
  ASSERT_NE(h, 0u) << reported;
  EXPECT_EQ(cfg_KeyGet_u32(h, "key0"), 0u);
  // key299 is set last; finding it along with key0 speaks for a file that was read after the
  // writer had finished.
  EXPECT_EQ(cfg_KeyGet_u32(h, "key299"), 299u);
  EXPECT_EQ(writer.End(), 0u);
  Drop();
}

}  // namespace
