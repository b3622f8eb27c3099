/*
 * Lets the rail screen work through the gateway client without seeing gateway types. A call picks
 * the client for its host, runs the gateway function and translates the answer; errors pass
 * through keyed() so the rail can read their key and parameters. Diff calls start with StartDiff,
 * whose DiffAppInfo the caller keeps and passes back with the same host to State, Branches,
 * History, SourceTree and SubscribeEvents. The adapter itself stores just the client, so nothing
 * is remembered between calls.
 */
#include "internal/wire/rail.h"

#include <utility>

#include "internal/gateway/actions.h"
#include "internal/gateway/admin.h"
#include "internal/gateway/diff.h"
#include "internal/gateway/download.h"
#include "internal/gateway/files.h"
#include "internal/screens/rail/files.h"

namespace nadro::wire {

namespace rail = screens::rail;

namespace {

// The error with its gateway key and parameters as the rail reads them.
base::Error keyed(const base::Error& err) {
  // No error goes back as no error, which lets callers wrap a gateway call directly in keyed()
  // without testing it first.
  if (!err) return err;
  const gateway::ActionError* a = base::As<gateway::ActionError>(err);
  // Errors of other kinds have no key to carry over and pass unchanged.
  if (!a) return err;
  rail::KeyedFailure f{a->Message, a->Key, a->Params};
  // The original error goes along with the new payload, and the message stays the same.
  return base::Error::WithPayload(std::move(f), err.Message(), err);
}

// One object serves both interfaces, so the Files tab and the rest of the rail share one client.
class gatewayAdapter final : public rail::Gateway, public rail::FilesGateway {
 public:
  explicit gatewayAdapter(gateway::Client c) : c_(std::move(c)) {}

  base::Result<rail::DiffAppInfo> StartDiff(const base::Context& ctx, const std::string& host,
                                            const std::string& folder) override {
    auto r = gateway::StartDiff(c_.For(host), ctx, folder);
    if (!r.ok()) return keyed(r.error());
    return rail::DiffAppInfo{r->URL, r->Git};
  }
  base::Error State(const base::Context& ctx, const std::string& host, const rail::DiffAppInfo& app,
                    const std::string& ref, hook::gatewayapi::RepositoryState& out) override {
    gateway::StateOptions opts;
    // Set on every request; the rail's interface gives callers no way to turn it off.
    opts.NoContents = true;
    return keyed(diffApp(host, app).State(ctx, ref, opts, out));
  }
  base::Error Branches(const base::Context& ctx, const std::string& host, const rail::DiffAppInfo& app,
                       hook::gatewayapi::BranchList& out) override {
    gateway::BranchesResult r;
    base::Error err = diffApp(host, app).Branches(ctx, r);
    // On failure out is left untouched, so the caller still has the branches it held before.
    // History keeps to the same rule.
    if (err) return keyed(err);
    out.Branches = std::move(r.Branches);
    out.Current = std::move(r.Current);
    out.Root = std::move(r.Root);
    return {};
  }
  base::Error History(const base::Context& ctx, const std::string& host, const rail::DiffAppInfo& app,
                      std::vector<hook::gatewayapi::HistoryEntry>& out) override {
    auto r = diffApp(host, app).History(ctx, 0);
    if (!r.ok()) return keyed(r.error());
    out = std::move(*r);
    return {};
  }
  // The gateway's entries point into files, while the rail's hold an index. The result therefore
  // fits only this list in this order: after a reorder or removal the indexes name other files.
  rail::FileGroups GroupChangedFiles(const std::vector<hook::gatewayapi::ChangedFile>& files) override {
    gateway::FileGroups g = gateway::GroupChangedFiles(files);
    rail::FileGroups out;
    auto copy = [&](const std::vector<gateway::FileGroupEntry>& from, std::vector<rail::FileGroupEntry>& to) {
      to.reserve(from.size());
      // Subtracting the start of the list from the entry's pointer gives its position: an entry
      // pointing at files[2] yields 2. This holds only because the very same vector was passed to
      // the gateway, not a copy.
      for (const auto& e : from) to.push_back({e.Counts.Add, e.Counts.Del, size_t(e.File - files.data())});
    };
    copy(g.Commit, out.Commit);
    copy(g.Staged, out.Staged);
    copy(g.Unstaged, out.Unstaged);
    copy(g.Untracked, out.Untracked);
    return out;
  }
  // The adapter keeps no record of the subscription; the caller must hold on to the returned
  // function.
  std::function<void()> SubscribeEvents(const std::string& host, const rail::DiffAppInfo& app,
                                        std::function<void(std::string)> listener) override {
    return diffApp(host, app).SubscribeEvents(std::move(listener));
  }
  // Forwards go through the local daemon, which knows the host's route.
  base::Error ForwardPorts(const base::Context& ctx, const std::string& host,
                           const std::vector<int>& ports) override {
    return keyed(gateway::ForwardPorts(c_, ctx, host, ports));
  }
  // Sent to the client of the host itself, since the pid belongs to that machine, whereas
  // ForwardPorts uses the unbound client.
  base::Error KillServer(const base::Context& ctx, const std::string& host, int64_t pid, int64_t port) override {
    return keyed(gateway::KillServer(c_.For(host), ctx, pid, port));
  }
  // No host argument is needed, as the forward itself is passed on, again through the unbound
  // client.
  base::Error StopForward(const base::Context& ctx, const hook::gatewayapi::HostForward& f) override {
    return keyed(gateway::StopForward(c_, ctx, f));
  }
  base::Result<std::vector<rail::CatalogEntry>> SimulatorCatalog(const base::Context& ctx,
                                                                 const std::string& host) override {
    auto r = gateway::SimulatorCatalog(c_.For(host), ctx);
    if (!r.ok()) return keyed(r.error());
    std::vector<rail::CatalogEntry> out;
    for (const auto& e : *r)
      out.push_back({e.UDID, e.Name, e.State, e.Runtime, e.Worker ? e.Worker->State : std::string()});
    return out;
  }
  base::Error SimulatorAction(const base::Context& ctx, const std::string& host, const std::string& udid,
                              const std::string& action) override {
    return keyed(gateway::SimulatorAction(c_.For(host), ctx, udid, action));
  }

  // ---- the Files tab ----
  base::Result<std::vector<hook::gatewayapi::SourceTreeEntry>> SourceTree(const base::Context& ctx,
                                                                          const std::string& host,
                                                                          const rail::DiffAppInfo& app,
                                                                          const std::string& folder) override {
    auto r = diffApp(host, app).SourceTree(ctx, folder);
    if (!r.ok()) return keyed(r.error());
    return std::move(*r);
  }
  // An empty optional is all the caller learns of a failure; there is no error to pass through
  // keyed().
  std::optional<std::string> FilesRoot(const base::Context& ctx, const std::string& host,
                                       const std::string& folder) override {
    return gateway::FilesRoot(c_.For(host), ctx, folder);
  }
  base::Error Mkdir(const base::Context& ctx, const std::string& host, const std::string& path) override {
    return keyed(gateway::MkdirHostDir(c_.For(host), ctx, path));
  }
  base::Error Rename(const base::Context& ctx, const std::string& host, const std::string& from,
                     const std::string& to) override {
    return keyed(gateway::RenameHostFile(c_.For(host), ctx, from, to));
  }
  base::Error Delete(const base::Context& ctx, const std::string& host,
                     const std::vector<std::string>& paths) override {
    return keyed(gateway::DeleteHostFiles(c_.For(host), ctx, paths));
  }
  base::Error Upload(const base::Context& ctx, const std::string& host, const std::string& dir,
                     const std::string& name, const std::string& contentType,
                     std::function<base::Result<size_t>(char*, size_t)> read, int64_t size) override {
    return keyed(gateway::UploadHostFile(c_.For(host), ctx, dir, name, contentType, std::move(read), size));
  }
  // The host is settled here, which is why Fetch takes a URL and no host.
  std::string DownloadURL(const std::string& host, const std::string& path) override {
    return gateway::FilesDownloadURL(c_.For(host), path);
  }
  // The body streams to sink; a head that does not come within a minute, or a
  // body that stalls for one, ends the download.
  base::Error Fetch(const base::Context& ctx, const std::string& url, int64_t& length,
                    const std::function<base::Error(std::string_view)>& sink) override {
    // Tells a daemon that never answered from a download that broke off later; the two are
    // reported differently below.
    bool headSeen = false;
    base::Error err = gateway::StreamDownload(
        *c_.http(), ctx, url,
        [&](int64_t declared) {
          headSeen = true;
          // Stored as soon as the head arrives, so the caller can read the length while the body
          // is still streaming to sink.
          length = declared;
          return base::Error();
        },
        sink);
    // Only a failure before the head is replaced by the unreachable error, for instance a refused
    // connection. A cancelled context, an ActionError from the gateway, and a failure after the
    // head, such as sink returning an error, each keep their own error.
    if (err && !headSeen && !ctx.Done() && !base::As<gateway::ActionError>(err))
      return keyed(gateway::unreachable());
    return keyed(err);
  }

 private:
  // Builds a fresh DiffApp for each call, with its own shared client bound to the host. The URL
  // and Git values come from StartDiff and mean something only on the host that returned them.
  gateway::DiffApp diffApp(const std::string& host, const rail::DiffAppInfo& app) const {
    return gateway::NewDiffApp(app.URL, app.Git, std::make_shared<const gateway::Client>(c_.For(host)));
  }
  gateway::Client c_;
};

class hubAdapter final : public rail::Hub {
 public:
  explicit hubAdapter(std::shared_ptr<gateway::Hub> h) : h_(std::move(h)) {}
  std::function<void()> WatchSocketReset(std::function<void()> listener) override {
    return h_->WatchSocketReset(std::move(listener));
  }

 private:
  std::shared_ptr<gateway::Hub> h_;
};

}  // namespace

std::shared_ptr<rail::Gateway> NewRailGateway(gateway::Client c) {
  return std::make_shared<gatewayAdapter>(std::move(c));
}

std::shared_ptr<rail::Hub> NewRailHub(std::shared_ptr<gateway::Hub> h) {
  // No hub gives no adapter, so h_ is set in each adapter made here and WatchSocketReset need not
  // test it; the caller must test the returned pointer.
  if (!h) return nullptr;
  return std::make_shared<hubAdapter>(std::move(h));
}

}  // namespace nadro::wire
