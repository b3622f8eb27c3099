// The Files tab's view: the status lines, the tree's rows with their
// selection, drags and drops, and each row's context menu.
#include "internal/fileicons/fileicons.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/menu.h"
#include "internal/screens/rail/files.h"
#include "internal/screens/rail/view.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::rail {

namespace {

// The label of the menu item that shows a file of this machine in the file
// manager.
std::string revealLabel() { return i18n::T("rail.revealFileManager"); }

}  // namespace

// The tile is 120 by 120 points at scale 2, so the image has 240 by 240 pixels. The top padding of
// 12, the 64-point icon box and the gap of 6 put the name's card 82 points down, and the side
// padding of 4 leaves it 112 points of width.
transfer::Image renderDragTile(const theme::Theme& t, const std::string& name, bool folder, size_t count) {
  std::string shown = plain(name);
  // The theme's widgets on a see-through window.
  ui::Theme clear = t.UI();
  // This is a local copy, so only this render loses its background. SetTheme takes its address, so
  // it has to live until Render returns.
  clear.Background = ui::Color();
  ui::RGBAImage img = ui::Render(
      [&](ui::Context& c) {
        c.SetTheme(&clear);
        ui::Column(c)
            .Fill()
            .AlignItems(ui::AlignCenter)
            .Gap(6)
            .Padding({12, 4, 12, 4})
            .Children([&] {
              ui::Box(c).Size(64, 64).Shrink(0).Children([&] {
                // In its own colours, as the list draws it.
                kit::Picture(c, folder ? fileicons::Folder(shown, false) : fileicons::File(shown), 64);
                // The badge is positioned absolutely, so it moves neither icon nor name. It starts
                // 4 points above the box and ends 10 points past its right edge.
                if (count >= 2) {
                  ui::Text(c, std::to_string(count))
                      .FontSize(11 * theme::FontScale())
                      .FontWeight(theme::FW(500))
                      .TextColor(ui::Color(255, 255, 255, 255))
                      .TextAlign(ui::AlignCenter)
                      .FixedLineHeight(20)
                      .SingleLine()
                      .Absolute()
                      .Top(-4)
                      .Right(-10)
                      .MinWidth(20)
                      .MinHeight(20)
                      .Padding({0, 6, 0, 6})
                      .Radius({10})
                      .Background(t.Danger);
                }
              });
              ui::Text(c, shown)
                  .FontSize(11.5f * theme::FontScale())
                  .FixedLineHeight(16.1f)
                  .TextColor(t.Ink)
                  .SingleLine()
                  .Ellipsis("…")
                  .MaxWidth(112)
                  .MinWidth(0)
                  .Padding({1, 6, 1, 6})
                  .Radius({5})
                  .Background(t.BgCard)
                  .Border(1, t.Line);
            });
      },
      120, 120, 2);
  transfer::Image out;
  out.Width = img.W;
  out.Height = img.H;
  out.Pixels.resize(size_t(img.W * img.H * 4));
  // Stride need not equal the W * 4 bytes of a row, while the output is packed, so the rows are
  // copied one by one. At 240 pixels wide, row 1 starts at byte 960 of Pixels.
  for (int64_t y = 0; y < img.H; y++)
    std::copy_n(img.Pix.begin() + y * img.Stride, img.W * 4, out.Pixels.begin() + y * img.W * 4);
  return out;
}

// Below the session error and the notice comes one of three things, chosen by the root listing's
// state: a loading line, the listing's error, or the tree's rows.
void Rail::filesTabView(ui::Context& c, const Props&) {
  const theme::Theme& t = theme::Of(c);
  if (!files_) {
    dimLine(c, i18n::T("rail.noSessionDir"), t.InkDim);
    return;
  }
  filesTab& tab = *files_;
  c.Key("files-list");
  ui::Element list = ui::Scroll(c).Grow(1).MinHeight(0).Padding({6, 8});
  ui::Drop<FileDrag>(list);
  // Without filesRootOK the list neither takes dropped files nor tints itself under them. The
  // empty path stands for the root folder, as it does in trees.
  if (tab.filesRootOK) {
    if (auto dropped = list.DroppedFiles(); !dropped.empty()) tab.uploadInto("", std::move(dropped));
    if (list.FileDragOver()) list.Background(t.Accent.Alpha(0.04f));
  }
  list.Children([&] {
    const std::string& sessErr = tab.sess->Err;
    if (!sessErr.empty()) warning(c, plain(sessErr)).Margin({0, 4});
    if (tab.note) {
      bool err = tab.note->err;
      c.Key("files-notice");
      ui::Element row = ui::Row(c)
                            .Margin({0, 4, 4, 4})
                            .Gap(8)
                            .Padding({6, 12})
                            .Radius({8})
                            .AlignItems(ui::AlignCenter)
                            .Role(err ? ui::RoleAlert : ui::RoleStatus)
                            .Label(tab.note->text);
      if (err) {
        row.Border(1, t.Danger.Alpha(0.3f)).Background(t.Danger.Alpha(0.06f));
      } else {
        row.Opacity(pulse(c));
      }
      std::string text = plain(tab.note->text);
      row.Children([&] {
        if (err) kit::Icon(c, icons::AlertTriangle, 11, t.Danger);
        ui::Text(c, text).FontSize(theme::FS(11)).TextColor(err ? t.DiffDel : t.InkDim).Shrink(1).MinWidth(0);
      });
      // The note is cleared last, because the row's label, text and colours are read from it
      // above.
      if (row.Clicked()) tab.note.reset();
    }
    // The root's listing is stored under the empty path. One that has no record yet is shown like
    // one that is still loading.
    auto root = tab.trees.find("");
    if (root == tab.trees.end() || root->second.Status == "loading") {
      // After a session error the warning above stands alone, without a loading line that pulses
      // below it.
      if (sessErr.empty()) {
        ui::Text(c, i18n::T("rail.loadingFiles"))
            .FontSize(theme::FS(11.5f))
            .FixedLineHeight(17.25f)
            .TextColor(t.InkDim)
            .Padding({8})
            .Opacity(pulse(c));
      }
    } else if (root->second.Status == "error") {
      ui::Text(c, plain(root->second.Message)).FontSize(theme::FS(11.5f)).TextColor(t.DiffDel).Padding({8});
    } else {
      // shown has to list the rows in the order they are drawn, since a Shift click selects the
      // range between two of them. It is emptied here, filled by fileRows and completed by
      // endRows. While the root is loading or has failed, it keeps the rows of an earlier frame.
      tab.shown.clear();
      fileRows(c, tab, root->second.Entries, 0);
      tab.endRows();
    }
  });
}

// Draws the tree depth first: an open folder's children come right after its own row and before
// its next sibling. With "a" open and holding "a/one.c", followed by "b.txt", shown becomes a,
// a/one.c, b.txt. Children of a closed folder are not added, so a range cannot reach them.
void Rail::fileRows(ui::Context& c, filesTab& tab, const std::vector<hook::gatewayapi::SourceTreeEntry>& entries,
                    int depth) {
  const theme::Theme& t = theme::Of(c);
  for (const auto& e : entries) {
    bool dir = e.Type == "tree";
    auto ex = tab.expanded.find(e.Path);
    // Settled before fileRow handles the click, so the chevron and the children agree within this
    // frame even when that click toggles the folder.
    bool open = dir && ex != tab.expanded.end() && ex->second;
    tab.shown.push_back(e);
    // A file starts 16 points further in than a folder of the same depth, the width of the
    // folder's chevron (10) and the gap after it (6), so their icons line up. At depth 1 a folder
    // has 18 and a file 34.
    fileRow(c, tab, e, open, float(dir ? 6 + 12 * depth : 22 + 12 * depth));
    if (!open) continue;
    auto load = tab.trees.find(e.Path);
    float left = float(32 + 12 * depth);
    if (load == tab.trees.end() || load->second.Status == "loading") {
      c.Key("loading:" + e.Path);
      ui::Text(c, i18n::T("common.loading"))
          .FontSize(theme::FS(11))
          .FixedLineHeight(16.5f)
          .TextColor(t.InkDim)
          .Padding({3, 0, 3, left})
          .Opacity(pulse(c));
    } else if (load->second.Status == "error") {
      c.Key("error:" + e.Path);
      ui::Text(c, plain(load->second.Message))
          .FontSize(theme::FS(11))
          .FixedLineHeight(16.5f)
          .TextColor(t.DiffDel)
          .Padding({3, 0, 3, left});
    } else {
      // The rows are copied: a click below may replace this listing.
      auto children = load->second.Entries;
      fileRows(c, tab, children, depth + 1);
    }
  }
}

// Draws one entry and handles its drags, drops, menu and clicks. Callbacks that can run after this
// frame hold copies of the entry and look at files_ again, since the tab may be closed or the
// listing replaced by then.
void Rail::fileRow(ui::Context& c, filesTab& tab, const hook::gatewayapi::SourceTreeEntry& e, bool open,
                   float indent) {
  const theme::Theme& t = theme::Of(c);
  bool dir = e.Type == "tree";
  std::string name = plain(e.Name);
  // The key is made from the path and not the position, so it stays the same when rows above come
  // or go. The prefix keeps it apart from the "loading:" and "error:" lines.
  c.Key("f:" + e.Path);
  ui::Element row = ui::Row(c)
                        .Padding({3, 8, 3, indent})
                        .Gap(6)
                        .AlignItems(ui::AlignCenter)
                        .Radius({6})
                        .Role(ui::RoleTreeItem)
                        .Label(name)
                        // Focused by a click or Tab, so that the Menu key,
                        // Shift+F10 and Enter reach the row.
                        .Focusable();
  // A folder's path is handed over with a trailing slash: "src" becomes "src/".
  row.Drag(std::any(FileDrag{dir ? e.Path + "/" : e.Path, tab.absolutePath(e.Path), dir}));
  if (tab.canDragOut()) {
    // Only a row that is itself part of a larger selection drags the others along. dragSet leaves
    // out entries inside a selected folder, so with a, a/two.c and c.txt selected the count is 2,
    // not 3.
    size_t count = tab.selected.count(e.Path) && tab.selected.size() > 1 ? tab.dragSet(e).size() : 1;
    std::string key = dragTileKey(e.Path, t, count);
    // The preview is made while the pointer rests on the row, so that it
    // is usually ready when a drag starts.
    if (row.Hovered()) tab.prepareDragTile(t, key, e.Name, dir, count);
    // What is dragged is worked out when this callback runs, from the selection at that moment.
    row.DragDataFrom(
        [this, entry = e]() -> transfer::Data {
          if (!files_) return {};
          return files_->dragOutSet(files_->dragSet(entry));
        },
        {tab.dragOptions(key)});
  }
  // A row that can be dragged out is represented by its tile, so the lifted look is kept for rows
  // that cannot.
  bool lifted = row.Dragging() && !tab.canDragOut();
  if (dir && tab.filesRootOK) {
    if (auto dropped = row.DroppedFiles(); !dropped.empty()) tab.uploadInto(e.Path, std::move(dropped));
  }
  bool selected = tab.selected.count(e.Path) > 0;
  bool located = !dir && !tab.located.empty() && tab.located == e.Path;
  ui::Color ink = e.Ignored ? t.InkDim : t.InkMid;
  // The first state that applies sets the colours: lifted, located, selected, hovered. A row both
  // located and selected looks located but still reports the value "selected" below.
  if (lifted) {
    row.Background(t.BgCard).Border(1, t.Line).Radius({8});
    ink = t.Ink;
  } else if (located) {
    row.Background(t.Accent.Alpha(0.12f)).Border(1, t.Accent.Alpha(0.4f));
    ink = t.Ink;
  } else if (selected) {
    row.Background(t.Accent.Alpha(0.16f)).Radius({0});
    ink = t.Ink;
  } else if (row.Hovered()) {
    row.Background(t.BgCard);
    ink = t.Ink;
  }
  // This comes after the state colours so that the drop tint replaces them.
  if (dir && tab.filesRootOK && row.FileDragOver()) row.Background(t.Accent.Alpha(0.12f));
  if (selected) row.Value("selected");
  // Scrolls once and clears the flag, so later frames do not pull the list back while the user
  // scrolls. If the located row is not drawn yet, for instance because its folder is still
  // loading, the flag waits for it.
  if (located && tab.scrollPending) {
    row.ScrollIntoView(ui::ScrollIntoViewOptions{});
    tab.scrollPending = false;
  }
  hook::gatewayapi::SourceTreeEntry entry = e;
  kit::ContextMenu(c, row, [this, entry](kit::Menu& m) {
    if (files_) fileMenu(*files_, m, entry);
  });
  row.Children([&] {
    if (dir && !lifted) kit::Icon(c, open ? icons::ChevronDown : icons::ChevronRight, 10, t.InkDim);
    kit::Picture(c, dir ? fileicons::Folder(e.Name, open) : fileicons::File(e.Name), 14)
        .Shrink(0)
        .Opacity(e.Ignored ? 0.5f : 1);
    kit::Label(c, name, 12.5f, ink).FixedLineHeight(18.75f).Shrink(1).MinWidth(0);
  });
  if (row.Clicked()) {
    // A click with Command or Shift that changed the selection ends here. A plain click returns
    // false after emptying the selection and moving the anchor to this row, and then toggles the
    // folder or opens the file.
    if (tab.clickSelect(e, uint32_t(row.ClickModifiers()))) return;
    if (dir) {
      tab.toggle(e.Path);
    } else {
      tab.openFile(e);
    }
  }
}

// Copying a path is offered for every entry. Revealing needs an empty host, and the items that
// transfer or change files need filesRootOK.
void Rail::fileMenu(filesTab& tab, kit::Menu& m, const hook::gatewayapi::SourceTreeEntry& e) {
  bool dir = e.Type == "tree";
  std::string abs = tab.absolutePath(e.Path);
  if (tab.host.empty()) {
    kit::MenuItem reveal;
    reveal.Key = "reveal";
    reveal.Label = revealLabel();
    reveal.Icon = icons::FolderOutline;
    reveal.Shortcut = "F";
    reveal.FailedLabel = i18n::T("rail.revealFailed");
    // The file manager is asked over the session bus, off the UI thread.
    reveal.Try = [this, abs](std::function<void(base::Error)> finish) {
      // The work uses the copied path and not files_, so it does not depend on the tab staying
      // open.
      start(
          std::chrono::seconds(30),
          [this, abs](const base::Context&) { return std::make_shared<base::Error>(revealLocal(abs)); },
          [finish = std::move(finish)](std::shared_ptr<base::Error> err) { finish(*err); });
    };
    m.Add(reveal);
  }
  if (tab.filesRootOK) {
    kit::MenuItem down;
    down.Key = "download";
    down.Label = i18n::T(dir ? "rail.downloadZip" : "rail.download");
    down.Icon = icons::ArrowDownToLine;
    down.Shortcut = "D";
    down.Do = [this, e] {
      if (files_) files_->download(e);
    };
    m.Add(down);
    if (dir) {
      kit::MenuItem up;
      up.Key = "upload";
      up.Label = i18n::T("rail.uploadHere");
      up.Icon = icons::ArrowUpFromLine;
      up.Shortcut = "U";
      up.Do = [this, path = e.Path] {
        if (files_) files_->pickUpload(path);
      };
      m.Add(up);
    }
  }
  // The services are copied into both copy actions, which therefore need neither the rail nor the
  // tab when they run. In a session at /work, the first gives "/work/a/one.c" and the second
  // "a/one.c".
  ui::Services s = services_;
  kit::MenuItem copy;
  copy.Key = "copy-path";
  copy.Label = i18n::T("sidebar.copyPath");
  copy.Icon = icons::Copy;
  copy.Shortcut = "C";
  copy.Do = [s, abs] { s.WriteClipboard(abs); };
  m.Add(copy);
  kit::MenuItem rel;
  rel.Key = "copy-relative";
  rel.Label = i18n::T("rail.copyRelativePath");
  rel.Icon = icons::Copy;
  rel.Shortcut = "R";
  rel.Do = [s, path = e.Path] { s.WriteClipboard(path); };
  m.Add(rel);
  if (!tab.filesRootOK) return;
  kit::MenuItem ren;
  ren.Key = "rename";
  ren.Label = i18n::T("sidebar.rename");
  ren.Icon = icons::Pencil;
  ren.Shortcut = "E";
  ren.Input = true;
  ren.Initial = e.Name;
  ren.FailedLabel = i18n::T("sidebar.renameFailed");
  ren.Run = [this, e](const std::string& text, std::function<void(bool)> finish) {
    // finish is called on this path too, so the menu gets its answer even when the tab is gone.
    if (!files_) return finish(false);
    files_->rename(e, text, std::move(finish));
  };
  m.Add(ren);
  m.Add(dangerItem(
      "delete", "rail.delete", "rail.confirmDelete", "rail.deleteFailed", icons::Trash,
      [this, e](std::function<void(base::Error)> finish) {
        if (!files_) return finish(base::Error::New("closed"));
        // del reports only a bool, while the item expects an error in which the default value
        // means success.
        files_->del(e, [finish](bool ok) { finish(ok ? base::Error() : base::Error::New("delete failed")); });
      }));
}

}  // namespace nadro::screens::rail
