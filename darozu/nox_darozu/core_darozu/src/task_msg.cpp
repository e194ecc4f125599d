// The per-thread log context (task_msg.h).
#include "task_msg.h"

#include <stdio.h>
#include <string.h>

#include "nox_report.h"
#include "task_record.h"

namespace _nox {

namespace {

const char kDefaultTag[] = "<?>";
const char kDefaultFile[] = "?";

}  // namespace

TaskMsg::TaskMsg() : words_(), top_(kWords - 1), textLen_(0), depth_(0), lost_(0), writing_(0), site_(), quiet_(0) {
  site_.tag = kDefaultTag;
  site_.file = kDefaultFile;
  site_.line = 0;
  site_.threadId = 0;
}

void TaskMsg::Report(int line, const char *message) {
  if (!quiet_) nox_Assert(line, __FILE_NAME__, message);
}

// Tags and files are compared by pointer, and by content only when the first characters agree.
bool TaskMsg::SameText(const char *a, const char *b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a[0] != b[0]) return false;
  return strcmp(a, b) == 0;
}

void TaskMsg::StorePointer(int index, const char *pointer) {
  memcpy(&words_[index - kWordsPerPointer + 1], &pointer, sizeof pointer);
}

const char *TaskMsg::LoadPointer(int index) const {
  const char *pointer;
  memcpy(&pointer, &words_[index - kWordsPerPointer + 1], sizeof pointer);
  return pointer;
}

// The default context; savedClass is the size class of the entry now on top of the saved stack,
// so that the pop of a context restored this way (its own save was lost) finds the entry below.
void TaskMsg::SetDefault(int savedClass) {
  site_.tag = kDefaultTag;
  site_.file = kDefaultFile;
  site_.line = Pack(3, savedClass, 0, -1);
}

// The saved entries from word 63 down to top: their number, and the size class of the last one.
int TaskMsg::CountEntries(int *topEntryClass) const {
  int count = 0;
  int last = 0;
  for (int index = kWords - 1; index > top_ && index >= 0;) {
    const int sizeClass = static_cast<int>(words_[index] & 3);
    if (sizeClass == 0) break;
    last = sizeClass;
    ++count;
    index -= EntryWords(sizeClass);
  }
  if (topEntryClass != nullptr) *topEntryClass = last;
  return count;
}

void TaskMsg::Push(const char *file, int line, const char *tag, int level) {
  if (file == nullptr || tag == nullptr) {
    Report(__LINE__, "TaskMsg::Push(): NULL pointer(s)!");
    if (file == nullptr) file = kDefaultFile;
    if (tag == nullptr) tag = kDefaultTag;
  }
  Check(kCheckLevel);
  int sizeClass = 3;
  int savedClass = 0;
  if (depth_ > 0) {
    // A context whose line is being written (unpacked) is saved too: that is a log callback
    // writing a line of its own.
    if (site_.tag == nullptr || site_.file == nullptr) Report(__LINE__, "Invalid threadContext state!");
    if (SameText(tag, site_.tag)) {
      sizeClass = 2;
      if (SameText(file, site_.file)) sizeClass = 1;
    }
    savedClass = Save();
  }
  site_.tag = tag;
  site_.file = file;
  site_.line = Pack(sizeClass, savedClass, level, line);
  if (!IsPacked(site_.line) && !quiet_) Report(__LINE__, "Invalid, packed threadContext!");
  ++depth_;
}

// Saves the current context below the new one. The save never takes word 0: a save that would
// bring top to 0 counts the context as lost instead, so word 0 keeps the text's first bytes and
// top stays above 0 as the state test wants.
int TaskMsg::Save() {
  if (depth_ == 0) Report(__LINE__, "");
  // A context whose line is being written has handed its packed word out: it is saved whole.
  const bool writing = !IsPacked(site_.line);
  const int sizeClass = writing ? 3 : static_cast<int>(static_cast<uint32_t>(site_.line) & 3);
  const int need = EntryWords(sizeClass);
  if (lost_ != 0 || need >= top_) {
    ++lost_;
    return sizeClass;
  }
  const int32_t word = writing ? Pack(3, 0, 0, site_.line) : site_.line;
  if (depth_ < 64) {
    const uint64_t bit = uint64_t{1} << depth_;
    writing_ = writing ? (writing_ | bit) : (writing_ & ~bit);
  }
  words_[top_] = static_cast<uint32_t>((static_cast<uint32_t>(word) & ~3u) | static_cast<uint32_t>(sizeClass));
  if (sizeClass >= 2) StorePointer(top_ - 1, site_.file);
  if (sizeClass == 3) StorePointer(top_ - 1 - kWordsPerPointer, site_.tag);
  top_ = static_cast<uint16_t>(top_ - need);
  // A text that reaches the saved words is cut where they begin.
  if (textLen_ > 4 * top_ + 3) {
    reinterpret_cast<char *>(words_)[4 * top_ + 3] = '\0';
    textLen_ = static_cast<uint16_t>(4 * top_ + 3);
  }
  return sizeClass;
}

const LogSite *TaskMsg::Take(int32_t *packed, int *level) {
  const int32_t word = site_.line;
  if (depth_ == 0 || (!quiet_ && !IsPacked(word))) Report(__LINE__, "Unexpected call state!");
  if (packed != nullptr) *packed = word;
  if (level != nullptr) *level = static_cast<int>((static_cast<uint32_t>(word) >> 4) & 0xF);
  if (IsPacked(word)) {
    site_.line = UnpackLine(word);
    if (site_.line < -1) Report(__LINE__, "Invalid line number!");
  }
  return &site_;
}

void TaskMsg::Pop(int32_t packed) {
  const int sizeClass = static_cast<int>(static_cast<uint32_t>(packed) & 3);
  const int savedClass = static_cast<int>((static_cast<uint32_t>(packed) >> 2) & 3);
  if (!quiet_ && (sizeClass == 0 || (savedClass == 0) != (depth_ == 1) || IsPacked(site_.line) || depth_ == 0))
    Report(__LINE__, "TaskMsg::Pop(): bad state!");
  if (depth_ == 0) {
    SetDefault(0);
    return;
  }
  if (--depth_ == 0) {
    SetDefault(0);
    return;
  }
  if (lost_ != 0) {
    --lost_;
    int topClass = 0;
    CountEntries(&topClass);
    SetDefault(lost_ == 0 ? topClass : 3);
    return;
  }
  if (savedClass == 0) {  // reported above; nothing was saved below this context
    SetDefault(0);
    return;
  }
  top_ = static_cast<uint16_t>(top_ + EntryWords(savedClass));
  int want = 1;  // 1 the packed word, 2 also the file, 3 also the tag
  int32_t word = 0;
  for (int index = top_;;) {
    if (index >= kWords || index < 0) {
      Report(__LINE__, "");
      SetDefault(0);
      return;
    }
    const uint32_t entry = words_[index];
    const int m = static_cast<int>(entry & 3);
    if (m == 0) {
      Report(__LINE__, "Bad numArgs!");
      SetDefault(0);
      return;
    }
    const int supplies = m < 3 ? m : 3;
    for (; want <= supplies; ++want) {
      if (want == 1) word = static_cast<int32_t>(entry);
      else if (want == 2) site_.file = LoadPointer(index - 1);
      else site_.tag = LoadPointer(index - 1 - kWordsPerPointer);
    }
    if (m >= sizeClass) break;
    const int below = static_cast<int>((entry >> 2) & 3);
    if (below == 0) {
      Report(__LINE__, "Bad numArgs!");
      break;
    }
    index += EntryWords(below);
  }
  site_.line = word;
  if (!IsPacked(word)) Report(__LINE__, "Pop()");
  if (depth_ < 64 && (writing_ >> depth_ & 1)) site_.line = UnpackLine(word);
  Check(kCheckLevel);
}

int TaskMsg::Check(int level) {
  if (level == 0 || quiet_) return 0;
  int faults = 0;
  if (level != 1 && depth_ > 0 && depth_ != lost_ + CountEntries(nullptr) + 1) {
    Report(__LINE__, "TaskMsg: log stack error!");
    ++faults;
  }
  bool good;
  if (depth_ == 0) {
    good = lost_ == 0 && top_ == kWords - 1;
  } else {
    good = depth_ > lost_ && top_ > 0 && top_ < kWords && site_.tag != nullptr && site_.file != nullptr;
  }
  if (!good) {
    Report(__LINE__, "TaskMsg: bad log stack state!");
    ++faults;
  }
  if (textLen_ >= NOX_TASK_TEXT_SIZE) {
    Report(__LINE__, "");
    ++faults;
  }
  return faults;
}

const char *TaskMsg::Format(const char *format, va_list args) {
  // Formatted on the stack first: an argument may be this very text.
  char text[NOX_TASK_TEXT_SIZE];
  int n = format != nullptr ? vsnprintf(text, sizeof text, format, args) : 0;
  if (format == nullptr) text[0] = '\0';
  if (n < 0 || n > kMaxText) n = kMaxText;
  text[n] = '\0';
  memcpy(words_, text, static_cast<size_t>(n) + 1);
  textLen_ = static_cast<uint16_t>(n);
  const int w = n / 4;
  if (depth_ > 0 && w > top_) FixLogStackCollision(w);
  return Text();
}

void TaskMsg::FixLogStackCollision(int w) {
  int kept = 0;
  int index = kWords - 1;
  while (index > top_) {
    const int sizeClass = static_cast<int>(words_[index] & 3);
    if (sizeClass == 0) break;
    const int lowest = index - EntryWords(sizeClass) + 1;
    if (lowest <= w) break;
    ++kept;
    index -= EntryWords(sizeClass);
  }
  top_ = static_cast<uint16_t>(index);
  const int dropped = (depth_ - kept - 1) - lost_;
  if (dropped < 0) {
    Report(__LINE__, "TaskMsg::FixLogStackCollision() failure!");
  } else {
    lost_ = static_cast<uint16_t>(lost_ + dropped);
  }
  Check(kCheckLevel);
}

void TaskMsg::Close() {
  // Lost one below the depth: every push then counts a lost context and every pop restores the
  // default one, and the counters stay consistent for the state test.
  depth_ = 0x7FFF;
  lost_ = 0x7FFE;
  SetDefault(3);
}

}  // namespace _nox

namespace _nox {

TaskMsg *CallerTaskMsg() {
  nox_Task_t *task = CurrentTask(-1);
  if (task != nullptr) return &task->msg;
  // Before the tasking exists: a context of the thread's own.
  static thread_local TaskMsg t_msg;
  if (t_msg.ThreadId() == 0) t_msg.SetThreadId(nox_GetCurrentThreadID());
  return &t_msg;
}

LogSite MakeLogSite(const char *tag, const char *file, int line) {
  LogSite site;
  site.tag = tag;
  site.file = file;
  site.line = line;
  site.threadId = CallerTaskMsg()->ThreadId();
  return site;
}

}  // namespace _nox
