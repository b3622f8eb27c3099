#include "internal/simplayer/endpoints.h"

#include <gtest/gtest.h>

namespace nadro::simplayer {
namespace {

TEST(EndpointsFor, Table) {
  struct Case {
    const char* address;
    bool ok;
    Endpoints want;
  } cases[] = {
      {"http://127.0.0.1:8123/?sim=A1",
       true,
       {"http://127.0.0.1:8123/sim/A1/stream.avcc", "http://127.0.0.1:8123/sim/A1/stream.mjpeg",
        "ws://127.0.0.1:8123/sim/A1/ws"}},
      // One path segment for the identifier, wss for https, trailing slashes
      // of the path dropped, user, other members and fragment not carried.
      {"https://u:p@host:9/base//?a=1&sim=x%2Fy&sim=second#frag",
       true,
       {"https://host:9/base/sim/x%2Fy/stream.avcc", "https://host:9/base/sim/x%2Fy/stream.mjpeg",
        "wss://host:9/base/sim/x%2Fy/ws"}},
      {"http://h/p?sim=a+b",
       true,
       {"http://h/p/sim/a%20b/stream.avcc", "http://h/p/sim/a%20b/stream.mjpeg", "ws://h/p/sim/a%20b/ws"}},
      {"http://h/?sim=", false, {}},
      {"http://h/?sim=&sim=later", false, {}},
      {"http:///path?sim=A1", false, {}},
      {"ftp://h/?sim=A1", false, {}},
      {"/relative?sim=A1", false, {}},
      {"http://h/%zz?sim=A1", false, {}},
      {"http://h/", false, {}},
  };
  for (const Case& c : cases) {
    auto [e, ok] = EndpointsFor(c.address);
    EXPECT_EQ(ok, c.ok) << c.address;
    EXPECT_EQ(e, c.want) << c.address;
  }
}

}  // namespace
}  // namespace nadro::simplayer
