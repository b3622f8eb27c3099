// The client's handshake and framing against another implementation of the
// WebSocket standard: python3-websockets serving a Unix socket.
#include <gtest/gtest.h>

#include "hook/mux/vez/client.h"
#include "testing/fakemux/program.h"
#include "testing/temp_dir.h"

namespace hook::mux::vez {
namespace {

TEST(Dial, AgainstPythonWebsockets) {
  testkit::TempDir dir("vez");
  std::string sock = dir.path().string() + "/py.sock";
  std::string script = dir.WriteFile("serve.py", R"(
import asyncio, json, sys
import websockets

async def handler(ws, path):
    hello = json.loads(await ws.recv())
    assert hello["type"] == "hello", hello
    await ws.send(json.dumps({"type": "welcome", "limits": {"max_message_bytes": 2048}}))
    async for m in ws:
        req = json.loads(m)
        await ws.send(json.dumps({"type": "response", "id": req["id"], "payload": {"path": path, "sub": ws.subprotocol}}))

async def main():
    async with websockets.unix_serve(handler, sys.argv[1], subprotocols=["vez.control.v1"]):
        print("listening", flush=True)
        await asyncio.Future()

asyncio.run(main())
)").string();
  testkit::FakeProgram py({"/usr/bin/python3", script, sock});
  Client c;
  auto r = c.Call({}, sock, "", "server.version", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, R"({"path": "/api/control", "sub": "vez.control.v1"})");
  auto conn = c.get({}, sock);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(stateOf(*conn).maxBytes, 2048);
}

}  // namespace
}  // namespace hook::mux::vez
