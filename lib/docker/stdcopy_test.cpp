/*
 * Feeds hand-built frames to the demultiplexer and compares what reaches each writer. One stream
 * is replayed under fixed and random cuts, and each replay has a fresh Demultiplexer because a
 * used one carries state. The other tests cover a shared writer, a null writer, broken streams and
 * a writer that fails.
 */
#include "lib/docker/stdcopy.h"
#include "lib/docker/stdcopy_testing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zevo::docker {
namespace {

struct Split {
  const char* name;
  std::vector<std::size_t> cuts;  // chunk sizes, repeated to the end
};

// The same stream cut at every kind of place must give the same two outputs.
TEST(DockerDemultiplexerTest, RoutesFramesWhateverTheSplit) {
  // Longer than the largest fixed cut of 65536, so this payload spans several chunks. The
  // repeating alphabet exposes lost or swapped bytes that equal letters would hide.
  std::string big(200000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // Besides plain text it holds an empty frame, a payload of one null byte and a stdin frame,
  // whose "echo" is expected in the standard output.
  std::string stream = StdcopyFrame(1, "hello ") + StdcopyFrame(2, "oops\n") + StdcopyFrame(1, "") +
                       StdcopyFrame(1, big) + StdcopyFrame(2, std::string(1, '\0')) +
                       StdcopyFrame(0, "echo") + StdcopyFrame(1, "world\n");
  const std::string want_out = "hello " + big + "echo" + "world\n";
  const std::string want_err = std::string("oops\n") + '\0';

  std::vector<Split> splits = {
      {"whole", {stream.size()}}, {"bytes", {1}},     {"inside headers", {3, 5, 7}},
      {"odd", {9, 4, 13, 1}},     {"large", {65536}},
  };
  for (const auto& split : splits) {
    SCOPED_TRACE(split.name);
    stream::StringWriter out, err;
    Demultiplexer demux(&out, &err);
    std::size_t at = 0, i = 0;
    while (at < stream.size()) {
      // The sizes are used in rotation: 3, 5, 7 cuts at bytes 3, 8 and 15. That is inside the
      // first header, right after it, and inside the second header, which starts at 14.
      std::size_t n = std::min(split.cuts[i++ % split.cuts.size()], stream.size() - at);
      ASSERT_TRUE(demux.Feed(std::string_view(stream).substr(at, n)));
      at += n;
    }
    ASSERT_TRUE(demux.Finish());
    EXPECT_EQ(out.str(), want_out);
    EXPECT_EQ(err.str(), want_err);
  }

  // Random cuts, many times over.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    stream::StringWriter out, err;
    Demultiplexer demux(&out, &err);
    std::size_t at = 0;
    while (at < stream.size()) {
      // Gives 1 to 20000 bytes, never 0, which would keep the loop from advancing.
      std::size_t n = std::min<std::size_t>(1 + random() % 20000, stream.size() - at);
      ASSERT_TRUE(demux.Feed(std::string_view(stream).substr(at, n)));
      at += n;
    }
    ASSERT_TRUE(demux.Finish());
    ASSERT_EQ(out.str(), want_out);
    ASSERT_EQ(err.str(), want_err);
  }
}

// With separate buffers the order between the two streams would be lost; a shared one shows that
// payloads are written as their frames arrive.
TEST(DockerDemultiplexerTest, OneWriterForBothStreamsKeepsTheEngineOrder) {
  stream::StringWriter both;
  Demultiplexer demux(&both, &both);
  ASSERT_TRUE(demux.Feed(StdcopyFrame(2, "a") + StdcopyFrame(1, "b") + StdcopyFrame(2, "c")));
  ASSERT_TRUE(demux.Finish());
  EXPECT_EQ(both.str(), "abc");
}

TEST(DockerDemultiplexerTest, MissingWriterDropsItsStream) {
  stream::StringWriter out;
  Demultiplexer demux(&out, nullptr);
  ASSERT_TRUE(demux.Feed(StdcopyFrame(2, "dropped") + StdcopyFrame(1, "kept")));
  EXPECT_EQ(out.str(), "kept");
}

TEST(DockerDemultiplexerTest, Failures) {
  struct Case {
    const char* name;
    std::string stream;
    const char* want;  // substring of the error
    bool at_finish;
  };
  // The last case keeps 12 bytes, the 8 of the header and 4 of the 9 in the payload, so 5 are
  // still due at the end.
  std::vector<Case> cases = {
      {"unknown stream type", StdcopyFrame(7, "x"), "Unrecognized input header: 7", false},
      {"engine error frame", StdcopyFrame(3, "exec failed"), "exec failed", false},
      {"end inside a header", StdcopyFrame(1, "ok") + std::string("\x01\0\0", 3),
       "ended inside a frame", true},
      {"end inside a payload", StdcopyFrame(1, "truncated").substr(0, 12), "ended inside a frame",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stream::StringWriter out, err;
    Demultiplexer demux(&out, &err);
    auto fed = demux.Feed(c.stream);
    // A cut stream is no error for Feed, since more could follow. Only Finish can tell.
    if (c.at_finish) {
      ASSERT_TRUE(fed);
      auto finished = demux.Finish();
      ASSERT_FALSE(finished);
      EXPECT_NE(finished.error().What().find(c.want), std::string::npos) << finished.error().What();
    } else {
      ASSERT_FALSE(fed);
      EXPECT_NE(fed.error().What().find(c.want), std::string::npos) << fed.error().What();
    }
  }
}

class FailingWriter : public stream::Writer {
 public:
  Status Write(std::string_view) override { return Fail("disk full"); }
};

TEST(DockerDemultiplexerTest, WriterErrorStopsTheCopy) {
  FailingWriter bad;
  stream::StringReader source(StdcopyFrame(1, "data"));
  // The text must match exactly: the writer's error passes through Feed and StdCopy without a
  // prefix.
  auto copied = StdCopy(&bad, nullptr, source);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().What(), "disk full");
}

}  // namespace
}  // namespace zevo::docker
