/*
 * Checks the header line parser on its own, then the handle and the perform loop against a local
 * test server. The transfer tests set curl's write callback to collect the body through a user
 * pointer, run Perform, and look at the result together with what the server or the callback saw.
 * Strings and state passed by pointer are locals that outlive the transfer.
 */
#include "lib/http/curl.h"

#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "pkg/testingutil/httpserver/server.h"

namespace zevo::http {
namespace {

namespace hs = zevo::testingutil::httpserver;

TEST(CurlTest, ParseHeaderLineTellsTheKindsApart) {
  using enum HeaderLine::Kind;
  struct Case {
    std::string_view line;
    HeaderLine::Kind kind;
    int status;
    std::string_view reason, name, value;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", kStatus, 404, "Not Found", "", ""},
      {"HTTP/2 200\r\n", kStatus, 200, "", "", ""},
      {"HTTP/1.1 101 Switching Protocols\r\n", kStatus, 101, "Switching Protocols", "", ""},
      {"Content-Type:  application/json \r\n", kField, 0, "", "Content-Type", "application/json"},
      {"X-Empty:\r\n", kField, 0, "", "X-Empty", ""},
      {"Location: http://h:8080/a?b=c\n", kField, 0, "", "Location", "http://h:8080/a?b=c"},
      {"\r\n", kEnd, 0, "", "", ""},
      {"\n", kEnd, 0, "", "", ""},
      {" folded continuation: x\r\n", kOther, 0, "", "", ""},
      {"garbage\r\n", kOther, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    // Fields that do not belong to a line's kind must keep their defaults, which is why each row
    // checks all five.
    HeaderLine h = ParseHeaderLine(c.line);
    EXPECT_EQ(h.kind, c.kind) << c.line;
    EXPECT_EQ(h.status, c.status) << c.line;
    EXPECT_EQ(h.reason, c.reason) << c.line;
    EXPECT_EQ(h.name, c.name) << c.line;
    EXPECT_EQ(h.value, c.value) << c.line;
  }
}

// curl takes a return value other than the number of bytes offered as a write error, so the full
// count is returned.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

TEST(CurlTest, HandleSendsItsHeadersAndMovesWhole) {
  hs::Server server;
  server.Page("/page", 201, "made");
  EasyHandle first;
  ASSERT_TRUE(first);
  std::string body;
  std::string url = server.URL("/page");
  first.Set(CURLOPT_URL, url.c_str());
  first.Set(CURLOPT_WRITEFUNCTION, Collect);
  first.Set(CURLOPT_WRITEDATA, &body);
  first.AddHeader("X-One: 1");
  first.AddHeader("X-Two: 2");
  // This entry applies to connections to nowhere.invalid:1. It gives the handle a second owned
  // list, so the move below has to carry that as well as the headers.
  first.SetList(CURLOPT_CONNECT_TO,
                {"nowhere.invalid:1:127.0.0.1:" + std::to_string(server.port())});
  EasyHandle handle(std::move(first));
  // The moved-from handle tests false, while the new one must still send both headers from the
  // list it took over.
  EXPECT_FALSE(first);
  PerformResult result = Perform(handle, {});
  ASSERT_EQ(result.code, CURLE_OK) << handle.ErrorText(result.code);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(handle.ResponseCode(), 201);
  EXPECT_EQ(body, "made");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("X-One"), "1");
  EXPECT_EQ(requests[0].Header("X-Two"), "2");
}

TEST(CurlTest, ErrorTextNamesTheFailure) {
  EasyHandle handle;
  handle.Set(CURLOPT_URL, "http://127.0.0.1:1/");
  PerformResult result = Perform(handle, {});
  EXPECT_NE(result.code, CURLE_OK);
  EXPECT_FALSE(handle.ErrorText(result.code).empty());
  // The connection is expected to fail before an answer arrives, so there is no status to report.
  EXPECT_EQ(handle.ResponseCode(), 0);
}

struct StopOnBody {
  std::stop_source* source;
  std::string body;
};

// Asks for the stop from inside curl's callback, on the thread that runs Perform. The full count
// is still returned, so that the stop and not a write error ends the transfer.
size_t StopWhenBodyArrives(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<StopOnBody*>(user);
  state->body.append(data, size * count);
  state->source->request_stop();
  return size * count;
}

TEST(CurlTest, StopEndsAStalledTransferAtOnce) {
  hs::Server server;
  server.Stall("/slow", "first part");
  std::stop_source source;
  StopOnBody state{&source, ""};
  EasyHandle handle;
  std::string url = server.URL("/slow");
  handle.Set(CURLOPT_URL, url.c_str());
  handle.Set(CURLOPT_WRITEFUNCTION, StopWhenBodyArrives);
  handle.Set(CURLOPT_WRITEDATA, &state);
  PerformResult result = Perform(handle, source.get_token());
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(state.body, "first part");

  // A stop asked before the start ends the transfer before it begins.
  std::stop_source early;
  early.request_stop();
  EasyHandle again;
  again.Set(CURLOPT_URL, url.c_str());
  // The token is already stopped, so Perform's stop callback fires while being constructed and no
  // network work is started.
  EXPECT_TRUE(Perform(again, early.get_token()).stopped);
}

}  // namespace
}  // namespace zevo::http
