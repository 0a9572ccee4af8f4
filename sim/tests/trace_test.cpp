// The trace's record in memory (all, the latest N, or none) and its log file, which gets
// every event whatever the record keeps.
#include "sim/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace sim {
namespace {

TEST(Trace, KeepsTheLatestEventsItIsAskedToAndLogsThemAll) {
  struct Case {
    size_t keep;
    std::vector<uint32_t> kept;  // values of the events left in memory
  };
  const Case cases[] = {{Trace::kKeepAll, {0, 1, 2, 3, 4}}, {3, {2, 3, 4}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    Trace trace;
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    trace.SetLogFile(log);
    trace.KeepInMemory(c.keep);
    for (uint32_t i = 0; i < 5; ++i) trace.Record({TraceKind::LineFromHost, i * 1000, i, i, 1, {}});
    trace.SetLogFile(nullptr);
    std::vector<uint32_t> kept;
    for (const TraceEvent& event : trace.Snapshot()) kept.push_back(event.value);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(trace.Take().size(), c.kept.size());
    EXPECT_TRUE(trace.Snapshot().empty());

    std::rewind(log);
    int lines = 0;
    for (int ch; (ch = std::fgetc(log)) != EOF;) lines += ch == '\n';
    EXPECT_EQ(lines, 5);
    std::fclose(log);
  }
}

}  // namespace
}  // namespace sim
