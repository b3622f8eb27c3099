// Creating a workspace on a host and opening it once the host reports it.
#include "internal/i18n/i18n.h"
#include "internal/screens/sidebar/sidebar.h"

namespace nadro::screens::sidebar {

// Looks up the tree for a host and mux. In the All tab it searches the entries, otherwise only the
// current host can match. A null tree means nothing is known yet, and the flag is then true.
std::pair<const WorkspaceTree*, bool> Sidebar::treeFor(const std::string& host, const std::string& mux) const {
  if (in_.All) {
    for (const auto& e : in_.All->Entries)
      if (e.Host == host && e.Mux == mux) return {e.Tree, true};
    return {nullptr, true};
  }
  if (in_.Host == host && in_.Mux == mux) return {in_.Tree.get(), in_.FromDaemon};
  return {nullptr, true};
}

// Answers yes while the tree is unknown, so a host that is still connecting does not block
// creation.
bool Sidebar::CanCreateWorkspace(const std::string& host, const std::string& mux) const {
  auto [tree, fromDaemon] = treeFor(host, mux);
  if (!tree) return true;
  return mutationAllowed(tree->Kind, tree->Capabilities ? &*tree->Capabilities : nullptr, fromDaemon, "create");
}

bool Sidebar::CreatingWorkspace(const std::string& host, const std::string& mux) const {
  return creatingWorkspace_.count(host + "|" + mux) > 0;
}

void Sidebar::NewWorkspace(const std::string& host, const std::string& mux) {
  auto [tree, fromDaemon] = treeFor(host, mux);
  newWorkspace(host, mux, tree, fromDaemon);
}

void Sidebar::newWorkspace(const std::string& host, const std::string& mux, const WorkspaceTree* tree,
                           bool fromDaemon) {
  if (tree &&
      !mutationAllowed(tree->Kind, tree->Capabilities ? &*tree->Capabilities : nullptr, fromDaemon, "create"))
    return;
  std::string key = host + "|" + mux;
  // Only one creation per host and mux runs at a time, so a double click makes one workspace.
  if (creatingWorkspace_.count(key)) return;
  auto daemon = opts_.Client;
  if (!daemon) return;
  creatingWorkspace_.insert(key);
  pendingSelect w;
  w.host = host;
  w.mux = mux;
  // Records the workspaces that exist before the request, so the new one can be told apart. With
  // no tree the set is present but empty.
  w.groups.emplace();
  if (tree && tree->Groups)
    for (const auto& g : *tree->Groups) w.groups->insert(g.ID);
  w.existing.emplace();
  call(
      i18n::T("sidebar.createFailed"),
      [daemon, host, mux](const base::Context& ctx) {
        return daemon->CreateWorkspace(ctx, host, mux, logic::WorkspaceCreateBody{});
      },
      [this, key, w](base::Error err) mutable {
        // Released on failure too, so the user can try again.
        creatingWorkspace_.erase(key);
        if (err) return;
        // The ten seconds count from the host's answer, not from the click, so a slow request does
        // not use them up.
        w.until = (opts_.Now ? opts_.Now() : std::chrono::system_clock::now()) + std::chrono::seconds(10);
        pendingSelect_ = w;
        openCreated();
      });
}

}  // namespace nadro::screens::sidebar
