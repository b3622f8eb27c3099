// The WebSocket client against an independent server (Python's websockets
// package): fragmented messages, binary messages, masking of client frames
// (the server refuses unmasked ones), close statuses and reasons both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>

#include "base/os/exec.h"
#include "internal/gateway/pty.h"
#include "internal/gateway/socket.h"

namespace nadro::gateway {
namespace {

using ::testing::ElementsAre;

constexpr const char* kServer = R"PY(
import asyncio, json, sys, websockets

async def handler(ws, path):
    if path.startswith("/frag"):
        await ws.send(["frag", "mented ", "text"])
        await ws.send(b"\x00\x01bin")
        got = []
        for _ in range(3):
            m = await ws.recv()
            got.append([isinstance(m, str), m if isinstance(m, str) else m.hex()])
        await ws.send(json.dumps(got, separators=(",", ":")))
        await ws.close(4000, "bye now")
    elif path.startswith("/v1/pty"):
        first = await ws.recv()
        print("first " + first, flush=True)
        await ws.send([b"hel", b"lo"])
        await ws.close(4001, "pane gone")
    elif path.startswith("/closeme"):
        try:
            await ws.recv()
        except websockets.ConnectionClosed as e:
            print("closed %d %r" % (e.code, e.reason), flush=True)

async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, compression=None, max_size=None) as server:
        print("port %d" % server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()

asyncio.run(main())
)PY";

class PythonPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    cmd_ = std::make_unique<base::os::Cmd>("/usr/bin/python3", std::vector<std::string>{"-c", kServer});
    cmd_->std_out = base::os::Stdio::Pipe();
    cmd_->std_err = base::os::Stdio::Inherit();
    ASSERT_TRUE(cmd_->Start().ok());
    std::string line = Line();
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
    addr_ = "127.0.0.1:" + line.substr(5);
  }
  // The server's next line of output.
  std::string Line() {
    std::string out;
    char c;
    while (::read(cmd_->StdoutPipe(), &c, 1) == 1 && c != '\n') out += c;
    return out;
  }
  std::unique_ptr<base::os::Cmd> cmd_;
  std::string addr_;
};

struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> items;
  bool closed = false;
  void add(std::string s) {
    std::lock_guard lk(mu);
    items.push_back(std::move(s));
    cv.notify_all();
  }
  bool Wait(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return items.size() >= n; });
  }
};

TEST_F(PythonPeer, FragmentsBinaryAndTextFramesAndCloseReasons) {
  auto ev = std::make_shared<Events>();
  SocketHandler h;
  h.OnOpen = [ev] { ev->add("open"); };
  h.OnMessage = [ev](std::string m) { ev->add("msg " + m); };
  h.OnClose = [ev] { ev->add("close"); };
  auto s = DialWebSocket("ws://" + addr_ + "/frag", h);
  s->Send("a");
  s->Send("b");
  s->Send("c");
  ASSERT_TRUE(ev->Wait(5));
  EXPECT_THAT(ev->items, ElementsAre("open", "msg fragmented text", std::string("msg \x00\x01" "bin", 9),
                                     R"(msg [[true,"a"],[true,"b"],[true,"c"]])", "close"));

  // Our close says 1000 with an empty reason.
  auto ev2 = std::make_shared<Events>();
  SocketHandler h2;
  h2.OnOpen = [ev2] { ev2->add("open"); };
  h2.OnMessage = [](std::string) {};
  h2.OnClose = [ev2] { ev2->add("close"); };
  auto s2 = DialWebSocket("ws://" + addr_ + "/closeme", h2);
  ASSERT_TRUE(ev2->Wait(1));
  s2->Close();
  EXPECT_EQ(Line(), "closed 1000 ''");
  ASSERT_TRUE(ev2->Wait(2));
}

TEST_F(PythonPeer, TerminalStreamReadsFragmentedOutputAndKeepsTheCloseReason) {
  Client c;
  c.Addr = addr_;
  base::Result<std::shared_ptr<PTYConn>> p =
      DialPTY(c, base::Context::Background(), "tmux", "", "", 0, 0, false, "", "");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(Line(), R"(first {"type":"ack"})");
  char buf[16];
  base::Result<size_t> n = (*p)->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "hello");
  EXPECT_FALSE((*p)->Read(buf, sizeof buf).ok());
  EXPECT_EQ((*p)->Reason(), "pane gone");
}

}  // namespace
}  // namespace nadro::gateway
