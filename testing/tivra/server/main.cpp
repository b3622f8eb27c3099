// tivra-server: the server end of roaming links as a program of its own, for
// tests. It listens on UDP, prints "port <n>" and "key <public key>" on
// standard output, accepts the devices whose public keys are listed (one a
// line) in the devices file, read again whenever an unknown device knocks,
// and runs until standard input closes or it is signalled.
//
//   tivra-server --key-file F --devices F [--host 127.0.0.1] [--port N] [--announce N]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "compat/tivra/lib/quic.h"
#include "compat/tivra/lib/server.h"

namespace {

tivra::Server* running = nullptr;

void onSignal(int) {
  if (running) running->Stop();
}

std::string readFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyFile, devices, host = "127.0.0.1";
  unsigned long port = 0, announce = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--key-file") keyFile = v;
    else if (a == "--devices") devices = v;
    else if (a == "--host") host = v;
    else if (a == "--port") port = std::stoul(v);
    else if (a == "--announce") announce = std::stoul(v);
    else {
      fprintf(stderr, "tivra-server: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (keyFile.empty() || devices.empty() || port > 65535 || announce > 65535) {
    fprintf(stderr, "usage: tivra-server --key-file F --devices F [--host H] [--port N] [--announce N]\n");
    return 2;
  }
  std::string key = readFile(keyFile);
  if (key.empty()) {
    auto k = tivra::GenerateKey();
    if (!k) return 1;
    key = *k;
    std::ofstream f(keyFile, std::ios::binary | std::ios::trunc);
    f << key;
  }
  std::string err;
  auto srv = tivra::Server::Listen(host, static_cast<uint16_t>(port), key, &err);
  if (!srv) {
    fprintf(stderr, "tivra-server: %s\n", err.c_str());
    return 1;
  }
  srv->Announce(static_cast<uint16_t>(announce));
  srv->AllowFrom(devices);
  running = srv.get();
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  signal(SIGPIPE, SIG_IGN);
  printf("port %u\nkey %s\n", srv->Port(), srv->PublicKey().c_str());
  fflush(stdout);
  std::thread stdinWatch([&] {
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
    srv->Stop();
  });
  stdinWatch.detach();
  srv->Run();
  // The stdin watcher may still be about to call Stop: end without tearing
  // the server down under it.
  fflush(stdout);
  _exit(0);
}
