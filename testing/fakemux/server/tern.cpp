// faketern: a stand-in for Tern's command-line tool and its daemon, one
// program. Run as "faketern --daemon <socket> --log <file>" it is the daemon:
// it keeps the blocks, answers the tool on <socket> (one JSON line each way
// per run) and appends each run's arguments and TERN_* environment to the
// log ("<length>\n<bytes>\n"). Run under any other name (a "tern" link) it is
// the tool: it finds the daemon at $TERN_DAEMON_SOCKET, else
// $XDG_RUNTIME_DIR/tern/daemon.sock, prints the daemon's answer and exits
// with its status; without a daemon it fails with "no Tern is running".
//
// Daemon commands on stdin (answered "ok" / "err ..."; "-" is an empty word):
//   block <id> <session> <tab> <live 0|1> <exited json|-> <focused 0|1>
//         <title> <cwd> <program> <command json|->
//   screen <id> <text...> / scroll <id> <text...>   what capture prints
//   bigscreen <id> <n>  capture prints n bytes
//   typed <id>        what the block was sent, as a JSON string
//   linger <n>        the next n runs leave a child holding stdout for 30 s
//   hang <n>          the next n runs never end (their child neither)
//   pids              the pids of those children, space-separated
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/json.h"

#include "testing/fakemux/server/scripted.h"

using base::json::Value;

namespace {

struct Block {
  std::string id;
  int session = 0, tab = 0;
  bool live = true, focused = false;
  std::string exited;  // raw JSON or ""
  std::string title, cwd, program, command;  // command: raw JSON or ""
  std::string screen, scroll, typed;
};

std::vector<Block> blocks;
std::ofstream logFile;
std::string pidFile;
int linger = 0, hang = 0;

std::string Word(const std::string& w) { return w == "-" ? "" : w; }

Block* FindBlock(const std::string& id) {
  for (Block& b : blocks)
    if (b.id == id) return &b;
  return nullptr;
}

Value Reply(std::string out, std::string err, int status) {
  Value r = Value::MakeObject();
  r.Set("out", Value::String(std::move(out)));
  r.Set("err", Value::String(std::move(err)));
  r.Set("status", Value::Int(status));
  return r;
}

Value Listing() {
  std::map<int, std::map<int, Value>> tree;
  for (const Block& b : blocks) {
    Value o = Value::MakeObject();
    o.Set("id", *Value::NumberText(b.id));
    o.Set("title", Value::String(b.title));
    o.Set("cwd", Value::String(b.cwd));
    o.Set("program", Value::String(b.program));
    if (!b.command.empty()) o.Set("command", *base::json::Parse(b.command));
    if (!b.exited.empty()) o.Set("exited", *base::json::Parse(b.exited));
    o.Set("focused", Value::Bool(b.focused));
    o.Set("live", Value::Bool(b.live));
    Value& tab = tree[b.session][b.tab];
    if (!tab.is_array()) tab = Value::MakeArray();
    tab.Push(o);
  }
  Value sessions = Value::MakeArray();
  for (auto& [s, tabs] : tree) {
    Value ts = Value::MakeArray();
    for (auto& [t, bl] : tabs) {
      Value tv = Value::MakeObject();
      tv.Set("blocks", bl);
      ts.Push(tv);
    }
    Value sv = Value::MakeObject();
    sv.Set("tabs", ts);
    sessions.Push(sv);
  }
  Value l = Value::MakeObject();
  l.Set("sessions", sessions);
  return l;
}

Value Run(std::vector<std::string> argv) {
  if (argv.empty()) return Reply("", "error: no command", 2);
  if (argv.size() >= 3 && argv[1] == "--window") argv.erase(argv.begin() + 1, argv.begin() + 3);
  const std::string& cmd = argv[0];
  if (cmd == "ls") {
    if (argv.size() != 2 || argv[1] != "--json") return Reply("", "error: usage: tern ls --json", 2);
    return Reply(*base::json::Marshal(Listing()) + "\n", "", 0);
  }
  if (argv.size() < 2) return Reply("", "error: usage", 2);
  Block* b = FindBlock(argv[1]);
  if (!b) return Reply("", "error: no block is called " + argv[1] + "\n", 1);
  if (cmd == "capture") {
    bool scroll = argv.size() == 3 && argv[2] == "--scrollback";
    if (argv.size() > 3 || (argv.size() == 3 && !scroll)) return Reply("", "error: usage", 2);
    return Reply(scroll ? b->scroll : b->screen, "", 0);
  }
  if (cmd == "send" && argv.size() >= 3) {
    const std::string& what = argv[2];
    if (what == "keys") {
      if (argv.size() < 4) return Reply("", "error: no keys", 2);
      for (size_t i = 3; i < argv.size(); i++) b->typed += "<" + argv[i] + ">";
      return Reply("", "", 0);
    }
    if ((what == "text" || what == "paste") && argv.size() == 5 && argv[3] == "--") {
      b->typed += what == "paste" ? "[paste:" + argv[4] + "]" : argv[4];
      return Reply("", "", 0);
    }
  }
  return Reply("", "error: usage", 2);
}

void Serve(int fd) {
  std::string line;
  char buf[65536];
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    line.append(buf, static_cast<size_t>(n));
  }
  line.resize(line.find('\n'));
  logFile << line.size() << "\n" << line << "\n";
  logFile.flush();
  auto req = base::json::Parse(line);
  std::vector<std::string> argv;
  if (req.ok())
    if (const Value* a = req->Find("argv"))
      for (const Value& v : a->array()) argv.push_back(v.string());
  Value r = Run(argv);
  if (linger > 0) {
    linger--;
    r.Set("linger", Value::Bool(true));
  } else if (hang > 0) {
    hang--;
    r.Set("hang", Value::Bool(true));
  }
  r.Set("pidfile", Value::String(pidFile));
  std::string out = *base::json::Marshal(r) + "\n";
  ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

std::string Command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  auto rest = [&] {
    std::string r;
    std::getline(in, r);
    return r.empty() ? r : r.substr(1);
  };
  if (cmd == "block") {
    Block b;
    std::string live, exited, focused, title, cwd, program, command;
    if (!(in >> b.id >> b.session >> b.tab >> live >> exited >> focused >> title >> cwd >> program >> command))
      return "err usage";
    b.live = live == "1";
    b.exited = Word(exited);
    b.focused = focused == "1";
    b.title = Word(title);
    b.cwd = Word(cwd);
    b.program = Word(program);
    b.command = Word(command);
    blocks.push_back(b);
    return "ok";
  }
  if (cmd == "screen" || cmd == "scroll") {
    std::string id;
    in >> id;
    Block* b = FindBlock(id);
    if (!b) return "err no block";
    (cmd == "screen" ? b->screen : b->scroll) = rest();
    return "ok";
  }
  if (cmd == "bigscreen") {
    std::string id;
    size_t n = 0;
    in >> id >> n;
    Block* b = FindBlock(id);
    if (!b) return "err no block";
    b->screen.assign(n, 'x');
    return "ok";
  }
  if (cmd == "typed") {
    std::string id;
    in >> id;
    Block* b = FindBlock(id);
    return b ? *base::json::Marshal(Value::String(b->typed)) : "err no block";
  }
  if (cmd == "linger") {
    in >> linger;
    return "ok";
  }
  if (cmd == "hang") {
    in >> hang;
    return "ok";
  }
  if (cmd == "pids") {
    std::ifstream f(pidFile);
    std::string all, w;
    while (f >> w) all += (all.empty() ? "" : " ") + w;
    return all;
  }
  return "err unknown command";
}

int Daemon(const std::string& socketPath, const std::string& logPath) {
  logFile.open(logPath, std::ios::binary | std::ios::app);
  pidFile = logPath + ".pids";
  return fakemux::ServeScripted(socketPath, Command, Serve);
}

extern "C" char** environ;

int Tool(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "tern 2.4.1\n";
    return 0;
  }
  std::string socketPath;
  if (const char* s = std::getenv("TERN_DAEMON_SOCKET"); s && *s) {
    socketPath = s;
  } else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    socketPath = std::string(r) + "/tern/daemon.sock";
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (socketPath.empty() || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::cerr << "error: no Tern is running (socket " << socketPath << ")\n";
    return 1;
  }
  Value req = Value::MakeObject();
  Value av = Value::MakeArray();
  for (int i = 1; i < argc; i++) av.Push(Value::String(argv[i]));
  req.Set("argv", av);
  Value env = Value::MakeArray();
  for (char** e = environ; *e; e++)
    if (std::strncmp(*e, "TERN_", 5) == 0) env.Push(Value::String(*e));
  req.Set("env", env);
  std::string line = *base::json::Marshal(req) + "\n";
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  auto r = base::json::Parse(in);
  if (!r.ok()) {
    std::cerr << "error: bad daemon answer\n";
    return 3;
  }
  auto str = [&](const char* k) {
    const Value* v = r->Find(k);
    return v ? v->string() : std::string();
  };
  bool lingers = r->Find("linger") && r->Find("linger")->bool_value();
  bool hangs = r->Find("hang") && r->Find("hang")->bool_value();
  if (lingers || hangs) {
    pid_t child = ::fork();
    if (child == 0) {
      ::sleep(30);  // holds stdout and stderr open
      _exit(0);
    }
    std::ofstream(str("pidfile"), std::ios::app) << child << "\n";
  }
  std::cout << str("out") << std::flush;
  std::cerr << str("err") << std::flush;
  if (hangs) ::pause();
  const Value* st = r->Find("status");
  return st ? static_cast<int>(st->number()) : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--daemon") {
    std::string logPath = argc >= 4 ? argv[3] : "/dev/null";
    return Daemon(argv[2], logPath);
  }
  return Tool(argc, argv);
}
