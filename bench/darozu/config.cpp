// Configuration files: a configuration of 20,000 keys of every type in 2,000 groups, loaded from
// its binary file by cfg_GroupLoad beside cfg_GroupLoadFromFile of its text form (perl and the
// converter run for every load) and beside POCO's JSON parser reading the same tree as JSON;
// saving it beside POCO writing that JSON. Prints the times and the ratios against the goals
// (binary load at most 0.05x the text load and 0.5x POCO's parse; saving at most 1x POCO's write).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "nox_config.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The totals follow from these three: 200 * (1 + 9) = 2,000 groups and 2,000 * 10 = 20,000 keys.
// The summary line in main spells both totals out as text, so a change here needs a change there.
constexpr int kTopGroups = 200;
constexpr int kSubgroups = 9;  // under each top group: 2,000 groups in all
constexpr int kKeysPerGroup = 10;

// The seconds of one run of f.
template <class F>
BenchRounds::Measure Timed(F f) {
  // Keeps its own copy of f, but whatever f captured by reference must outlive the returned
  // function. Objects local to f are destroyed before the clock is read again, so their cleanup
  // counts.
  return [f] {
    const auto start = Clock::now();
    f();
    return Seconds(start);
  };
}

// Key i of a group, its type chosen by i so that every type appears, in the configuration and
// as a JSON value.
void AddKey(cfg_Handle_t g, Poco::JSON::Object &json, int group, int i) {
  const std::string name = "key" + std::to_string(i);
  // Differs for every key as long as a group has at most 100 of them: key 3 of group 12 gets 1203.
  const uint32_t n = static_cast<uint32_t>(group * 100 + i);
  // With ten keys per group, i runs from 0 to 9, so cases 0 and 1 occur twice in a group and the
  // others once.
  switch (i % 8) {
    case 0: {
      uint8_t bytes[12];
      Poco::JSON::Array::Ptr a = new Poco::JSON::Array;
      for (int b = 0; b < 12; ++b) {
        // Wraps modulo 256: n = 1200 gives the bytes 176 to 187.
        bytes[b] = static_cast<uint8_t>(n + b);
        a->add(static_cast<int>(bytes[b]));
      }
      cfg_KeySet_u8ar(g, name.c_str(), bytes, sizeof bytes);
      json.set(name, a);
      break;
    }
    case 1: {
      const std::string text = "a text value of group " + std::to_string(group) + " key " + std::to_string(i);
      cfg_KeySet_Ascii(g, name.c_str(), text.c_str());
      json.set(name, text);
      break;
    }
    case 2: {
      uint32_t words[4];
      Poco::JSON::Array::Ptr a = new Poco::JSON::Array;
      for (int w = 0; w < 4; ++w) {
        words[w] = n * 7919u + static_cast<uint32_t>(w);
        a->add(static_cast<Poco::UInt64>(words[w]));
      }
      // The size passed is in bytes, 16 here, not the count of four words; the byte and float
      // arrays follow the same rule.
      cfg_KeySet_u32ar(g, name.c_str(), words, sizeof words);
      json.set(name, a);
      break;
    }
    case 3:
      cfg_KeySet_u32(g, name.c_str(), n);
      json.set(name, static_cast<Poco::UInt64>(n));
      break;
    case 4:
      cfg_KeySet_Bool(g, name.c_str(), static_cast<int>(n & 1));
      json.set(name, (n & 1) != 0);
      break;
    case 5: {
      // Dividing by a power of two keeps these small values exact in a float (1205 / 8 = 150.625),
      // so the JSON side gets the same number.
      const float f = static_cast<float>(n) / 8;
      cfg_KeySet_Float(g, name.c_str(), f);
      json.set(name, static_cast<double>(f));
      break;
    }
    case 6: {
      float floats[3];
      Poco::JSON::Array::Ptr a = new Poco::JSON::Array;
      for (int k = 0; k < 3; ++k) {
        floats[k] = static_cast<float>(n + k) / 4;
        a->add(static_cast<double>(floats[k]));
      }
      cfg_KeySet_f32ar(g, name.c_str(), floats, sizeof floats);
      json.set(name, a);
      break;
    }
    default: {
      // The entries are separated by NULs, and the literal's own terminator after the last \0 ends
      // the list with an empty entry. The JSON side spells out the same choices, with the first as
      // the selected one.
      cfg_KeySet(g, name.c_str(), cfg_T_EnumAscii, "portrait\0landscape\0reverse\0", 0);
      Poco::JSON::Object::Ptr e = new Poco::JSON::Object;
      Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
      list->add("portrait");
      list->add("landscape");
      list->add("reverse");
      e->set("list", list);
      e->set("selected", "portrait");
      json.set(name, e);
      break;
    }
  }
}

void Fill(cfg_Handle_t root, Poco::JSON::Object &json) {
  // Counts top groups and subgroups together, so top group t has number 10t and its subgroups 10t
  // + 1 to 10t + 9. Subgroup names repeat under each top group; the values don't.
  int group = 0;
  for (int t = 0; t < kTopGroups; ++t) {
    const std::string topName = "group" + std::to_string(t);
    cfg_Handle_t top = 0;
    cfg_GroupCreate(root, topName.c_str(), &top);
    Poco::JSON::Object::Ptr topJson = new Poco::JSON::Object;
    for (int i = 0; i < kKeysPerGroup; ++i) AddKey(top, *topJson, group, i);
    ++group;
    for (int s = 0; s < kSubgroups; ++s) {
      const std::string subName = "sub" + std::to_string(s);
      cfg_Handle_t sub = 0;
      cfg_GroupCreate(top, subName.c_str(), &sub);
      Poco::JSON::Object::Ptr subJson = new Poco::JSON::Object;
      for (int i = 0; i < kKeysPerGroup; ++i) AddKey(sub, *subJson, group, i);
      ++group;
      topJson->set(subName, subJson);
    }
    json.set(topName, topJson);
  }
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A missing or empty file yields an empty string, so it would show up as 0 bytes in the summary.
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/nox-config-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  // Set before the first cfg_ call. The text load below passes only the name "big", and this
  // variable is what main uses to point it to the folder; the two unset ones keep the caller's
  // environment from influencing the run.
  setenv("NOX_CONFIG_DIR", folder, 1);
  unsetenv("NOX_CONFIG_OVERRIDES_DIR");
  unsetenv("NOX_PERL_DIR");

  cfg_Handle_t root = 0;
  if (cfg_Create(nullptr, 0, &root) != 0) return 1;
  Poco::JSON::Object json;
  Fill(root, json);

  // The three files: binary, text, JSON.
  const std::string binaryPath = dir + "/big.cfg.bin";
  // Written once and untimed. The base name must stay in step with the "big" given to
  // cfg_GroupLoadFromFile.
  FILE *text = std::fopen((dir + "/big.cfg").c_str(), "w");
  cfg_PrintGroupOrKey(root, nullptr, text);
  std::fclose(text);

  auto save = Timed([&] {
    FILE *f = std::fopen(binaryPath.c_str(), "wb");
    cfg_GroupSave(root, f, nullptr);
    // Closing inside the timed part makes the flush of buffered output count, as the ofstream's
    // destructor does on the POCO side.
    std::fclose(f);
  });
  const std::string jsonPath = dir + "/big.json";
  auto pocoWrite = Timed([&] {
    std::ofstream out(jsonPath, std::ios::binary);
    Poco::JSON::Stringifier::stringify(json, out);
  });
  // The load rows run before the save row, so both files must exist by now; these two times are
  // discarded.
  save();
  pocoWrite();
  const std::string binaryCopy = ReadFile(binaryPath);

  auto load = Timed([&] {
    cfg_Handle_t h = 0;
    // Each run fills a fresh configuration and deletes it within the timing, just as the POCO side
    // builds and frees its tree. A failed load is only reported on stderr; its time still enters
    // the row.
    cfg_Create(nullptr, 0, &h);
    FILE *f = std::fopen(binaryPath.c_str(), "rb");
    if (cfg_GroupLoad(h, 0, nullptr, f, nullptr) != 0) std::fprintf(stderr, "binary load failed\n");
    std::fclose(f);
    cfg_GroupDelete(h, nullptr);
  });
  auto loadText = Timed([&] {
    // This call returns a new handle itself, 0 on failure, so no cfg_Create is needed.
    const cfg_Handle_t h = cfg_GroupLoadFromFile("big", 0, 0, nullptr);
    if (h == 0) std::fprintf(stderr, "text load failed\n");
    else cfg_GroupDelete(h, nullptr);
  });
  auto pocoParse = Timed([&] {
    std::ifstream in(jsonPath, std::ios::binary);
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var tree = parser.parse(in);
    if (tree.isEmpty()) std::fprintf(stderr, "JSON parse failed\n");
  });

  std::printf("20,000 keys in 2,000 groups: binary %zu bytes, JSON %zu bytes\n", binaryCopy.size(),
              ReadFile(jsonPath).size());
  // The ratio is the first function's time over the second's: if the text load took 400 ms, the
  // binary one could take at most 20 ms.
  BenchRounds::Row("load binary (cfg_GroupLoad) / text (LoadFromFile)", load, loadText, "ms", 1e3, BenchRounds::AtMost(0.05), 5);
  BenchRounds::Row("load binary (cfg_GroupLoad) / POCO JSON parse", load, pocoParse, "ms", 1e3, BenchRounds::AtMost(0.5));
  BenchRounds::Row("save binary (cfg_GroupSave) / POCO JSON write", save, pocoWrite, "ms", 1e3, BenchRounds::AtMost(1.0));

  // Only after the last row, since save still reads root there.
  cfg_GroupDelete(root, nullptr);
  const std::string remove = "rm -rf '" + dir + "'";
  // The exit status reflects the removal of the folder, not whether the goals were met.
  return std::system(remove.c_str()) == 0 ? 0 : 1;
}
