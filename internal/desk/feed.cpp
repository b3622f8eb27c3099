/*
 * Connects hook feed events to the screens and reads release notes from the AppStream metainfo
 * file installed beside the program. InstalledMetainfo finds that file, readMetainfo loads it up
 * to a size limit, and AppStreamReleases runs the GMarkup callbacks over it, which build the
 * manifest in one shared Parse. Two wrappers use the result: WithAppStreamReleases answers the
 * desktop feed when there is no other feed, and InstalledUpdater offers a newer installed release
 * when the wrapped updater is absent or disabled. The updater keeps its last reading under a mutex
 * and reads again when the file changes.
 */
#include "internal/desk/feed.h"

#include <glib.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/logic/version.h"
#include "internal/platform/feeds/feeds.h"

namespace nadro::desk {

// The starting host is read before the store is subscribed, so a first event with the same host
// reports nothing. The functions are copied into the listener because it outlives the argument.
void StartHookFeed(HookFeedDeps d) {
  d.SubscribeCheck(d.Redraw);
  // Shared with the store listener, which keeps it alive after StartHookFeed returns. The mutex
  // makes comparing and replacing the host one step if events arrive on several threads.
  struct Seen {
    std::mutex mu;
    std::string host;
  };
  auto seen = std::make_shared<Seen>();
  seen->host = d.ActiveHost();
  auto activeHost = d.ActiveHost;
  auto changed = d.ActiveHostChanged;
  d.SubscribeStore([seen, activeHost, changed] {
    std::string now = activeHost();
    bool differs;
    {
      std::lock_guard lock(seen->mu);
      differs = now != seen->host;
      seen->host = now;
    }
    // Called after the lock is released, so a callback that sets off another store event does not
    // deadlock on the mutex.
    if (differs) changed();
  });
}

namespace {

// Characters that would change the meaning of Markdown text, escaped so the
// metainfo's words stay words.
void appendLiteral(std::string& out, std::string_view text) {
  // GMarkup has already decoded the entities, so "&lt;b&gt;" arrives as "<b>" and leaves as
  // "\<b\>".
  for (char ch : text) {
    switch (ch) {
      case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '>': case '#': case '!':
      case '|': case '~':
        out += '\\';
        break;
      default:
        break;
    }
    out += ch;
  }
}

// White space runs become one space; none at either end.
std::string collapse(std::string_view s) {
  std::string out;
  bool space = false;
  for (char ch : s) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      // The space is only remembered here and written before the next visible character, which
      // drops it at both ends: "  a \n b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

// What the GMarkup callbacks share during one parse. The stack holds the names of the open
// elements, innermost last; ordered and counters grow and shrink together, one entry per open
// list.
struct Parse {
  logic::UpdateManifest m;
  std::vector<std::string> stack;
  bool inRelease = false;
  bool inDescription = false;
  // The block being read (<p> or <li>), its language and raw text pieces.
  std::optional<std::string> block;
  std::string blockLang;
  std::vector<bool> ordered;  // per open list: <ol>
  std::vector<int> counters;
  // The release's notes by language; "" the untranslated ones.
  std::map<std::string, std::string> notes;
  // Whether a language's last block was a list item.
  std::map<std::string, bool> lastItem;

  // Runs while the closing <p> or <li> is still on the stack, because its name decides the layout.
  // A paragraph "New" with items "A" and "B" becomes "New", a blank line, "- A" and "- B" on
  // adjoining lines. An empty block returns before notes is touched, so it creates no entry for
  // its language.
  void addBlock(std::string text) {
    text = collapse(text);
    if (text.empty()) return;
    std::string& into = notes[blockLang];
    bool item = stack.back() == "li";
    // Items of one list follow each other; anything else is a new block.
    if (!into.empty()) into += item && lastItem[blockLang] ? "\n" : "\n\n";
    lastItem[blockLang] = item;
    if (item) {
      bool ol = !ordered.empty() && ordered.back();
      // The counter starts at 0 and is raised before use, so the first item is "1. ".
      if (ol) into += std::to_string(++counters.back()) + ". ";
      else into += "- ";
    }
    into += text;
  }
};

// The two arrays run in parallel and names ends with a null. The result belongs to the parser and
// lasts only for the callback, so callers copy it.
const char* attr(const char** names, const char** values, const char* want) {
  for (int i = 0; names[i]; i++)
    if (std::string_view(names[i]) == want) return values[i];
  return nullptr;
}

void startElement(GMarkupParseContext*, const gchar* name, const gchar** names, const gchar** values,
                  gpointer data, GError**) {
  auto& p = *static_cast<Parse*>(data);
  std::string_view n = name;
  // Taken before the push below, while the last entry is still the parent.
  std::string parent = p.stack.empty() ? "" : p.stack.back();
  // Pushed for every element, even ignored ones, so that the pop in endElement always matches.
  p.stack.emplace_back(n);
  if (n == "release" && parent == "releases") {
    p.inRelease = true;
    logic::ReleaseNote r;
    if (const char* v = attr(names, values, "version")) r.Version = v;
    // A date attribute wins over a timestamp. The timestamp is in Unix seconds and becomes a UTC
    // day, so 86400 gives "1970-01-02"; one outside GLib's range leaves the date empty.
    if (const char* d = attr(names, values, "date")) {
      r.Date = d;
    } else if (const char* ts = attr(names, values, "timestamp")) {
      if (GDateTime* t = g_date_time_new_from_unix_utc(g_ascii_strtoll(ts, nullptr, 10))) {
        gchar* s = g_date_time_format(t, "%Y-%m-%d");
        r.Date = s ? s : "";
        g_free(s);
        g_date_time_unref(t);
      }
    }
    // Added at the start tag, so the releases keep the file's order and endElement finds the open
    // one at the back.
    p.m.Releases.push_back(std::move(r));
    p.notes.clear();
    p.lastItem.clear();
    return;
  }
  if (!p.inRelease) return;
  if (n == "description") {
    p.inDescription = true;
  } else if (p.inDescription && (n == "ul" || n == "ol")) {
    p.ordered.push_back(n == "ol");
    p.counters.push_back(0);
    // Two lists in a row stay two lists.
    for (auto& [lang, item] : p.lastItem) item = false;
  } else if (p.inDescription && (n == "p" || n == "li")) {
    // An empty string, unlike no value, marks a block as open, which makes the text callback start
    // collecting. Without xml:lang the block counts as untranslated.
    p.block = std::string();
    const char* lang = attr(names, values, "xml:lang");
    p.blockLang = lang ? lang : "";
  } else if (p.block && n == "em") {
    *p.block += '*';
  } else if (p.block && n == "code") {
    *p.block += '`';
  }
}

void endElement(GMarkupParseContext*, const gchar* name, gpointer data, GError**) {
  auto& p = *static_cast<Parse*>(data);
  std::string_view n = name;
  if (p.block && (n == "p" || n == "li")) {
    p.addBlock(std::move(*p.block));
    p.block.reset();
  } else if (p.block && n == "em") {
    *p.block += '*';
  } else if (p.block && n == "code") {
    *p.block += '`';
  } else if (p.inDescription && (n == "ul" || n == "ol") && !p.ordered.empty()) {
    p.ordered.pop_back();
    p.counters.pop_back();
  } else if (n == "description" && p.inRelease) {
    p.inDescription = false;
  } else if (n == "release" && p.inRelease) {
    p.inRelease = false;
    // The release being closed is the last one added, so its collected notes go there. Localized
    // stays unset unless there is at least one translation.
    logic::ReleaseNote& r = p.m.Releases.back();
    for (auto& [lang, text] : p.notes) {
      if (lang.empty()) {
        r.Notes = text;
      } else {
        if (!r.Localized) r.Localized.emplace();
        (*r.Localized)[lang] = text;
      }
    }
  }
  // Popped last, since addBlock above still needs the name of the closing element.
  if (!p.stack.empty()) p.stack.pop_back();
}

void text(GMarkupParseContext*, const gchar* t, gsize len, gpointer data, GError**) {
  auto& p = *static_cast<Parse*>(data);
  // Skips text outside a block, such as the indentation between elements.
  if (!p.block) return;
  std::string_view s(t, len);
  if (!p.stack.empty() && p.stack.back() == "code") *p.block += s;  // code spans keep their characters
  else appendLiteral(*p.block, s);
}

}  // namespace

// Gives the releases in file order with the highest version as Latest; malformed XML, or a file
// without a versioned release, gives an error.
base::Result<logic::UpdateManifest> AppStreamReleases(std::string_view xml) {
  static const GMarkupParser parser = {startElement, endElement, text, nullptr, nullptr};
  Parse p;
  GMarkupParseContext* ctx =
      g_markup_parse_context_new(&parser, G_MARKUP_PREFIX_ERROR_POSITION, &p, nullptr);
  GError* err = nullptr;
  // The second call runs only if the first succeeded, and it catches a document that stops inside
  // an element. Either one may set err.
  bool ok = g_markup_parse_context_parse(ctx, xml.data(), gssize(xml.size()), &err) &&
            g_markup_parse_context_end_parse(ctx, &err);
  g_markup_parse_context_free(ctx);
  if (!ok) {
    std::string msg = err ? err->message : "unreadable";
    if (err) g_error_free(err);
    return base::Error::New("metainfo: " + msg);
  }
  // Left until the parse is over, because the callbacks rely on the open release being at the back
  // of the list.
  std::erase_if(p.m.Releases, [](const logic::ReleaseNote& r) { return r.Version.empty(); });
  if (p.m.Releases.empty()) return base::Error::New("metainfo: no release");
  // The file's order is not relied on: with 1.0 listed before 2.0, Latest still ends up as 2.0.
  // The check above guarantees that there is a front element.
  p.m.Latest = p.m.Releases.front().Version;
  for (const auto& r : p.m.Releases)
    if (logic::IsVersionBehind(p.m.Latest, r.Version)) p.m.Latest = r.Version;
  // The explicit move matters because a returned member of a local is otherwise copied.
  return std::move(p.m);
}

namespace {

// Works on the text alone: "/usr/bin/x" gives "/usr/bin", "/x" gives "/", and a bare name gives
// ".".
std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool readable(const std::string& path) { return std::ifstream(path).good(); }

base::Result<logic::UpdateManifest> readMetainfo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error::New("metainfo: cannot read " + path);
  // Room for one byte more than the limit, so an oversized file is recognised without reading it
  // whole.
  std::string xml(kMaxMetainfo + 1, '\0');
  in.read(xml.data(), std::streamsize(xml.size()));
  // A shorter file ends the read early and sets the stream's fail state, so the count decides how
  // much is valid.
  xml.resize(size_t(in.gcount()));
  if (xml.size() > kMaxMetainfo) return base::Error::New("metainfo: larger than 1 MiB");
  return AppStreamReleases(xml);
}

}  // namespace

// The path as given is tried first, then its target if it is a link. "/usr/bin/x" leads to
// "/usr/share/metainfo", and so does "/usr/libexec/app/x", which lies one folder deeper. Returns
// an empty string when neither layout has a readable file.
std::string InstalledMetainfo(const std::string& exe) {
  std::vector<std::string> paths{exe};
  char buf[PATH_MAX];
  if (::realpath(exe.c_str(), buf) && exe != buf) paths.emplace_back(buf);
  const std::string file = "/share/metainfo/" + std::string(kAppStreamID) + ".metainfo.xml";
  for (const std::string& p : paths) {
    std::string dir = dirOf(p);
    std::string up = dirOf(dir);
    if (baseOf(dir) == "bin" && readable(up + file)) return up + file;
    if (baseOf(up) == "libexec" && readable(dirOf(up) + file)) return dirOf(up) + file;
  }
  return "";
}

// The file stands in only for the desktop feed, and only when fetch is null or reports ErrNoFeed.
// Any other error from fetch is passed on, so a failed request is not hidden behind the installed
// notes.
logic::FetchManifestFunc WithAppStreamReleases(logic::FetchManifestFunc fetch, std::string path) {
  return [fetch = std::move(fetch), path = std::move(path)](const base::Context& ctx, std::string_view feedPath,
                                                            bool fresh) -> base::Result<base::json::Value> {
    if (fetch) {
      auto got = fetch(ctx, feedPath, fresh);
      if (got.ok() || feedPath != logic::kDesktopFeedPath || !base::Is(got.error(), platform::feeds::ErrNoFeed))
        return got;
    } else if (feedPath != logic::kDesktopFeedPath) {
      return platform::feeds::ErrNoFeed;
    }
    if (path.empty()) return platform::feeds::ErrNoFeed;
    // Read anew on each call, whatever fresh says.
    base::Result<logic::UpdateManifest> m = readMetainfo(path);
    if (!m.ok()) return m.error();
    return logic::ManifestValue(*m);
  };
}

namespace {

// Hands over to the wrapped updater while that one is enabled, and otherwise compares the metainfo
// file with the running version.
class installedUpdater final : public screens::update::Updater {
 public:
  installedUpdater(std::shared_ptr<Updater> self, std::string path, std::function<std::string()> current)
      : self_(std::move(self)), path_(std::move(path)), current_(std::move(current)) {}

  std::pair<std::optional<screens::update::Release>, base::Error> Check(const base::Context& ctx) override {
    if (self_ && self_->Enabled()) return self_->Check(ctx);
    std::optional<logic::ReleaseNote> newer = installed();
    if (!newer) return {std::nullopt, {}};
    screens::update::Release r;
    r.Version = newer->Version;
    r.Notes = newer->Notes;
    // The file gives only a day, so midnight UTC is added to make a full timestamp. A missing or
    // malformed date leaves the release's Date at its default.
    if (auto day = base::Time::ParseRFC3339(newer->Date + "T00:00:00Z"); day.ok()) r.Date = *day;
    // There is nothing to fetch, as the release was found in the installed file; the step reports
    // itself complete and succeeds.
    r.Install = [](const base::Context&, const screens::update::Progress& progress) {
      if (progress) progress(1, 1);
      return base::Error();
    };
    return {std::move(r), {}};
  }
  // May change from false to true while the program runs, once the metainfo file is replaced by
  // one with a newer release.
  bool Enabled() override { return (self_ && self_->Enabled()) || installed().has_value(); }
  void Relaunch() override {
    if (self_) self_->Relaunch();
  }

 private:
  // The newest release of the file when it is newer than the running one.
  std::optional<logic::ReleaseNote> installed() {
    // Held to the end, so the cached fields stay consistent between threads. current_ is called
    // under it too and must not call back into this updater, as the mutex is not recursive.
    std::lock_guard lk(mu_);
    struct stat st {};
    if (path_.empty() || ::stat(path_.c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec != seen_.tv_sec || st.st_mtim.tv_nsec != seen_.tv_nsec || st.st_size != size_ ||
        st.st_ino != inode_) {
      // The stamp is stored before the file is read, so an unreadable file is not parsed again
      // until it changes, and the reset keeps an older result from surviving it.
      seen_ = st.st_mtim, size_ = st.st_size, inode_ = st.st_ino;
      newest_.reset();
      if (base::Result<logic::UpdateManifest> m = readMetainfo(path_); m.ok())
        for (const logic::ReleaseNote& r : m->Releases)
          if (r.Version == m->Latest) newest_ = r;
    }
    std::string current = current_ ? current_() : "";
    // An unknown running version offers nothing, since there is nothing to compare with.
    if (!newest_ || current.empty() || !logic::IsVersionBehind(current, newest_->Version)) return std::nullopt;
    return newest_;
  }

  std::shared_ptr<Updater> self_;
  std::string path_;
  std::function<std::string()> current_;
  std::mutex mu_;
  timespec seen_{};
  // No real file has this size, so the first successful stat always leads to a reading.
  off_t size_ = -1;
  ino_t inode_ = 0;
  std::optional<logic::ReleaseNote> newest_;
};

}  // namespace

// self may be null; then only the metainfo file is consulted, and Relaunch does nothing.
std::shared_ptr<screens::update::Updater> InstalledUpdater(std::shared_ptr<screens::update::Updater> self,
                                                           std::string path, std::function<std::string()> current) {
  return std::make_shared<installedUpdater>(std::move(self), std::move(path), std::move(current));
}

}  // namespace nadro::desk
