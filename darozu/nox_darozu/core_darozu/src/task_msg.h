// The per-thread log context: every task record holds one TaskMsg. It names the site (module tag,
// source file, line, level) of the log line being written on its thread, and keeps the sites of
// enclosing lines on a small stack when log lines nest (a log callback writing a line of its own).
// The same 256 bytes are the thread's report text area: nox_AssertStr formats from byte 0 upward,
// saved contexts grow from the last word downward, and whichever writes last wins.
//
// A context is one packed 32-bit word: bits 0-1 its own size class n (3: its tag differs from the
// context below, 2: only its file differs, 1: neither), bits 2-3 the size class of the context
// saved below it (0 for the outermost), bits 4-7 the level, bits 8-31 the line as the 24-bit
// complement of line + 1. A word is packed exactly when its signed value is -2 or less.
// A saved entry stores only what differs from the context below: the packed word, then the file
// and the tag as needed; a pointer takes kWordsPerPointer words, so an entry of size class n takes
// EntryWords(n) words (1, 3 or 5 on a 64-bit build).
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "nox_export.h"
#include "nox_task.h"

namespace _nox {

class NOX_API TaskMsg {
 public:
  static constexpr int kWords = NOX_TASK_TEXT_SIZE / 4;
  static constexpr int kWordsPerPointer = static_cast<int>(sizeof(void *) / 4);
  static constexpr int kMaxText = NOX_TASK_TEXT_SIZE - 1;
  // The check level the library runs TaskMsg::Check with: every test, the stack walk included.
  static constexpr int kCheckLevel = 9;

  static constexpr int EntryWords(int sizeClass) { return 1 + (sizeClass - 1) * kWordsPerPointer; }
  static constexpr int32_t Pack(int sizeClass, int savedClass, int level, int line) {
    return static_cast<int32_t>(static_cast<uint32_t>(sizeClass & 3) | static_cast<uint32_t>(savedClass & 3) << 2 |
                                static_cast<uint32_t>(level & 0xF) << 4 |
                                (~static_cast<uint32_t>(line + 1) & 0xFFFFFFu) << 8);
  }
  static constexpr int UnpackLine(int32_t word) {
    return static_cast<int>(((static_cast<uint32_t>(word) >> 8) ^ 0xFFFFFFu)) - 1;
  }
  static constexpr bool IsPacked(int32_t word) { return word <= -2; }

  TaskMsg();
  ~TaskMsg() = default;
  TaskMsg(const TaskMsg &) = delete;
  TaskMsg &operator=(const TaskMsg &) = delete;

  // Opens a context for a log line (file and tag not NULL).
  void Push(const char *file, int line, const char *tag, int level);
  // Hands out the current context's packed word and level and turns the context into the site
  // of the line being written (line unpacked); the site stays valid until Pop.
  const LogSite *Take(int32_t *packed, int *level);
  // Closes the context Take handed out and restores the one below.
  void Pop(int32_t packed);
  // The consistency test; level 0 skips it, 1 skips the stack walk. Reports what it finds and
  // answers the number of faults.
  int Check(int level);
  // Formats into the text area (at most 255 characters) and answers the text.
  const char *Format(const char *format, va_list args);
  // Drops the saved entries that the text has reached (word w holds the text's NUL).
  void FixLogStackCollision(int w);
  // Makes the context shareable by any number of threads: nothing is saved any more and every
  // pop yields the default context.
  void Close();

  // Reports about this context on or off: the shared record of the library's fallback mode
  // turns them off, since many threads mix its fields.
  void SetQuiet(bool quiet) { quiet_ = quiet ? 1 : 0; }
  void SetThreadId(uint32_t id) { site_.threadId = id; }
  uint32_t ThreadId() const { return site_.threadId; }

  // For tests and the task list's print-out.
  int Top() const { return top_; }
  int TextLen() const { return textLen_; }
  int Depth() const { return depth_; }
  int Lost() const { return lost_; }
  const char *Text() const { return reinterpret_cast<const char *>(words_); }
  const LogSite &Site() const { return site_; }

 private:
  void Report(int line, const char *message);
  void SetDefault(int savedClass);
  int Save();
  int CountEntries(int *topEntryClass) const;
  void StorePointer(int index, const char *pointer);
  const char *LoadPointer(int index) const;
  static bool SameText(const char *a, const char *b);

  uint32_t words_[kWords];
  uint16_t top_;
  uint16_t textLen_;
  uint16_t depth_;
  uint16_t lost_;
  // Bit d: the context at depth d was saved while its line was being written (a log callback's
  // own line nested in it); its pop gives it back in that state.
  uint64_t writing_;
  // tag, file, threadContext (packed word, or the plain line while a line is written), thread id
  LogSite site_;
  uint8_t quiet_;
};

static_assert(sizeof(TaskMsg) == NOX_TASK_TEXT_SIZE + 16 + sizeof(LogSite) + sizeof(void *),
              "TaskMsg: text words, four counters, the writing marks, the site, the quiet flag");

// The log context of the calling thread's task record (the thread is adopted when it has none).
NOX_API TaskMsg *CallerTaskMsg();

// A site for the log doors that keep no context: the thread id of the calling task.
NOX_API LogSite MakeLogSite(const char *tag, const char *file, int line);

}  // namespace _nox
