/*
 * Runs the in-memory pipe between producer threads and the reading test body, and copies between
 * the string ends on one thread. Capacities below the size of one write make the two sides wait
 * for each other, so blocking, closing and error hand-over are exercised.
 */
#include "lib/stream/stream.h"

#include <thread>

#include <gtest/gtest.h>

namespace zevo::stream {
namespace {

// The i / 13 term shifts the letters once every 13 bytes, so the text repeats after 169 bytes
// rather than 26 and misplaced pieces show up.
std::string Pattern(std::size_t n) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return text;
}

TEST(PipeTest, CarriesEveryByteInOrderThroughASmallBuffer) {
  for (std::size_t capacity : {1u, 7u, 4096u}) {
    Pipe pipe(capacity);
    const std::string data = Pattern(100'003);
    std::jthread producer([&] {
      std::string_view rest = data;
      while (!rest.empty()) {
        std::size_t n = std::min<std::size_t>(rest.size(), 1000);
        ASSERT_TRUE(pipe.writer().Write(rest.substr(0, n)));
        rest.remove_prefix(n);
      }
      // ReadAll returns only at the end of the stream; without this call it would wait for more
      // bytes.
      pipe.CloseWrite();
    });
    auto got = ReadAll(pipe.reader());
    ASSERT_TRUE(got) << got.error().What();
    EXPECT_EQ(*got, data) << "capacity " << capacity;
  }
}

TEST(PipeTest, HandsTheProducersErrorToTheReaderAfterTheBufferedBytes) {
  Pipe pipe(64);
  // Three bytes fit into the 64 free ones, so this write returns although nobody reads yet.
  ASSERT_TRUE(pipe.writer().Write("abc"));
  pipe.CloseWrite(Fail("file x changed while read"));
  char buffer[16];
  auto first = pipe.reader().Read(buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string_view(buffer, *first), "abc");
  auto second = pipe.reader().Read(buffer);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().What(), "file x changed while read");
  EXPECT_FALSE(pipe.writer().Write("more")) << "writes after the end must fail";
}

TEST(PipeTest, CloseReadReleasesABlockedWriter) {
  Pipe pipe(4);
  Status result;
  std::jthread producer([&] { result = pipe.writer().Write("0123456789"); });
  char buffer[2];
  // Waits until the producer has started. At most 2 of the 10 bytes leave here and 4 fit in the
  // pipe, so the write cannot finish before CloseRead.
  ASSERT_TRUE(pipe.reader().Read(buffer));
  pipe.CloseRead();
  producer.join();
  ASSERT_FALSE(result);
  EXPECT_FALSE(pipe.reader().Read(buffer));
}

TEST(PipeTest, KeepsEachWriteWholeAgainstOtherWriters) {
  Pipe pipe(3);
  const std::string a(1000, 'a'), b(1000, 'b');
  std::jthread wa([&] { ASSERT_TRUE(pipe.writer().Write(a)); });
  std::jthread wb([&] { ASSERT_TRUE(pipe.writer().Write(b)); });
  // The stream may end only after both writers are done, while the test body must already be
  // reading for them to progress.
  std::jthread closer([&] {
    wa.join();
    wb.join();
    pipe.CloseWrite();
  });
  auto got = ReadAll(pipe.reader());
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == a + b || *got == b + a);
}

TEST(StreamTest, CopyAndStringEnds) {
  StringReader reader(Pattern(70'000));
  StringWriter writer;
  auto copied = Copy(writer, reader, 4096);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, 70'000u);
  EXPECT_EQ(writer.str(), Pattern(70'000));
}

}  // namespace
}  // namespace zevo::stream
