// One agent's transcript as the chat's model: the feed through which rows,
// pending questions and older pages arrive, and the derivation that turns
// the rows into the list's items once per change, with the indexes the rest
// of the chat reads (row of each item, last edit, waiting asynchronous
// questions, reply anchors, prompt outline) and the per-row memos (tool
// presentations, parsed Markdown, one-line previews).
//
// Everything here runs on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include <mutex>
#include <tuple>
#include "internal/icons/icons.h"
#include "base/time.h"
#include "hook/transcript/messages.h"
#include "internal/logic/composer.h"
#include "internal/logic/transcript_session.h"
#include "internal/markdown/markdown.h"
#include "internal/transcriptui/async.h"
#include "internal/transcriptui/group.h"
#include "internal/transcriptui/present.h"
#include "base/json/json.h"
#include "internal/transcriptui/questions.h"
#include "internal/markdown/render.h"
#include "ruvo/ui/ui.h"
#include "internal/kit/menu.h"
#include "internal/kit/slide.h"
#include "internal/logic/quotes.h"
#include "internal/markdown/selectable.h"
#include "internal/selection/controller.h"
#include "internal/selection/model.h"

namespace nadro::theme {
class Theme;
}

namespace nadro::chat {

namespace tui = nadro::transcriptui;
using hook::transcript::TranscriptMessagePtr;
using Rows = std::vector<TranscriptMessagePtr>;
using RowList = std::shared_ptr<const Rows>;

// The app's read-aloud service.
class Speech {
 public:
  virtual ~Speech() = default;
  virtual void Play(const std::string& replyID, const std::vector<std::string>& blocks) = 0;
  virtual bool Ready() = 0;
  virtual void SpeakText(const std::string& text) = 0;
  virtual bool Speaking() = 0;
  // (playing, loading)
  virtual std::pair<bool, bool> State(const std::string& replyID) = 0;
  virtual void StopText() = 0;
};

// An inline HTML visual's web view, made by the chat's owner.
class VisualView {
 public:
  virtual ~VisualView() = default;
  // Releases the web view.
  virtual void Close() = 0;
  // Shows the page with the CSS applied.
  virtual void Load(const std::string& html, const std::string& css) = 0;
  // Scrolls the page to a vertical offset in points.
  virtual void ScrollTo(float y) = 0;
  // What hears the offset, in points, the page scrolled to by itself (keys
  // inside it), from any thread; ScrollTo's own offsets are not reported.
  // A view that cannot tell keeps it and never calls it.
  virtual void SetOnScroll(std::function<void(float)> f) { (void)f; }
  virtual void SetBackground(ruvo::ui::Color c) = 0;
  // The element that shows the web view.
  virtual ruvo::ui::Element View(ruvo::ui::Context& c) = 0;
};
// Makes a visual view: full is set for the full-screen view; onHeight (only
// for inline views) receives the page's content height.
using NewVisualCall =
    std::function<base::Result<std::shared_ptr<VisualView>>(bool full, std::function<void(float)> onHeight)>;
// The maker of visual views, and, when the first view of the process would
// start the web engine in the frame that makes it, the means to start the
// engine beforehand.
struct NewVisualFunc : NewVisualCall {
  using NewVisualCall::function;
  // Whether views can be made now without that start (none: always).
  std::function<bool()> Ready;
  // Starts the engine outside any frame and returns once it has; called off
  // the UI thread (on the chat's runner). Until it has, the chat shows its
  // visual cards without their views; then the first view, which starts the
  // engine's web content process, is made in a frame of its own.
  std::function<void()> Prepare;
};

struct Options {
  // Asks the session for an older page; its rows come back by SetSnapshot.
  std::function<void()> LoadOlder;
  // A synchronous page source: up to n older rows and whether still older
  // ones exist.
  std::function<std::pair<Rows, bool>(int n)> Older;
  std::function<std::string(const hook::transcript::TranscriptImageRef&)> BlobURL;
  std::function<std::string(const std::string& path)> FileURL;
  // Runs a function on the UI thread and redraws.
  std::function<void(std::function<void()>)> Update;
  std::function<void(const std::string& path)> OnOpenFile;
  std::shared_ptr<chat::Speech> Speech;
  std::function<void()> OnInterrupt;
  // Draws the card of an open asynchronous question and reports whether it
  // did; the row is drawn as a plain tool call otherwise.
  std::function<bool(ruvo::ui::Context&, const hook::transcript::TranscriptToolCallMessage&,
                     const std::vector<tui::AskUserQuestionItem>&)>
      AsyncQuestion;
  // Draw without motion: still rings for spinners, jumps for glides.
  bool Still = false;
  // The wall clock sub-agents' elapsed times are measured on; the system's
  // when absent.
  std::function<std::chrono::system_clock::time_point()> WallNow;
  // Image loading: the bytes behind an address (a web GET with a 64 MiB cap
  // when absent); where a download is saved (a save dialog: suggested name,
  // then the chosen path or "" when cancelled); PNG bytes to the clipboard;
  // and bitmaps given directly instead of fetched.
  std::function<std::pair<std::string, base::Error>(const base::Context&, const std::string& url)> Fetch;
  std::function<void(const std::string& name, std::function<void(const std::string& path)> save)> SavePath;
  std::function<base::Error(const std::string& png)> CopyImage;
  std::function<std::shared_ptr<ruvo::ui::Bitmap>(const hook::transcript::TranscriptImageRef&)> Image;
  std::function<std::shared_ptr<ruvo::ui::Bitmap>(std::string_view src)> MarkdownImage;
  // Draws the replies' formulas and Mermaid diagrams as images; none: they
  // show as their source.
  std::shared_ptr<markdown::Diagrams> Diagrams;
  // HTML visuals: the address a workspace file is fetched from ("" when it
  // cannot be), and the maker of their web views. Pages are fetched through
  // Fetch when set, else visualFetch.
  std::function<std::string(const std::string& path)> VisualURL;
  NewVisualFunc NewVisual;
  // The clock a visual fetch's deadline runs on; the real clock when null.
  base::Clock* Clock = nullptr;
  // The window's runner: the chat's loads, copies, saves and the parses of
  // long replies run on a scope of it that the chat owns. None: pictures and
  // visuals are not fetched and long replies are parsed at once.
  base::Runner* Runner = nullptr;
};

// A sub-agent's tab label: its name, description or type, else the first 8
// bytes of its id.
std::string SubagentLabel(const logic::TranscriptSubagent& s);
// The tone of a sub-agent status: "live" (running), "quiet" (idle), "done"
// (completed) or "failed" (any other).
std::string_view SubagentTone(std::string_view status);

// A rewind of the conversation to one prompt.
struct Rewind {
  std::shared_ptr<const hook::transcript::TranscriptUserTextMessage> Message;
  // Later prompts with the same text (white space ignored).
  int Occurrence = 0;
  // Later prompts of any text that are not slash commands.
  int PromptsAfter = 0;
  // "conversation" or "code-and-conversation".
  std::string Restore;
};

// Whole seconds rounded half up: "42s", "3m 7s" (no hours).
std::string formatDuration(double ms);
// The shell command of a prompt: its shell record, or "!" directly
// followed by a command.
std::pair<std::string, bool> shellOf(const hook::transcript::TranscriptUserTextMessage& u);
// Equal once all white space is removed.
bool sameRewindText(std::string_view a, std::string_view b);
// The prompt with that id that a rewind can reach, with its counts.
std::optional<Rewind> rewindablePrompt(const Rows& rows, std::string_view id);
// The text blocks of the turn that ends at the row with that id (all rows
// when none has it), visual directive lines removed, blank blocks dropped.
std::vector<std::string> turnBlocksEndingAt(const Rows& rows, std::string_view id);

// A saved scroll place of one chat: its list state and offsets.
struct scrollPlace {
  std::shared_ptr<ruvo::ui::ListState> list;
  float x = 0, y = 0;
  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("scrollPlace", j::Field("x", &scrollPlace::x), j::Field("y", &scrollPlace::y));
  }
};

// A glide of the list towards a row or the end; all zero: none.
struct glideState {
  bool on = false;
  bool toEnd = false;
  // Points still to travel, positive downwards.
  float left = 0;
  ruvo::ui::Time last{};
  // The target row + 1 (0: none) and its list key.
  int row = 0;
  std::string key;
  // Frames to wait after a jump.
  int settle = 0;
  bool jumped = false;
  // Frames waited for the target's position.
  int waits = 0;
};

// How many blocks of a document to reveal this frame: the first frame
// reveals up to a cost of kRevealBudget (at least one block), every later
// frame at least one more and then more within the same budget. shown keeps
// the count; more is set while blocks remain hidden.
inline constexpr int kRevealBudget = 4000;
int RevealCount(int& shown, bool first, const std::vector<int>& costs, bool& more);

// The 33 points of a still loader ring in box r (32 segments): radius
// (min(w, h) − stroke) / 2, point i at (start + sweep × i / 32 − 0.25)
// turns, clockwise from the top.
std::vector<std::pair<float, float>> ArcPoints(ruvo::ui::Rect r, float stroke, float start, float sweep);
void arc(ruvo::ui::Painter& p, ruvo::ui::Rect r, float stroke, float start, float sweep, ruvo::ui::Color color);

// The width of the chat's text column in a list of the given width.
float ColumnWidth(float width);

// The room an overlay keeps between itself and the chat's bottom edge (the
// composer's and the sub-agent footer's bottom margin). The chat paints it
// in its background: rows scrolled under the floating overlay show through
// the overlay's glass, never through the gap below it.
inline constexpr float kOverlayGap = 16;

struct tocEntry {
  std::string ID;
  std::string Text;
  int Row = 0;
  bool operator==(const tocEntry&) const = default;
};

// A diff cut into chunks that are drawn a few per frame: the exclusive end
// line of each chunk, its cost (bytes + 8 per line) and the width of the
// line-number column.
struct diffChunks {
  std::vector<int> ends;
  std::vector<int> costs;
  float gutter = 40;
  bool operator==(const diffChunks&) const = default;
};
// Chunks of at most 100 lines that close once their cost reaches 4,000;
// the gutter is max(40, 7 × digits of the largest line number + 20).
diffChunks chunkDiff(const std::vector<tui::DiffLine>& lines);

// The one file a call works on, or "": reads, edits and writes name it; a
// patch only when it touches exactly one file.
std::string toolSourcePath(const hook::transcript::TranscriptToolCall& call);
// "+added", " ", "−deleted" in AccentDim and Danger.
std::vector<ruvo::ui::Span> statsSpans(const theme::Theme& t, tui::DiffStat s);

// A tool call's shown output: at most kOutputCap bytes, cut at the start
// of the character the cap falls in, then "\n…"; shorter output whole.
inline constexpr size_t kOutputCap = 4000;
std::string capOutput(const std::string& s);

// The host of a web address, or the address itself when it does not parse
// or names no host.
std::string sourceHost(std::string_view url);
// An option label without a trailing "(Recommended)" marker; the label
// unchanged when nothing else would remain.
std::string withoutRecommended(const std::string& label);

// The frame of a chat card: rounded, bordered in the colour, on BgCard.
ruvo::ui::Element card(ruvo::ui::Context& c, ruvo::ui::Color border);
// A card section under the previous one, with a soft top rule.
ruvo::ui::Element divided(ruvo::ui::Context& c);

struct editMemo {
  std::optional<tui::DiffStat> stats;
  // The chunking of the edit's diff, made when first drawn.
  mutable std::optional<diffChunks> chunks;
};

struct toolMemo {
  tui::ToolCallRow src;
  int64_t rev = 0;
  tui::ToolPresentation view;
  std::optional<tui::DiffStat> stats;
  std::string err;
  bool isErr = false;
  std::vector<editMemo> edits;
  mutable std::optional<diffChunks> chunks;
};

// What a file group's header shows, from its calls.
struct fileSummary {
  // "edit" (edits, writes or patches among the calls), "web" or "read".
  std::string kind = "read";
  // The tools' display names in first-seen order, joined by "+".
  std::string title;
  int count = 0;
  std::string subject;
  // Calls − 1 for a web group, else file subgroups − 1.
  int more = 0;
  // Summed change counts of the edits.
  tui::DiffStat stats;
  std::vector<tui::FileSubgroup> subgroups;
};

struct docMemo {
  // The text the memo is of: its owner and place, known again by identity
  // (the owner keeps it unchanged), or without an owner a copy of it.
  std::shared_ptr<const void> owner;
  const char* at = nullptr;
  size_t bytes = 0;
  std::string copy;
  markdown::Doc doc;
  // The reveal cost of each block, kept with the parse.
  std::vector<int> costs;
  // doc is the parse of the text (else of its start, or of an earlier
  // text, while the parse of this one runs in the background).
  bool whole = true;
  bool parsing = false;
  // The row's selectable text joined from doc, made with a background
  // parse; the row's first selectable text of doc takes it.
  std::optional<markdown::JoinedUnits> joined;
  // doc and the layouts of its units were let go while the row was far out
  // of view (Chat::releaseFar); the next use parses the text again in the
  // background, leaving the row's selectable text as it is.
  bool released = false;
  // Its folded form, made with it while find was open.
  std::shared_ptr<const std::string> fold;
};

struct previewMemo {
  std::string text;
  std::string plain;
};

// The sub-agent navigation's state.
struct subagentNav {
  // The hidden sub-agents' tabs are shown after "more".
  bool showHidden = false;
  // The open agent id whose tab was last scrolled into view.
  std::optional<std::string> scrolledTo;
  // Sub-agents by the tool call that started them, and the list (storage
  // and length) the index was built from.
  std::unordered_map<std::string, logic::TranscriptSubagent> byToolUse;
  const logic::TranscriptSubagent* indexedData = nullptr;
  size_t indexedSize = 0;
};

// The minimap's and prompt outline's state.
struct minimapState {
  // The prompt whose tick is under the pointer.
  std::string hovered;
  bool open = false;
  // The hovered tick changed this frame: its entry is scrolled into view.
  bool reveal = false;
  // The outline is open, so older pages are loaded.
  bool fill = false;
  ruvo::ui::ScrollState scroll;
  // The first prompt and the rows above it when the outline was laid out.
  std::string first;
  int above = 0;
  // The height of one outline entry.
  float rowH = 0;
  kit::RowGlide glide;
};

// Colours of teammates by name ("#rrggbb"), or nothing for an unknown name.
std::optional<std::string_view> TeammateColor(std::string_view name);

// What a row's cached selectable text was made from; it is reused only
// while all three are equal. The row is held so its identity cannot be
// taken by a later row at the same address.
struct rowStamp {
  TranscriptMessagePtr src;
  int64_t ver = 0;
  bool open = false;
  bool operator==(const rowStamp&) const = default;
};

// A row's selectable text with each unit's start offset.
struct rowText {
  selection::RowText rt;
  std::map<std::string, int, std::less<>> bases;
  rowStamp stamp;
  // rt.Text folded for find, when made with it in the background.
  std::shared_ptr<const std::string> fold;
};
using rowTextPtr = std::shared_ptr<const rowText>;

// One picture of the chat's image cache.
struct imageEntry {
  std::shared_ptr<ruvo::ui::Bitmap> bmp;
  // The decoded picture after the cache let it go, while something else
  // (a frame still drawn) holds it.
  std::weak_ptr<ruvo::ui::Bitmap> gone;
  // The fetched data, kept to decode the picture again once its pixels
  // were dropped.
  std::shared_ptr<const std::vector<uint8_t>> data;
  bool failed = false;
  bool loading = false;
  int64_t used = 0;
  int64_t frame = 0;
  int64_t pixels = 0;  // of bmp and its smaller levels
  int w = 0, h = 0;    // the picture's size once decoded
};

using FetchFunc = std::function<std::pair<std::string, base::Error>(const base::Context&, const std::string& url)>;

// Decoded pictures by address within a pixel budget, their smaller levels
// counted. Each address is fetched once, in the background; a failure
// stays. A picture not looked up for kKeepFrames frames, or the least
// recently used one over the budget, gives up its pixels and keeps its
// data, which is decoded again in the background when it is next looked
// up; past dataBudget the least recently used entries go altogether (and
// are fetched again). Pictures looked up in the current frame are never
// dropped.
struct imageCache {
  FetchFunc fetch;
  // Starts the background load of an address; its end calls complete on
  // the UI thread.
  std::function<void(const std::string& url)> load;
  // Starts decoding an address's kept data again in the background; its
  // end calls complete on the UI thread.
  std::function<void(const std::string& url, std::shared_ptr<const std::vector<uint8_t>> data)> decode;
  std::function<void()> wake;
  std::unordered_map<std::string, imageEntry> entries;
  int64_t pixels = 0;
  int64_t budget = 16777216;
  int64_t dataBytes = 0;
  int64_t dataBudget = int64_t(32) << 20;
  static constexpr int64_t kKeepFrames = 60;
  int64_t clock = 0;
  int64_t frame = 0;

  // (bitmap or null while loading or failed, failed)
  std::pair<std::shared_ptr<ruvo::ui::Bitmap>, bool> get(const std::string& url);
  // A load's or decode's end: the picture (null: failed) and the data it
  // was decoded from.
  void complete(const std::string& url, std::shared_ptr<ruvo::ui::Bitmap> bmp,
                std::shared_ptr<const std::vector<uint8_t>> data = nullptr);
  // The size of the address's picture once decoded (kept while its pixels
  // are decoded again), else 0 × 0.
  std::pair<int, int> decodedSize(const std::string& url) const;
  // Starts a frame: counts the smaller levels drawing made, and drops the
  // pixels of pictures not looked up for a while or over the budget (never
  // of those the last frame looked up).
  void nextFrame();

 private:
  void recount();
  // Lets an entry's pixels go (the entry goes too when it kept no data).
  void dropPixels(std::unordered_map<std::string, imageEntry>::iterator it);
  // Drops pixels, then whole entries, over the budgets; never those of a
  // picture looked up this frame or of keep.
  void trim(const std::string* keep);
};

// The web GET of the chat: http and https only, no credentials, at most 5
// redirects within those schemes (never https to http), a 2xx answer's body
// up to limit bytes; any other status is an error of the status line's text
// ("404 Not Found").
std::pair<std::string, base::Error> httpFetchAtMost(const base::Context& ctx, const std::string& url, size_t limit);
// The GET behind images: httpFetchAtMost with 64 MiB.
std::pair<std::string, base::Error> httpFetch(const base::Context& ctx, const std::string& url);
// PNG data unchanged; any other decodable picture re-encoded as PNG.
base::Result<std::string> asPNG(const std::string& bytes);
// "image" and the extension of a media type (".png" when unknown).
std::string imageFileName(const std::optional<std::string>& mediaType);
// The drawn size of a tool image: at most 160 high, then at most 240 wide.
std::pair<float, float> tileSize(float w, float h);
// The shown size of a lightbox picture in a W × H window, never enlarged.
std::pair<float, float> lightboxSize(float w, float h, float W, float H);

struct lightboxState {
  std::vector<hook::transcript::TranscriptImageRef> refs;
  int index = 0;
};

// ---- HTML visuals ----

// The largest visual page shown, in bytes.
inline constexpr size_t kVisualMax = 524288;
// How many fetched pages the chat keeps.
inline constexpr size_t kVisualPages = 32;
// How long one visual fetch may take.
inline constexpr std::chrono::seconds kVisualTimeout{15};

// httpFetchAtMost with kVisualMax + 1 bytes, so an oversized page is
// recognised.
std::pair<std::string, base::Error> visualFetch(const base::Context& ctx, const std::string& url);
// The theme as CSS variables for a visual page, with its colour scheme.
std::string visualCSS(const theme::Theme& t);

struct visualState {
  std::shared_ptr<VisualView> view;
  float height = 160;
  std::string err;
  std::string html;
  bool loaded = false;  // html holds a page shown by the view
  std::string css;
  ruvo::ui::Color bg;
  bool closed = false;
  std::string url;
  float scroll = 0;
  float cap = 0;  // the card's height cap at its last frame
};

// How far from the end of its range an offset the page reports for itself
// still counts as the end: the page's view is a whole number of pixels and
// its height is rounded up, so its own end lies a little short of
// height − cap.
inline constexpr float kVisualEndSlack = 2;

// Fetched pages by address; when full, the page added first goes.
struct visualPageCache {
  struct page {
    std::string html;
    float height = 0;
  };
  std::unordered_map<std::string, page> pages;
  std::vector<std::string> order;  // addresses, oldest first
  const page* find(const std::string& url) const;
  void put(const std::string& url, std::string html, float height);
};

struct expandedVisual {
  std::shared_ptr<visualState> st;
  std::shared_ptr<VisualView> view;
  std::string css;
  std::string err;
};

// The card height cap: 80 % of the list's height, at least 160; 480 while
// the list has no height.
float visualCap(float listHeight);
// The wheel offset of a visual: the new offset, or none when the event
// belongs to the chat (Shift held, mostly sideways, or at the page's end).
std::optional<float> visualWheel(float scroll, float height, float cap, float dx, float dy, bool shift);

class Chat;
// The chat's rows as the selection reads them.
class chatDoc final : public selection::Doc {
 public:
  explicit chatDoc(Chat& m) : m(m) {}
  std::pair<int, bool> Index(std::string_view key) const override;
  std::string Key(int row) const override;
  int Len() const override;
  selection::RowText Text(int row) const override;
  int Runes(int row) const override;

 private:
  Chat& m;
};

// The selection state of a chat, made by EnableSelection.
struct selecting {
  explicit selecting(Chat& m) : doc(m) {}
  selection::Controller ct;
  selection::Cache cache;
  std::vector<logic::QuoteComment> quotes;
  std::string active;
  std::unordered_map<std::string, rowTextPtr> texts;
  const void* styled = nullptr;
  chatDoc doc;
  // The length-stamped layout key last used for each row and unit: a
  // streaming reply's layouts under its older lengths are dropped. Found
  // by the key's row-and-unit part without making a string of it.
  struct byPart {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  };
  std::unordered_map<std::string, std::string, byPart, std::equal_to<>> laid;
};

// One find hit: the item's index and the hit in its row text.
struct findHit {
  int row = 0;
  selection::Hit hit;
};

// Every occurrence of one query in a row's folded text, overlapping ones
// too: byte offsets, the code-point offsets at them and the eight bytes
// from each (zeros past the end), against which a longer query of up to
// eight bytes is matched without reading the text again.
struct findLevel {
  std::string query;
  std::vector<uint32_t> at;
  std::vector<int> cp;
  std::vector<uint64_t> head;
};
using findLevelPtr = std::shared_ptr<const findLevel>;
using findRanges = std::shared_ptr<const std::vector<selection::Range>>;

// Row texts at least this long are folded and searched off the UI thread
// (when the chat has a runner); their hits arrive when ready.
inline constexpr size_t kFindAside = 256 * 1024;

// The search cache of one row: its folded text, the hits of one query, and
// the occurrences of the queries typed on the way to it, each a prefix of
// the next, so a typed character narrows the last level and a deleted one
// goes back to a kept level instead of searching the whole text again.
struct rowFind {
  rowTextPtr t;
  // Null while a background job folds it.
  std::shared_ptr<const std::string> fold;
  // The folded query hits are of ("": none yet).
  std::string query;
  findRanges hits;
  // The same hits again, made by a background search for the painter to
  // take, so the UI thread copies none of a long row's hits.
  std::optional<std::vector<selection::Range>> paint;
  std::vector<findLevelPtr> chain;
  // The background fold or search of a long row running (number 0: none).
  uint64_t job = 0;
  base::Runner::Task task;
};

// The rows with hits, in item order: the item's index, its key, its hits
// and the count of hits in the rows before it.
struct findRow {
  int row = 0;
  std::string key;
  findRanges hits;
  size_t before = 0;
};

struct finder {
  bool open = false;
  std::string query;
  int focus = 0;
  uint64_t ranGen = 0;
  std::string ranQuery;
  bool ran = false;
  std::vector<findRow> found;
  size_t count = 0;
  // Some row's hits of the query are still being searched for in the
  // background: the count is not shown and steps wait; fresh tells the
  // search that completes it to pick the current hit anew.
  bool partial = false;
  bool partialFresh = false;
  // The current hit before them.
  bool partialHad = false;
  selection::Hit partialWas;
  // A background search landed: search again.
  bool again = false;
  int cur = -1;
  std::unordered_map<std::string, rowFind> rows;
  // The hits the painter holds of each row (the controller's Found).
  std::unordered_map<std::string, findRanges> painted;
  // The searchable rows in item order with their caches, as of generation
  // orderGen: a new query over the same generation searches these without
  // asking every row for its text again.
  std::vector<std::pair<int, rowFind*>> order;
  uint64_t orderGen = 0;
  bool orderOK = false;
  uint64_t jobs = 0;
  int reveal = 0;
  int settle = 0;
  // Steps asked for by keys (Enter, Ctrl+G), taken a pass later: letters
  // typed just before the key reach the query only in the pass after it,
  // and the search for them would start over from the first hit.
  int steps = 0;
  bool stepsWait = false;
};

// Rows shown beyond the items: the inline row, then the working line.
inline constexpr std::string_view kInlineKeyPrefix{"\0inline:", 8};
inline constexpr std::string_view kWorkingKey{"\0working", 8};

class Chat {
  // Has the memory the chat freed given back to the system once the chat
  // and everything in it are gone, when it ever held a long text or many
  // rows (kTrimRows): declared first, it goes last.
  struct releaser {
    bool armed = false;
    // A scope of the chat's runner, kept to the end to leave the trim with
    // the window's runner (the chat's own and its parent are closed by then).
    std::unique_ptr<base::Runner> leave;
    ~releaser();
  } releaser_;

 public:
  // Set by the session screen.
  bool HasMore = false;
  bool LoadingOlder = false;
  bool Connecting = false;
  std::string LoadError;
  std::string WorkingLine;
  bool Interrupting = false;
  bool TurnDone = false;
  std::string Cwd;
  bool AutoLoad = true;
  float TopInset = 24.0f;
  std::function<void(ruvo::ui::Context&)> Overlay;
  std::function<void(ruvo::ui::Context&)> Inline;
  std::string InlineKey;
  std::vector<logic::TranscriptSubagent> Subagents;
  std::string OpenAgentID;
  std::function<void(const std::string& agentID)> OnSelectAgent;
  std::function<void(const Rewind&, std::function<void(base::Error)> done)> OnRewind;

  static std::unique_ptr<Chat> New(Options opts);

  // ---- the view ----
  // Builds the whole chat for this frame; call once per frame.
  ruvo::ui::Element View(ruvo::ui::Context& c);
  // Drops any glide and scrolls to the end at the next layout.
  void ScrollToEnd();
  // The end of the list as the smooth-scroll path reaches it; an immediate
  // scroll until glides exist.
  void GlideToEnd();
  // Whether the last layout showed the end of the list.
  bool AtEnd() const;
  // The list's bottom padding: the overlay's height and 16, else 32.
  float BottomInset() const;
  ruvo::ui::ListState& List() { return *list_; }
  // Switches to the scroll place of another session or thread: the current
  // place is saved under the old key (at most 100 are kept, the least
  // recently used dropped first), the new key's place restored, or a fresh
  // list that opens at the end made.
  void SetScrollKey(const std::string& key);
  const std::string& ScrollKey() const { return scrollKey_; }
  // Glides so that the row comes to the top of the list.
  void glideTo(int row);
  // Asks the list for the row at its top; the row is known by its key, so
  // rows that arrive above before the list serves it do not move the ask.
  void scrollListTo(int row);
  void stopGlide() { glide_ = {}; }
  const glideState& Glide() const { return glide_; }
  ruvo::ui::ScrollState& ScrollState() { return scroll_; }
  // The mean height of the rows laid out last, plus the row gap.
  std::pair<float, bool> avgRowHeight() const;
  // From the top of the list's visible area to the row's top.
  std::pair<float, bool> rowDistance(int row);
  // The row's list key; empty outside the rows.
  std::string keyString(int row);
  // The expanded flag of a row or block; find searches again.
  void SetOpen(const std::string& key, bool open);
  // The flag, or dflt when the key was never set.
  bool Open(const std::string& key, bool dflt) const;
  // Number of list rows: items, then the inline row, then the working line.
  int rows();
  bool hasInline() const { return Inline && !InlineKey.empty(); }
  // Row boxes of the last frame, by key.
  const std::unordered_map<std::string, ruvo::ui::Rect>& Tops() const { return tops_; }
  ruvo::ui::Rect ListRect() const { return listRect_; }
  float ColumnWidth() const { return columnWidth_; }
  // Number of revealed blocks of a document under key this frame.
  int progressive(const std::string& key, const std::vector<int>& costs);

  void SetSnapshot(const logic::TranscriptResult& r);
  // Stores the rows and marks the chat dirty unless they are the stored
  // list: the same list object, or the same rows in the same order.
  void SetMessages(RowList rows);
  const Rows& Messages() const { return *msgs_; }
  void Append(const Rows& rows);
  void SetPendingQuestion(std::optional<tui::PendingQuestion> q);
  // Rows added now (0 when a page is fetched in the background).
  int LoadOlder();
  const std::vector<tui::ChatListItem>& Items();

  // The derived state, as of the last derive.
  const Rows& Display() const { return display_; }
  // Keys view the items' ids; valid until the next rebuild.
  const std::unordered_map<std::string_view, int>& RowOf() const { return rowOf_; }
  int LastEdit() const { return lastEdit_; }
  const std::unordered_set<std::string>& AsyncIDs() const { return asyncIDs_; }
  const std::unordered_set<std::string>& Anchors() const { return anchors_; }
  const std::vector<tocEntry>& Prompts() const { return prompts_; }
  // Raised by every rebuild so find searches again.
  uint64_t FindGen() const { return findGen_; }
  // How many times the items were rebuilt.
  int64_t Rebuilds() const { return rebuilds_; }

  // Runs at the start of every frame and by Items.
  void derive();
  // The list row's identity.
  std::string key(int row) const;
  const toolMemo& tool(const std::string& rowID, const tui::ToolCallRow& call);
  // The parse of the text under key. A text with an owner that keeps it
  // unchanged is known again by identity; a long one is parsed in the
  // background, the memo holding a parse of its start (or the parse of the
  // key's text before) until the whole one lands. With the look the text is
  // drawn in, the background parse also makes what its first frame would:
  // the selectable text and the long units, laid out in pieces.
  const docMemo& doc(const std::string& key, std::string_view text, std::shared_ptr<const void> owner = nullptr,
                     const markdown::Style* look = nullptr);
  // Lets go of the parse and the unit layouts of each long text (one
  // parsed in the background) whose row is more than kFarRows rows out of
  // the list's view, and parses again those that came within kNearRows, so
  // that they are whole before they show; once a frame.
  void releaseFar();
  // A long text's row with its top above the list's view and its end in
  // it, the row after it shown below (the view came to it from below),
  // changes height as its parse lands, as its blocks are revealed and when
  // it is parsed again: the list keeps its first row's top in place, which
  // would carry the rows below, and the text's end, far away. The row after
  // it holds the view instead, so the long row grows and shrinks upwards
  // (also back from another session's rows, when its parse is made anew);
  // once a frame, before the list lays out.
  void holdBelowLong();
  // The look of a reply's text (of a thinking one: muted), once styled.
  const markdown::Style* replyLook(bool thinking) const;
  const std::string& preview(const std::string& key, std::string_view text);

  // Memo counts, for tests and benchmarks.
  size_t ToolMemos() const { return tools_.size(); }
  size_t DocMemos() const { return docs_.size(); }
  size_t PreviewMemos() const { return previews_.size(); }
  // How many tool presentations were made and texts parsed into documents.
  uint64_t ToolsPresented() const { return toolsPresented_; }
  uint64_t DocsParsed() const { return docsParsed_; }
  // Texts whose parse runs in the background.
  size_t DocsParsing() const;
  // Long text units the frames built (not made in the background), and
  // rows' selectable texts joined from their units.
  uint64_t UnitsBuilt() const { return unitsBuilt_; }
  uint64_t TextsJoined() const { return textsJoined_; }

 private:
  explicit Chat(Options opts);
  void rebuild();
  void pruneMemos();
  // Counts one more or one less use of a reply anchor.
  void useAnchor(const std::string& id);
  void unuseAnchor(const std::string& id);

  // The frame's builders (view.cpp).
  friend class frame;
  // A row's accessible name: its text, at most 200 characters.
  std::string rowLabel(int row);
  void message(ruvo::ui::Context& c, const TranscriptMessagePtr& row);
  void replyActions(ruvo::ui::Context& c, const std::string& id);
  friend class rowsFrame;

 public:
  // ---- group cards, to-do card, task notifications, mini diffs (cards.cpp) ----
  fileSummary fileGroupSummary(const std::vector<tui::ToolCallRow>& calls);
  void fileGroupCard(ruvo::ui::Context& c, const tui::ToolFileGroupItem& g);
  void bashGroupCard(ruvo::ui::Context& c, const tui::ToolBashGroupItem& g);
  void taskGroupCard(ruvo::ui::Context& c, const tui::ToolTaskGroupItem& g);
  void todoCard(ruvo::ui::Context& c, const std::vector<tui::TodoItem>& items);
  void taskNotification(ruvo::ui::Context& c, const hook::transcript::TranscriptTaskNotificationMessage& n);
  // The diff under key; limit > 0 shows at most that many lines and a note
  // of the rest. Whole diffs are chunked once into memo.
  void miniDiff(ruvo::ui::Context& c, const std::string& key, const std::vector<tui::DiffLine>& lines,
                std::optional<diffChunks>& memo, int limit);
  // ---- tool call cards (cards.cpp) ----
  // The collapsible card of one tool call.
  void toolCard(ruvo::ui::Context& c, const tui::ToolCallRow& row);
  // Whether a card has anything to open.
  static bool toolExpandable(const hook::transcript::TranscriptToolCall& call, const toolMemo& memo);
  // The open state a card takes until the user toggles it.
  bool toolDefaultOpen(const std::string& id, const toolMemo& memo);
  void fileEdit(ruvo::ui::Context& c, const std::string& key, const std::string& path, bool created,
                const std::vector<tui::DiffLine>& lines, const std::optional<tui::DiffStat>& stats,
                const editMemo& memo);
  void sources(ruvo::ui::Context& c, const std::vector<hook::transcript::WebRunSource>& list);
  void questionRecord(ruvo::ui::Context& c, const std::string& rowID, int index, const tui::AnsweredQuestion& q);
  void subagentLine(ruvo::ui::Context& c, const TranscriptMessagePtr& msg);
  // A selectable plain text unit of a row: through the selection when it
  // is on, else the toolkit's own selectable text.
  ruvo::ui::Element plainUnit(ruvo::ui::Context& c, const std::string& rowKey, const std::string& unitKey, bool code,
                              std::string_view text, std::string_view font, float size, float lineHeight, float width,
                              ruvo::ui::Color color);
  // The icon of a tool state: a cross, a tick, or a spinner and "running".
  void stateIcon(ruvo::ui::Context& c, std::string_view state);
  // A button that opens the path, drawn only when the chat can open it.
  void openSourceButton(ruvo::ui::Context& c, const std::string& path);
  // A spinning loader; a still ring with Still or reduced motion.
  ruvo::ui::Element loader(ruvo::ui::Context& c, float size, float stroke, ruvo::ui::Color color);

  // ---- minimap and prompt outline (minimap.cpp) ----
  // The prompt the reader is in: the last one whose row top is above a
  // probe line that moves down the list as the chat scrolls to its end.
  std::string activePrompt();
  // More than one prompt and a window at least 640 wide.
  bool minimapShown(ruvo::ui::Context& c);
  void minimap(ruvo::ui::Context& c);
  void tocPanel(ruvo::ui::Context& c, const std::string& active, float height);
  // Keeps the outline's entries still when prompts arrive above them.
  void keepPanelPlace();
  // Loads older pages while the outline is open.
  void fillTOC(ruvo::ui::Context& c);
  const minimapState& Minimap() const { return mini_; }

  // ---- sub-agent threads (subagents.cpp) ----
  bool InSubagent() const { return !OpenAgentID.empty(); }
  // With OnSelectAgent, while a sub-agent is open or one is not hidden.
  bool subagentTabsShown() const;
  // The list's top padding: TopInset, and 34 more under the tab bar.
  float topInset() const { return TopInset + (subagentTabsShown() ? 34.0f : 0.0f); }
  // The sub-agent started by that tool call; only with OnSelectAgent.
  std::optional<logic::TranscriptSubagent> cardSubagent(const std::string& toolUseID);
  // Escape back to the main thread while a sub-agent is open.
  void subagentShortcuts(ruvo::ui::Context& c);
  ruvo::ui::Element statusDot(ruvo::ui::Context& c, std::string_view status, float size);
  // Type, status and elapsed time, joined by " · ".
  static std::string subagentStatusLine(const base::Time& now, const logic::TranscriptSubagent& s);
  // "read-only", model and account, joined by " · ".
  static std::string subagentFacts(const logic::TranscriptSubagent& s);
  void subagentTabs(ruvo::ui::Context& c);
  void subagentMore(ruvo::ui::Context& c, int count);
  // The read-only footer shown in place of the composer while a sub-agent's
  // thread is open; decorate may style its row further.
  void SubagentFooter(ruvo::ui::Context& c, const std::function<void(ruvo::ui::Element)>& decorate = nullptr);
  // A tool card's status strip of its sub-agent with an "Open" button.
  void subagentCardStatus(ruvo::ui::Context& c, const logic::TranscriptSubagent& s);
  const subagentNav& SubNav() const { return subNav_; }

  // Opens a link of chat text: local files through OnOpenFile, web links
  // through the window.
  void openLink(std::string_view target);
  // Adds the rewind entry of the prompt with that key to a row's menu.
  void rowMenu(const std::string& key, kit::Menu& menu);
  // An opener of a file path resolved against Cwd, or null.
  std::function<void()> openFile(const std::string& path);

  // ---- selection and quotes (selection.cpp) ----
  // Makes the chat one selectable document; onQuote (may be null) receives
  // each new quote. There is no way back.
  void EnableSelection(std::function<void(logic::QuoteComment)> onQuote);
  // Clears an active, non-empty selection.
  void ClearSelection();
  // The controller, or null while selection is off.
  selection::Controller* Selection();
  std::vector<logic::QuoteComment> Quotes() const;
  void SetQuotes(std::vector<logic::QuoteComment> quotes, std::string active);
  const selecting* Selecting() const { return sel_.get(); }
  void beginSelection(ruvo::ui::Context& c);
  // The selectable text of an item, cached by its stamp.
  rowTextPtr rowText(const tui::ChatListItem& it);
  rowStamp stampOf(const tui::ChatListItem& it);
  std::vector<markdown::Unit> rowUnits(const tui::ChatListItem& it);
  // Whether a tool call shows its body: its open entry, else open for
  // questions, to-dos and edits from the last edit row on.
  bool toolOpen(const tui::ChatListItem& it);
  // A selectable piece of plain message text (unit "text", "cmd", "out",
  // "stdout", "stderr" or "recap" of the row); plain rich text outside the
  // rows.
  ruvo::ui::Element selTextKind(ruvo::ui::Context& c, const std::string& rowKey, const std::string& unitKey, bool code,
                                std::vector<ruvo::ui::Span> spans, std::string_view font, float size,
                                float lineHeight, float width, ruvo::ui::Color color);
  // Routes one row's Markdown through the selection.
  void mdSelectable(markdown::Options& o, const std::string& rowKey, const docMemo& d, float width);
  void speakMenu(const std::string& text, kit::Menu& m);
  // Marks a control inside a row so a press on it does not start a text
  // selection.
  void hot(const ruvo::ui::Element& e) {
    if (sel_) sel_->ct.Hot(e);
  }
  // "Copy image": the picture at the address on the clipboard as PNG.
  kit::MenuItem copyImageItem(const std::string& url);

  // ---- find (find.cpp) ----
  void OpenFind();
  void CloseFind();
  bool FindOpen() const { return find_.open; }
  void SetFindQuery(std::string text) { find_.query = std::move(text); }
  const std::string& FindQuery() const { return find_.query; }
  std::pair<std::vector<selection::Hit>, int> FindHits() const;
  void FindNext(bool backwards);
  void findShortcuts(ruvo::ui::Context& c);
  void updateFind();
  void searchFind();
  // A step asked for by a key, taken in a later pass (finder::steps).
  void stepFind(bool backwards);
  void revealFind(ruvo::ui::Context& c);
  void findBar(ruvo::ui::Context& c);
  const finder& Finder() const { return find_; }
  // Whether some row's hits of the query are still being searched for.
  bool FindPending() const { return find_.partial; }
  // Long row texts (kFindAside and more) find folded, and read through for
  // a query, on the UI thread.
  uint64_t FindFolds() const { return findFolds_; }
  uint64_t FindScans() const { return findScans_; }

  // ---- images and lightbox (images.cpp) ----
  // (bitmap, failed, known: an image source exists)
  std::tuple<std::shared_ptr<ruvo::ui::Bitmap>, bool, bool> imageOf(const hook::transcript::TranscriptImageRef& ref);
  std::string markdownImageURL(std::string_view src);
  std::shared_ptr<ruvo::ui::Bitmap> markdownImage(std::string_view src);
  void markdownImageSpot(std::string_view src, const ruvo::ui::Element& img);
  void imageStrip(ruvo::ui::Context& c, const std::vector<hook::transcript::TranscriptImageRef>& refs, bool user);
  bool imageTile(ruvo::ui::Context& c, const hook::transcript::TranscriptImageRef& ref, bool user);
  ruvo::ui::Element placeholderTile(ruvo::ui::Context& c, float w, float h, float radius);
  void lightboxView(ruvo::ui::Context& c);
  bool lightboxButton(ruvo::ui::Context& c, const icons::Icon& icon, const std::string& label, float size,
                      float iconSize, float windowH);
  void downloadImage(const hook::transcript::TranscriptImageRef& ref);
  void OpenLightbox(std::vector<hook::transcript::TranscriptImageRef> refs, int index);
  const std::optional<lightboxState>& Lightbox() const { return lightbox_; }
  imageCache& Images() { return images_; }
  // Runs the background results waiting for the UI thread (without Update).
  void drainPosted();

  // ---- HTML visuals (visuals.cpp) ----
  // The inline card of a visual block under the document key.
  ruvo::ui::Element visual(ruvo::ui::Context& c, const std::string& docKey, const markdown::VisualRef& ref);
  // Starts fetching the state's page.
  void loadVisual(const std::shared_ptr<visualState>& st);
  // Makes the card's inline view.
  void makeVisualView(const std::shared_ptr<visualState>& st);
  // Whether a visual view can be made now; when not, starts the engine
  // through NewVisual.Prepare (once) and redraws once it has.
  bool visualsReady();
  bool visualExpandButton(ruvo::ui::Context& c, const theme::Theme& t);
  // The full-screen view; each frame while one is open.
  void expandedView(ruvo::ui::Context& c);
  // Closes every web view of the chat and forgets their states; fetched
  // pages stay cached.
  void CloseVisuals();
  // Runs f on the UI thread.
  void later(std::function<void()> f);
  const std::unordered_map<std::string, std::shared_ptr<visualState>>& Visuals() const { return visuals_; }
  const std::optional<expandedVisual>& Expanded() const { return expanded_; }
  const visualPageCache& VisualPages() const { return *visualPages_; }

 private:
  void initImages();
  int pickHit(const std::string& row, selection::Range r, bool hadCur, bool fresh);
  // The hit at an index of all hits (below find_.count).
  findHit hitAt(int i) const;
  // The row's hits of the folded query q: at once, or for a long row by a
  // background job (false while it runs).
  bool searchRow(const std::string& id, rowFind& rf, const std::string& q);
  // Hands the hits of the rows to the painter, copying only the rows' whose
  // hits changed.
  void paintFound();
  // The length-stamped layout key of a row's unit; an older length's layout
  // is dropped from the cache.
  std::string layoutKey(const std::string& rowKey, const std::string& unitKey, size_t bytes);
  // Parses the text of the memo under key in the background, with what its
  // first frame in look would make (none without a look or a selection).
  // reparse: the memo was released; the row's selectable text made of its
  // first parse stays when the new parse makes the same.
  void parseAside(const std::string& key, docMemo& m, std::string_view text, const markdown::Style* look,
                  bool reparse = false);
  // Parses a released memo's text again: in the background (its opening
  // shows meanwhile), or at once without a runner.
  void again(const std::string& key, docMemo& m, const markdown::Style* look);
  // The selectable text made with the row's parse in the background.
  std::optional<markdown::JoinedUnits> takeJoined(const tui::ChatListItem& it,
                                                  std::shared_ptr<const std::string>& fold);
  friend class chatDoc;
  std::unique_ptr<selecting> sel_;
  finder find_;
  imageCache images_;
  std::optional<lightboxState> lightbox_;
  std::optional<ruvo::ui::Toast> toast_;
  // Background results waiting for the next frame, and the window to wake.
  struct postedQueue {
    std::mutex mu;
    std::vector<std::function<void()>> q;
    ruvo::ui::Services svc;
  };
  std::shared_ptr<postedQueue> posted_ = std::make_shared<postedQueue>();
  // Hands a function to the UI thread: through Update, else the queue.
  std::function<void(std::function<void()>)> post_;
  std::unordered_map<std::string, std::shared_ptr<visualState>> visuals_;
  std::shared_ptr<visualPageCache> visualPages_ = std::make_shared<visualPageCache>();
  // Where the web engine's start stands for this chat's visual views: not
  // yet asked, starting through NewVisual.Prepare, started with the next
  // view the process's first, that first view made in this frame (the others
  // wait for the next), or nothing more to wait for.
  enum class visualEngine { unknown, starting, first, held, started };
  visualEngine visualEngine_ = visualEngine::unknown;
  std::optional<expandedVisual> expanded_;
  bool expandOpen_ = false;

  void stepGlide(ruvo::ui::Context& c);
  base::Time wallNow() const;
  std::shared_ptr<ruvo::ui::ListState> freshList();

  // The view's state.
  std::shared_ptr<ruvo::ui::ListState> list_;
  std::string scrollKey_;
  ruvo::ui::ScrollState scroll_;
  glideState glide_;
  std::unordered_map<std::string, bool> open_;
  std::unordered_map<std::string, int> shown_;
  std::unordered_map<std::string, ruvo::ui::Time> copied_;
  std::unordered_map<std::string, ruvo::ui::Rect> tops_, nextTops_;
  // The list's offset in the layout the boxes of tops_ and nextTops_ come
  // from: a box read in a frame is of the layout before it.
  float topsY_ = 0, nextTopsY_ = 0;
  ruvo::ui::Rect listRect_{};
  float overlayH_ = 0;
  float columnWidth_ = 720;
  std::optional<markdown::Style> style_, muted_;
  markdown::State md_;
  const void* styled_ = nullptr;
  std::string styledFont_;
  float styledScale_ = 0;
  ruvo::ui::Context* c_ = nullptr;
  ruvo::ui::Services svc_;
  bool codeCopied_ = false;
  subagentNav subNav_;
  minimapState mini_;

  Options opts_;
  RowList msgs_ = std::make_shared<const Rows>();
  std::optional<tui::PendingQuestion> pending_;
  bool dirty_ = false;
  Rows display_;
  std::vector<tui::ChatListItem> items_;
  std::unordered_map<std::string_view, int> rowOf_;
  int lastEdit_ = -1;
  std::unordered_set<std::string> asyncIDs_;
  std::unordered_set<std::string> anchors_;
  bool anchored_ = false;
  std::vector<tocEntry> prompts_;
  uint64_t findGen_ = 0;
  int64_t rebuilds_ = 0;

  // What a rebuild reuses: each pass keeps its output, and a rebuild runs
  // the passes again from the first row they may treat differently.
  RowList derivedFrom_ = std::make_shared<const Rows>();  // the rows derived
  Rows echoed_;                     // without the confirmed shell echoes
  std::vector<size_t> echoDrops_;   // indexes of the dropped echoes, ascending
  Rows answered_;                   // with answers read back into questions
  std::vector<size_t> answerRestarts_;
  std::optional<size_t> twin_;      // the row of answered_ display_ leaves out
  std::vector<size_t> itemStarts_;  // each item's first row of display_
  bool dupIDs_ = false;             // two items share an id
  // The scan of waiting questions before every kAsyncMark-th row.
  std::vector<tui::AsyncQuestionScan> asyncMarks_;
  // Anchors of the replies closed so far: the user row that closed each.
  std::vector<std::pair<size_t, std::string>> anchorLog_;
  std::unordered_map<std::string, int> anchorUses_;
  std::optional<std::string> openAnchor_;     // of the reply still open
  std::optional<std::string> openCounted_;  // in anchors_ as the open one

  tui::PatchSplits splits_;
  std::unordered_map<std::string, toolMemo> tools_;
  std::unordered_map<std::string, docMemo> docs_;
  // The keys of the memos parsed in the background (long texts).
  std::unordered_set<std::string> longDocs_;
  std::unordered_map<std::string, previewMemo> previews_;
  uint64_t toolsPresented_ = 0, docsParsed_ = 0, unitsBuilt_ = 0, textsJoined_ = 0;
  uint64_t findFolds_ = 0, findScans_ = 0;
  // Loads, copies, saves and parses: the chat's scope of Options::Runner,
  // closed first when the chat goes, so no result is delivered after it.
  std::unique_ptr<base::Runner> runner_;
};

}  // namespace nadro::chat
