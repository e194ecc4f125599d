// The per-thread log context: how many words a saved context takes, what comes back when the
// stack ran out of room or the report text overran it, the packed line numbers, and the reports
// of calls out of order. Sizes come from the class, so the cases hold for any pointer width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nox_task.h"
#include "task_msg.h"

namespace {

using _nox::TaskMsg;

struct Site {
  std::string tag;
  std::string file;
  int line;
};

// Ends the current line as the log door does: take the context, then pop it.
Site TakeAndPop(TaskMsg &msg, int *level = nullptr) {
  int32_t packed = 0;
  int takenLevel = 0;
  const LogSite *site = msg.Take(&packed, &takenLevel);
  Site seen{site->tag, site->file, site->line};
  if (level != nullptr) *level = takenLevel;
  msg.Pop(packed);
  return seen;
}

// Reports of the context itself, captured from standard error.
class TaskMsgTest : public testing::Test {
 protected:
  void SetUp() override { testing::internal::CaptureStderr(); }
  std::string Reports() { return testing::internal::GetCapturedStderr(); }
};

TEST_F(TaskMsgTest, SavedContextTakesOnlyWhatDiffersFromTheOneBelow) {
  static const char kTag[] = "tagA";
  static const char kFile[] = "a.cpp";
  std::string sameTagCopy = kTag;  // equal by content, not by pointer
  std::string sameFileCopy = kFile;
  const struct {
    const char *name;
    const char *tag;
    const char *file;
    int sizeClass;
  } cases[] = {
      {"same tag and file", kTag, kFile, 1},
      {"same tag and file by content", sameTagCopy.c_str(), sameFileCopy.c_str(), 1},
      {"same tag, other file", kTag, "b.cpp", 2},
      {"other tag", "tagB", kFile, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TaskMsg msg;
    msg.Push(kFile, 10, kTag, 4);
    EXPECT_EQ(msg.Top(), TaskMsg::kWords - 1);
    msg.Push(c.file, 20, c.tag, 5);
    // The outer context was saved with its own size class (3: it is the outermost).
    EXPECT_EQ(msg.Top(), TaskMsg::kWords - 1 - TaskMsg::EntryWords(3));
    msg.Push(c.file, 30, c.tag, 6);
    // The second context is saved with the class of what it changed.
    EXPECT_EQ(msg.Top(), TaskMsg::kWords - 1 - TaskMsg::EntryWords(3) - TaskMsg::EntryWords(c.sizeClass));
    EXPECT_EQ(msg.Depth(), 3);
    int level = 0;
    Site inner = TakeAndPop(msg, &level);
    EXPECT_EQ(inner.line, 30);
    EXPECT_EQ(level, 6);
    Site middle = TakeAndPop(msg, &level);
    EXPECT_EQ(middle.tag, c.tag);
    EXPECT_EQ(middle.file, c.file);
    EXPECT_EQ(middle.line, 20);
    EXPECT_EQ(level, 5);
    Site outer = TakeAndPop(msg, &level);
    EXPECT_EQ(outer.tag, kTag);
    EXPECT_EQ(outer.file, kFile);
    EXPECT_EQ(outer.line, 10);
    EXPECT_EQ(level, 4);
    EXPECT_EQ(msg.Depth(), 0);
    EXPECT_EQ(msg.Top(), TaskMsg::kWords - 1);
    EXPECT_EQ(msg.Check(TaskMsg::kCheckLevel), 0);
  }
  EXPECT_EQ(Reports(), "");
}

TEST_F(TaskMsgTest, LinesPackAndUnpackExactly) {
  const int lines[] = {-1, 0, 1, 4095, (1 << 23) - 2};
  for (int line : lines) {
    const int32_t word = TaskMsg::Pack(3, 2, 9, line);
    EXPECT_TRUE(TaskMsg::IsPacked(word)) << line;
    EXPECT_EQ(TaskMsg::UnpackLine(word), line);
    EXPECT_EQ(word & 3, 3);
    EXPECT_EQ(word >> 2 & 3, 2);
    EXPECT_EQ(word >> 4 & 0xF, 9);
  }
  EXPECT_FALSE(TaskMsg::IsPacked(TaskMsg::Pack(3, 0, 0, 1 << 23)));
  EXPECT_EQ(Reports(), "");
}

// Contexts pushed over each other until the stack is full: the ones that did not fit come back
// as the default context, the ones below them as they were.
TEST_F(TaskMsgTest, ContextsThatDidNotFitComeBackAsTheDefault) {
  const struct {
    const char *name;
    bool distinctTags;  // 3-class entries, else 1-class entries (same tag and file)
  } cases[] = {{"whole entries", true}, {"one-word entries", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int entryWords = TaskMsg::EntryWords(c.distinctTags ? 3 : 1);
    // Saves never take word 0: they stop while top would reach it.
    int fits = 0;
    for (int top = TaskMsg::kWords - 1 - TaskMsg::EntryWords(3); entryWords < top; top -= entryWords) ++fits;
    ++fits;  // the outermost context's own entry
    const int pushes = fits + 5;
    std::vector<std::string> tags;
    for (int i = 0; i < pushes; ++i) tags.push_back(c.distinctTags ? "tag" + std::to_string(i) : "tag");
    TaskMsg msg;
    for (int i = 0; i < pushes; ++i) {
      msg.Push("f.cpp", 100 + i, tags[i].c_str(), 3);
      EXPECT_GT(msg.Top(), 0);
    }
    EXPECT_EQ(msg.Lost(), pushes - 1 - fits);
    for (int i = pushes - 1; i >= 0; --i) {
      Site site = TakeAndPop(msg);
      // Context i is the one being ended; it was restored by the pop of context i + 1.
      const bool restored = i == pushes - 1 || i < fits;
      if (restored) {
        EXPECT_EQ(site.tag, tags[i]) << i;
        EXPECT_EQ(site.line, 100 + i) << i;
      } else {
        EXPECT_EQ(site.tag, "<?>") << i;
        EXPECT_EQ(site.file, "?") << i;
        EXPECT_EQ(site.line, -1) << i;
      }
    }
    EXPECT_EQ(msg.Depth(), 0);
    EXPECT_EQ(msg.Lost(), 0);
    EXPECT_EQ(msg.Check(TaskMsg::kCheckLevel), 0);
  }
  EXPECT_EQ(Reports(), "");
}

// Four saved whole entries: a report text that ends above them leaves them alone; one that
// reaches into them drops the entries it touched, and their contexts come back as the default.
TEST_F(TaskMsgTest, ReportTextDropsTheEntriesItReaches) {
  const int entry = TaskMsg::EntryWords(3);
  const int top = TaskMsg::kWords - 1 - 4 * entry;
  // The lowest word of saved entry j (0 the outermost).
  auto lowest = [&](int j) { return TaskMsg::kWords - (j + 1) * entry; };
  const int clearLength = 4 * top - 4;          // its NUL lies in the word below top
  const int overLength = 4 * lowest(1) - 4 + 2; // its NUL lies in entry 2's range
  const struct {
    int length;
    int dropped;
  } cases[] = {{clearLength, 0}, {overLength, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_LT(c.length, 256);
    TaskMsg msg;
    const char *tags[] = {"t0", "t1", "t2", "t3", "t4"};
    for (int i = 0; i < 5; ++i) msg.Push("f.cpp", i, tags[i], 2);
    ASSERT_EQ(msg.Top(), top);
    const std::string text(static_cast<size_t>(c.length), 'x');
    struct Formatter {
      static const char *Run(TaskMsg &m, const char *format, ...) {
        va_list args;
        va_start(args, format);
        const char *out = m.Format(format, args);
        va_end(args);
        return out;
      }
    };
    EXPECT_EQ(std::string(Formatter::Run(msg, "%s", text.c_str())), text);
    EXPECT_EQ(msg.TextLen(), c.length);
    EXPECT_EQ(msg.Lost(), c.dropped);
    EXPECT_EQ(msg.Top(), top + c.dropped * entry);
    for (int i = 4; i >= 0; --i) {
      Site site = TakeAndPop(msg);
      // Entry j holds context j; the dropped entries are the lowest ones.
      const bool dropped = i < 4 && i >= 4 - c.dropped;
      EXPECT_EQ(site.tag, dropped ? "<?>" : tags[i]) << i;
    }
    EXPECT_EQ(msg.Depth(), 0);
    EXPECT_EQ(msg.Check(TaskMsg::kCheckLevel), 0);
  }
  EXPECT_EQ(Reports(), "");
}

TEST_F(TaskMsgTest, PushOverALongTextCutsTheText) {
  TaskMsg msg;
  msg.Push("f.cpp", 1, "t0", 2);
  struct Formatter {
    static void Run(TaskMsg &m, const char *format, ...) {
      va_list args;
      va_start(args, format);
      m.Format(format, args);
      va_end(args);
    }
  };
  const std::string text(300, 'y');
  Formatter::Run(msg, "%s", text.c_str());
  EXPECT_EQ(msg.TextLen(), 255) << "a text is cut at 255 characters";
  msg.Push("f.cpp", 2, "t1", 2);
  const int cut = 4 * msg.Top() + 3;
  EXPECT_EQ(msg.TextLen(), cut);
  EXPECT_EQ(std::string(msg.Text()), std::string(static_cast<size_t>(cut), 'y'));
  EXPECT_EQ(TakeAndPop(msg).tag, "t1");
  EXPECT_EQ(TakeAndPop(msg).tag, "t0");
  EXPECT_EQ(Reports(), "");
}

TEST_F(TaskMsgTest, CallsOutOfOrderAreReportedAndLeaveTheDefault) {
  TaskMsg msg;
  int32_t packed = 0;
  const LogSite *site = msg.Take(&packed, nullptr);
  EXPECT_STREQ(site->tag, "<?>");
  msg.Pop(packed);
  msg.Pop(TaskMsg::Pack(3, 0, 0, 5));
  msg.Push(nullptr, 3, "t", 1);
  std::string reports = Reports();
  EXPECT_NE(reports.find("Unexpected call state!"), std::string::npos) << reports;
  EXPECT_NE(reports.find("TaskMsg::Pop(): bad state!"), std::string::npos) << reports;
  EXPECT_NE(reports.find("TaskMsg::Push(): NULL pointer(s)!"), std::string::npos) << reports;
  testing::internal::CaptureStderr();
  EXPECT_EQ(TakeAndPop(msg).file, "?");
  EXPECT_EQ(msg.Depth(), 0);
  EXPECT_EQ(msg.Check(TaskMsg::kCheckLevel), 0);
  EXPECT_EQ(Reports(), "");
}

// A log callback writes a line of its own while the outer line is being written: the outer
// context comes back as it was, line unpacked, and ends without a report.
TEST_F(TaskMsgTest, LineNestedInsideAWrittenLineRestoresTheWrittenOne) {
  TaskMsg msg;
  msg.Push("outer.cpp", 10, "outer", 5);
  int32_t outerPacked = 0;
  const LogSite *site = msg.Take(&outerPacked, nullptr);
  EXPECT_EQ(site->line, 10);
  msg.Push("inner.cpp", 20, "inner", 4);
  EXPECT_EQ(TakeAndPop(msg).tag, "inner");
  EXPECT_STREQ(site->tag, "outer");
  EXPECT_STREQ(site->file, "outer.cpp");
  EXPECT_EQ(site->line, 10);
  msg.Pop(outerPacked);
  EXPECT_EQ(msg.Depth(), 0);
  EXPECT_EQ(msg.Top(), TaskMsg::kWords - 1);
  EXPECT_EQ(Reports(), "");
}

TEST_F(TaskMsgTest, ClosedContextSavesNothingAndGivesTheDefault) {
  TaskMsg msg;
  msg.Close();
  for (int i = 0; i < 3; ++i) msg.Push("f.cpp", i, "t", 2);
  EXPECT_EQ(msg.Top(), TaskMsg::kWords - 1);
  EXPECT_EQ(TakeAndPop(msg).line, 2);
  EXPECT_EQ(TakeAndPop(msg).tag, "<?>");
  EXPECT_EQ(TakeAndPop(msg).tag, "<?>");
  EXPECT_EQ(msg.Check(TaskMsg::kCheckLevel), 0);
  EXPECT_EQ(Reports(), "");
}

}  // namespace
