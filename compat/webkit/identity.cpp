// Client identities for certificate requests: each PEM file in the
// identity folder holds one certificate chain and its private key. A file
// that is not the user's own, not a plain file, or open to the group or to
// others is skipped (with a log line), as is one without a key.
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "compat/foundation/foundation.h"
#include "compat/system/security.h"
#include "compat/webkit/internal.h"
#include "compat/webkit/webkit.h"

namespace compat::webkit {
namespace {

// A PEM chain with its key is a few kilobytes; larger files are not read.
constexpr off_t kMaxIdentityFile = 1 << 20;

std::string& folderSetting() {
  static auto* f = new std::string;
  return *f;
}

std::string identityFolder() {
  if (!folderSetting().empty()) return folderSetting();
  const char* prg = g_get_prgname();
  char* p = g_build_filename(g_get_user_config_dir(), prg && *prg ? prg : "ruvo", "client-certificates", nullptr);
  std::string r = p;
  g_free(p);
  return r;
}

// The file's bytes when it may hold a private key of this user's.
bool readPrivate(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && (st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
    std::fprintf(stderr, "webkit: client identity %s is open to others; skipped\n", path.c_str());
    ok = false;
  }
  if (ok && st.st_size > kMaxIdentityFile) ok = false;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    ssize_t got = 0;
    while (got < st.st_size) {
      ssize_t n = read(fd, out.data() + got, static_cast<size_t>(st.st_size - got));
      if (n <= 0) break;
      got += n;
    }
    out.resize(static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

CFArrayRef listIdentities() {
  std::string dir = identityFolder();
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pem") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  id arr = objc_retain(send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), names.size()));
  for (const std::string& n : names) {
    std::string pem;
    if (!readPrivate(dir + "/" + n, pem)) continue;
    GError* err = nullptr;
    GTlsCertificate* c = g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), &err);
    if (!c) {
      std::fprintf(stderr, "webkit: client identity %s: %s\n", n.c_str(), err ? err->message : "unreadable");
      if (err) g_error_free(err);
      continue;
    }
    gchar* key = nullptr;
    g_object_get(c, "private-key-pem", &key, nullptr);
    if (key) {
      id identity = newIdentity(c);
      send<void>(arr, sel("addObject:"), identity);
      objc_release(identity);
      g_free(key);
    }
    g_object_unref(c);
  }
  return reinterpret_cast<CFArrayRef>(arr);
}

}  // namespace

void SetClientCertificateFolder(const std::string& path) { folderSetting() = path; }

void defineIdentities() { system::SetIdentityLister(listIdentities); }

}  // namespace compat::webkit
