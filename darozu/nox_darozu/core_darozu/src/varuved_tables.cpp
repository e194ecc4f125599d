// The coding tables of the packed Varu-Ved log, built once per process from the frozen rows of
// varuved_tables.h, and the masks.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "nox_report.h"
#include "nox_sem.h"
#include "varuved_internal.h"
#include "varuved_tables.h"

namespace nox_varuved {
namespace {

constexpr char kUnit[] = "varuved_tables";

Tables g_tables;
nox_OneTimeInit_t g_once;
int g_result = -1;

uint8_t Flip(uint8_t e) { return e < 0x80 && isalpha(e) ? static_cast<uint8_t>(e ^ 0x20) : e; }

// The decoder's state between nibbles, as far as the encoder steers it.
struct DecoderState {
  uint8_t context, row, home, upper;
  int Index() const { return ((context * 5 + row) * 2 + (home == 3 ? 1 : 0)) * 2 + upper; }
};
constexpr int kDecoderStates = 2 * 5 * 2 * 2;

enum class StepKind { kChar, kMove, kEscape, kFault };

// One nibble from state st (primary or secondary context), as the second-generation decoder takes
// it: a character delivered (`c`, the state after it in st), a move to another state, the entry to
// escape mode, or an op the context does not know.
StepKind Step(const uint8_t (&halves)[2][10][16], DecoderState &st, int x, int *c) {
  const bool secondary = st.context == kSecondary;
  const uint8_t e = halves[st.upper][secondary ? st.row + 5 : st.row][x];
  if (e < 0x80) {
    *c = e;
    st.row = st.home;
    if (secondary && (x & 8) != 0) st.context = kPrimary;
    return StepKind::kChar;
  }
  uint8_t target = (e >> 4) & 7;
  if (target > 4) target = 0;
  const int kind = e & 15;
  if (!secondary) {
    switch (kind) {
      case 0: st.row = target; return StepKind::kMove;
      case 1:
        st.home ^= 3;
        st.row = target;
        return StepKind::kMove;
      case 2:
        st.context = kSecondary;
        st.row = target;
        return StepKind::kMove;
      case 3: return StepKind::kEscape;
      default: return StepKind::kFault;
    }
  }
  switch (kind) {
    case 0: st.row = target; return StepKind::kMove;
    case 2:
      st.context = kPrimary;
      st.row = st.home;
      return StepKind::kMove;
    case 3: return StepKind::kEscape;
    case 4:
      st.upper ^= 1;
      st.row = st.home;
      return StepKind::kMove;
    default: return StepKind::kFault;
  }
}

DecoderState AtHome(int coderState) {
  const uint8_t home = (coderState & 2) ? 3 : 0;
  return {static_cast<uint8_t>(coderState >> 2), home, home, static_cast<uint8_t>(coderState & 1)};
}

// Codes longer than this are not looked for: the rows are built so that every character has a
// far shorter one.
constexpr int kMaxPath = 5;

// Ways join up to this many nibbles (a Way's room).
constexpr int kMaxWay = 8;

Way Join(const Way &a, const Way &b) {
  return {a.nibbles << (4 * b.count) | b.nibbles, static_cast<uint8_t>(a.count + b.count), b.next};
}

// The shortest ways from every coder state to every character and every state after it, with the
// case toggle through an escape (a case lock) counted as a way too, and the escape entries.
struct Paths {
  Way direct[kCoderStates][128][kCoderStates];  // count 0: none
  Way escape[kCoderStates];                      // count 0: none
};

void FindPaths(const uint8_t (&halves)[2][10][16], Paths *p) {
  memset(p, 0, sizeof *p);
  for (int s = 0; s < kCoderStates; ++s) {
    // Breadth first over the decoder's states, so that the first way found is a shortest one.
    Way seen[kDecoderStates];
    bool visited[kDecoderStates] = {};
    DecoderState queue[kDecoderStates];
    int head = 0, tail = 0;
    const DecoderState start = AtHome(s);
    queue[tail++] = start;
    visited[start.Index()] = true;
    seen[start.Index()] = {0, 0, 0};
    while (head < tail) {
      const DecoderState from = queue[head++];
      const Way path = seen[from.Index()];
      if (path.count >= kMaxPath) continue;
      for (int x = 0; x < 16; ++x) {
        DecoderState st = from;
        int c = 0;
        const Way step = {path.nibbles << 4 | static_cast<unsigned>(x), static_cast<uint8_t>(path.count + 1), 0};
        switch (Step(halves, st, x, &c)) {
          case StepKind::kChar: {
            const int next = CoderState(st.context, st.home, st.upper);
            Way &w = p->direct[s][c][next];
            if (w.count == 0) w = {step.nibbles, step.count, static_cast<uint8_t>(next)};
            break;
          }
          case StepKind::kEscape:
            if (p->escape[s].count == 0)
              p->escape[s] = {step.nibbles, step.count, static_cast<uint8_t>(CoderState(kPrimary, st.home, st.upper))};
            break;
          case StepKind::kMove:
            if (!visited[st.Index()]) {
              visited[st.Index()] = true;
              seen[st.Index()] = step;
              queue[tail++] = st;
            }
            break;
          case StepKind::kFault: break;
        }
      }
    }
  }
  // A case lock: escape, toggle the case set as its last item (nibble A), then the character.
  static Way plain[kCoderStates][128][kCoderStates];
  memcpy(plain, p->direct, sizeof plain);
  for (int s = 0; s < kCoderStates; ++s) {
    const Way &escape = p->escape[s];
    if (escape.count == 0) continue;
    const Way lock = {escape.nibbles << 4 | 0xA, static_cast<uint8_t>(escape.count + 1), 0};
    const int u = escape.next ^ 1;
    for (int c = 0; c < 128; ++c)
      for (int t = 0; t < kCoderStates; ++t) {
        const Way &after = plain[u][c][t];
        Way &w = p->direct[s][c][t];
        if (after.count != 0 && lock.count + after.count <= kMaxWay && (w.count == 0 || lock.count + after.count < w.count))
          w = Join(lock, after);
      }
  }
}

// Decodes a way from its state: the character it delivers (-1 when it delivers none, or more than
// one) and the state after it.
int DecodeWay(const uint8_t (&halves)[2][10][16], int s, const Way &way, int *next) {
  DecoderState st = AtHome(s);
  bool escape = false;
  for (int i = way.count - 1; i >= 0; --i) {
    const int x = static_cast<int>(way.nibbles >> (4 * i)) & 15;
    if (escape) {
      // Only the case toggle (nibble 2, or A as the last item) appears inside a way.
      if ((x & 7) != 2) return -1;
      st.upper ^= 1;
      if ((x & 8) != 0) {
        escape = false;
        st.context = kPrimary;
        st.row = st.home;
      }
      continue;
    }
    int c = 0;
    switch (Step(halves, st, x, &c)) {
      case StepKind::kChar:
        if (i != 0) return -1;
        *next = CoderState(st.context, st.home, st.upper);
        return c;
      case StepKind::kEscape: escape = true; break;
      case StepKind::kMove: break;
      case StepKind::kFault: return -1;
    }
  }
  return -1;
}

inline bool IsControl(int c) { return c < 32 && c != 0 && c != '\t' && c != '\n'; }

// Of the ways to code a character from `state` (at most kWaySlack nibbles longer than the
// shortest, one per next state), the encoder takes the one that leaves the next character (-1:
// none) the cheapest, counting both; on a tie the one that keeps the state, else the first.
constexpr int kWaySlack = 4;

const Way *Pick(const Tables &t, const Way *way, int n, int state, int next) {
  const Way *best = way;
  unsigned bestCost = ~0u;
  for (int k = 0; k < n; ++k) {
    const unsigned cost = (way[k].count + (next >= 0 ? t.cheapest[way[k].next][next] : 0u)) * 2u +
                          (way[k].next != state ? 1u : 0u);
    if (cost < bestCost) {
      bestCost = cost;
      best = way + k;
    }
  }
  return best;
}

// Fills the encoder's tables from the paths and checks the ways against the decoder; the number
// of faults found.
int MakeWays(Tables &t) {
  static Paths paths;
  FindPaths(t.rows[0], &paths);
  int faults = 0;
  for (int s = 0; s < kCoderStates; ++s) {
    t.escape[s] = paths.escape[s];
    for (int c = 0; c < 128; ++c) {
      int shortest = 0;
      if (!IsControl(c))
        for (const Way &w : paths.direct[s][c])
          if (w.count != 0 && (shortest == 0 || w.count < shortest)) shortest = w.count;
      // A character not codable from here counts as dear to the encoder's look-ahead.
      t.cheapest[s][c] = static_cast<uint8_t>(shortest == 0 ? 32 : shortest);
    }
  }
  // Classes of the next character: equal costs from every state (the end of a record costs 0).
  int classes = 0;
  int example[Tables::kClasses];
  for (int next = 0; next <= 128; ++next) {
    int k = 0;
    for (; k < classes; ++k) {
      bool same = true;
      for (int s = 0; s < kCoderStates; ++s)
        same = same && (next < 128 ? t.cheapest[s][next] : 0) ==
                           (example[k] < 128 ? t.cheapest[s][example[k]] : 0);
      if (same) break;
    }
    if (k == classes) {
      if (classes == Tables::kClasses) {
        ++faults;
        k = 0;
      } else {
        example[classes++] = next;
      }
    }
    t.nextClass[next] = static_cast<uint8_t>(k);
  }
  t.nextClass[256] = t.nextClass[128];
  for (int byte = 128; byte < 256; ++byte) t.nextClass[byte] = t.nextClass[127];
  memset(t.next8, Tables::kNone, sizeof t.next8);
  for (int s = 0; s < kCoderStates; ++s)
    for (int c = 0; c < 128; ++c) {
      if (t.cheapest[s][c] == 32) continue;
      Way ways[kCoderStates];
      int n = 0;
      for (const Way &w : paths.direct[s][c]) {
        if (w.count == 0 || w.count > t.cheapest[s][c] + kWaySlack) continue;
        int next = -1;
        if (DecodeWay(t.rows[0], s, w, &next) != c || next != w.next) ++faults;
        ways[n++] = w;
      }
      for (int k = 0; k < classes; ++k) {
        const Way &w = *Pick(t, ways, n, s, example[k] < 128 ? example[k] : -1);
        t.next8[c][k][s] = static_cast<uint8_t>(8 * w.next);
        t.byNext[c][s][w.next] = WayWord(w);
      }
    }
  // Every state the encoder can reach from a record's start codes every character, directly or
  // after an escape, and has an escape for control characters and runs.
  bool reached[kCoderStates] = {};
  reached[0] = true;
  for (int round = 0; round < kCoderStates; ++round)
    for (int s = 0; s < kCoderStates; ++s) {
      if (!reached[s]) continue;
      for (int c = 0; c < 128; ++c)
        for (int k = 0; k < classes; ++k)
          if (t.next8[c][k][s] != Tables::kNone) reached[t.next8[c][k][s] / 8] = true;
      if (t.escape[s].count != 0) reached[t.escape[s].next] = reached[t.escape[s].next ^ 1] = true;
    }
  bool missing = false;
  for (int s = 0; s < kCoderStates; ++s) {
    if (!reached[s]) continue;
    if (t.escape[s].count == 0) {
      missing = true;
      continue;
    }
    for (int c = 0; c < 128; ++c)
      if (!IsControl(c) && t.cheapest[s][c] == 32 && t.cheapest[t.escape[s].next][c] == 32) missing = true;
  }
  if (missing) {
    nox_Assert(__LINE__, kUnit, "Missing one (or more) encoding(s)!");
    ++faults;
  }
  return faults;
}

int Build(int) {
  Tables &t = g_tables;
  for (int row = 0; row < 10; ++row) {
    for (int col = 0; col < 16; ++col) {
      const uint8_t e = kRows[row][col];
      t.rows[0][0][row][col] = e;
      t.rows[0][1][row][col] = Flip(e);
    }
  }
  // Variant B: space and newline trade places in both case sets.
  memcpy(t.rows[1], t.rows[0], sizeof t.rows[0]);
  for (auto &half : t.rows[1]) {
    for (auto &row : half) {
      for (uint8_t &e : row) {
        if (e == ' ') e = '\n';
        else if (e == '\n') e = ' ';
      }
    }
  }
  int faults = MakeWays(t);
  if (faults != 0) nox_Assert(__LINE__, kUnit, "Table!");

  auto fill = [](char (&table)[2][16], const char *group) {
    if (strlen(group) != 14) return false;
    for (int i = 0; i < 16; ++i) {
      const char c = i < 14 ? group[i] : ' ';
      table[0][i] = c;
      table[1][i] = static_cast<char>(Flip(static_cast<uint8_t>(c)));
    }
    return true;
  };
  bool groups = fill(t.first, kGen1First) && fill(t.second, kGen1Second) && fill(t.third, kGen1Third);
  if (strlen(kGen1Digits) == 14) {
    memcpy(t.digits, kGen1Digits, 14);
    t.digits[14] = t.digits[15] = ' ';
  } else {
    groups = false;
  }
  if (!groups) {
    nox_Assert(__LINE__, kUnit, "Bad shiftedStr!");
    ++faults;
  }
  g_result = faults == 0 ? 0 : -1;
  return g_result;
}

uint32_t ReadMaskSetting() {
  const char *text = getenv("NOX_VARUVED_MASK");
  if (text != nullptr && strlen(text) == 8) {
    bool hex = true;
    for (int i = 0; i < 8; ++i) hex = hex && isxdigit(static_cast<unsigned char>(text[i]));
    if (hex) {
      const uint32_t value = static_cast<uint32_t>(strtoul(text, nullptr, 16));
      if (value != 0) return value;
    }
  }
  return 0x5A3C96E1u;
}

}  // namespace

int TablesReady() {
  if (g_once.done) return g_result;
  const intptr_t token = _nox_OneTimeInitBegin(&g_once, Build);
  if (token == 0) return g_result;
  if (token == -1) return -1;
  // A failed build is not tried again: its report was made once.
  Build(0);
  _nox_OneTimeInitEnd(token, 0);
  return g_result;
}

const Tables &CodingTables() { return g_tables; }

uint32_t MaskOf(int selector) {
  static const uint32_t mask1 = ReadMaskSetting();
  return selector == 1 ? mask1 : 0;
}

}  // namespace nox_varuved
