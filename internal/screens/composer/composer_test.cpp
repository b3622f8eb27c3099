/*
 * Drives the composer through its public calls, without building a view, and checks its draft, its
 * error line, what its handlers received and what reached storage. Handlers run on background
 * tasks and their results return through posted functions, so a draft test acts, runs the UI loop
 * with ui.RunUntil until the state it waits for appears, and then checks. A Gate holds a handler
 * back while the test changes the draft under it. Two tests supply their own runner and keep its
 * posts in a list, to see which thread applies a result or that none is handed over. The draft key
 * is set before anything is typed or added, because stored parts are filed under it.
 */
#include "internal/screens/composer/composer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "internal/screens/composer/composer_test_fixture.h"
#include "testing/eventually.h"

namespace nadro::screens::composer {
namespace {

// Collects what the Send handler receives. The handler runs on a background task while the test
// thread looks at the list, hence the mutex; the tests index the list directly only after
// Sending() has turned false, when the handler has returned.
struct Sent {
  std::mutex mu;
  std::vector<Message> list;
  base::Error reply;
  // The handler keeps a pointer to this object, so a Sent is declared before its composer: the
  // composer is then destroyed first and waits for its tasks.
  SendFunc Handler() {
    return [this](const base::Context&, const Message& m) {
      std::lock_guard lock(mu);
      list.push_back(m);
      return reply;
    };
  }
  size_t size() {
    std::lock_guard lock(mu);
    return list.size();
  }
};

api::SessionOptions oneModel() {
  api::SessionOptions o;
  o.Supported = true;
  o.Models = std::vector<api::SessionModel>{{"m1", "Model one", "", false, std::nullopt}};
  return o;
}

using Draft = ComposerFixture;

// What one submit does, for drafts made of text and pasted blocks.
TEST_F(Draft, SubmitRules) {
  // canSend and sent are separate columns because they can differ: " /model " can be submitted,
  // yet sends nothing and opens the picker instead.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> pasted;
    bool canSend;
    std::optional<Message> sent;  // none: nothing sent
    bool pickerOpens;
  };
  // Long enough for onPaste to take it as a block instead of leaving it to the text area; the
  // ASSERT_TRUE below relies on that.
  std::string block(1200, 'x');
  std::vector<Case> cases = {
      {"white space only", "  \n\t ", {}, false, std::nullopt, false},
      {"white space and a block", "  \n ", {block}, true, Message{"", {}, {block}, false}, false},
      {"text is trimmed", "  hello \n", {}, true, Message{"hello", {}, {}, false}, false},
      {"/model with spaces opens the picker", " /model ", {}, true, std::nullopt, true},
      {"/model with a block is a prompt", "/model", {block}, true, Message{"/model", {}, {block}, false}, false},
  };
  // The cases share the key "k" and the fixture's settings, so a draft left by one would be loaded
  // by the next. Those that send or open the picker are checked to end with an empty draft.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Sent sent;
    Options o = options();
    o.Send = sent.Handler();
    o.SessionOptions = [](const base::Context&) { return std::optional(oneModel()); };
    Composer c(o);
    c.SetDraftKey("k");
    c.Type(tc.text);
    for (const auto& b : tc.pasted) ASSERT_TRUE(c.onPaste(b));
    // Asked before the submit, which may empty the draft and so change the answer.
    EXPECT_EQ(c.canSend(), tc.canSend);
    c.doSubmit(false);
    if (tc.pickerOpens) {
      // The command leaves both the draft and the settings within doSubmit, before the UI loop
      // runs again. Only the picker is waited for, as its options are fetched in the background.
      EXPECT_EQ(c.Draft(), "");
      EXPECT_FALSE(settings->Get("nadro.draft.k").second);
      ASSERT_TRUE(ui.RunUntil([&] { return c.picker().open; }));
      EXPECT_EQ(sent.size(), 0u);
      continue;
    }
    if (!tc.sent) {
      // doSubmit sets Sending() before it returns, so a false value here already proves that no
      // send was started and there is nothing to wait for.
      EXPECT_FALSE(c.Sending());
      continue;
    }
    ASSERT_TRUE(ui.RunUntil([&] { return !c.Sending(); }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.list[0], *tc.sent);
    EXPECT_EQ(c.Draft(), "");
    EXPECT_TRUE(c.Pasted().empty());
    // Pasted blocks are stored under a key of their own beside the text's, and a finished send has
    // to delete that one too.
    EXPECT_FALSE(settings->Get("nadro.draft.k.pasted-text").second);
  }
}

TEST_F(Draft, SeventeenthLongPasteIsRefused) {
  Options o = options();
  o.Send = [](const base::Context&, const Message&) { return base::Error(); };
  Composer c(o);
  c.SetDraftKey("k");
  // False hands the paste back to the text area, which inserts it itself.
  EXPECT_FALSE(c.onPaste("short text")) << "a short paste goes into the text area";
  // Ten line breaks are enough for a block although the whole string is only 11 or 12 characters
  // long, so length is not the only measure. The number at the end makes each block distinct.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(c.onPaste(std::string(10, '\n') + std::to_string(i)));
  EXPECT_EQ(c.Error(), "");
  // The refused paste still returns true: it counts as taken, so the text area does not insert the
  // 1000 characters instead.
  EXPECT_TRUE(c.onPaste(std::string(1000, 'y')));
  EXPECT_EQ(c.Error(), "Send or remove a pasted block before adding more (maximum 16).");
  ASSERT_EQ(c.Pasted().size(), 16u);
  // The last block is still the sixteenth, numbered 15: the refused one neither replaced it nor
  // pushed another out.
  EXPECT_EQ(c.Pasted().back(), std::string(10, '\n') + "15");
  EXPECT_EQ(logic::ReadPastedTextDraft(*settings, "nadro.draft.k.pasted-text").size(), 16u);
}

TEST_F(Draft, EmptyPasteTakesTheClipboardImage) {
  Options o = options();
  std::string clip = kPNG;
  // Captured by reference, so that clearing clip further down empties the clipboard the composer
  // sees.
  o.ReadImage = [&clip] { return clip; };
  Composer c(o);
  c.SetDraftKey("k");
  // A paste without text is the cue to ask ReadImage for a picture.
  EXPECT_TRUE(c.onPaste(""));
  ASSERT_EQ(c.Images().size(), 1u);
  EXPECT_EQ(c.Images()[0].img.MimeType, "image/png");
  // The draft holds the image as base64 text, so it is decoded before it is compared with the raw
  // bytes.
  EXPECT_EQ(base::DecodeBase64(c.Images()[0].img.Data), kPNG);
  EXPECT_NE(c.Images()[0].bmp, nullptr);
  clip.clear();
  EXPECT_FALSE(c.onPaste("")) << "no image on the clipboard: nothing taken";
  // The paste that found nothing left the image stored earlier alone.
  EXPECT_EQ(attachments.Load("k").size(), 1u);
}

// Everything of a draft is stored as it changes and comes back in a new
// composer; another key shows its own draft.
TEST_F(Draft, ComesBackInANewComposer) {
  Options o = options();
  o.Send = [](const base::Context&, const Message&) { return base::Error(); };
  o.Upload = [](const base::Context&, const std::string& name, const std::string&) { return UploadResult{"/host/" + name, {}}; };
  std::string doc = dir.WriteFile("notes.txt", "notes").string();
  {
    // The first composer is gone before the second is built, so what the second shows can only
    // have come from the settings and the attachment store.
    Composer c(o);
    c.SetDraftKey("a");
    c.Type("draft text");
    c.onPaste(std::string(1000, 'p'));
    c.AddImage(kPNG, "image/png");
    c.AddPaths({doc});
    logic::QuoteComment q{"q1", "quoted", "why", std::nullopt, std::nullopt, std::nullopt};
    c.AttachQuote(q);
    // The chip has no host path until its upload ends. Waiting for it here, while draft a is still
    // shown, lets the checks below expect the finished path.
    ASSERT_TRUE(ui.RunUntil([&] { return !c.Files().empty() && !c.Files()[0].path.empty(); }));
    c.SetDraftKey("b");
    EXPECT_EQ(c.Draft(), "");
    EXPECT_TRUE(c.Pasted().empty() && c.Images().empty() && c.Files().empty() && c.Quotes().empty());
  }
  Composer c(o);
  c.SetDraftKey("a");
  EXPECT_EQ(c.Draft(), "draft text");
  // "draft text" is 10 bytes long: a loaded draft puts the caret behind its last byte, and setTo
  // carries the same offset.
  EXPECT_EQ(c.caret(), 10);
  EXPECT_EQ(c.setTo(), 10);
  EXPECT_EQ(c.Pasted(), std::vector<std::string>{std::string(1000, 'p')});
  ASSERT_EQ(c.Images().size(), 1u);
  EXPECT_NE(c.Images()[0].bmp, nullptr);
  ASSERT_EQ(c.Files().size(), 1u);
  EXPECT_EQ(c.Files()[0].name, "notes.txt");
  EXPECT_EQ(c.Files()[0].path, "/host/notes.txt");
  ASSERT_EQ(c.Quotes().size(), 1u);
  EXPECT_EQ(c.Quotes()[0].Comment, "why");
}

// A switch away while a file uploads and back again: the chip is finished
// (and stored) or, when the upload failed, gone without an error line.
TEST_F(Draft, UploadFinishingInAnotherDraft) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "upload fails" : "upload succeeds");
    // Each run has its own key, since the storage is shared and the successful run leaves a
    // finished file behind in its draft.
    std::string a = fail ? "fails" : "works";
    Gate gate;
    Options o = options();
    o.Send = [](const base::Context&, const Message&) { return base::Error(); };
    o.Upload = [&](const base::Context&, const std::string& name, const std::string&) {
      // Keeps the upload from ending before the switch to draft b.
      gate.Wait();
      if (fail) return UploadResult{"", base::Error::New("disk full")};
      return UploadResult{"/host/" + name, {}};
    };
    std::string doc = dir.WriteFile("report.pdf", "%PDF").string();
    Composer c(o);
    c.SetDraftKey(a);
    c.AddPaths({doc});
    ASSERT_EQ(c.Files().size(), 1u);
    EXPECT_EQ(c.Files()[0].path, "");
    c.SetDraftKey("b");
    gate.Open();
    int ran = ui.Ran();
    // Draft b shows nothing of an upload that belongs to the other draft, so there is no composer
    // state to wait for. The test waits instead for the loop's count of functions run to rise, and
    // only then switches back.
    ASSERT_TRUE(ui.RunUntil([&] { return ui.Ran() > ran; }));
    c.SetDraftKey(a);
    EXPECT_EQ(c.Error(), "");
    if (fail) {
      EXPECT_TRUE(c.Files().empty());
      EXPECT_TRUE(attachments.LoadFiles(a).empty());
    } else {
      ASSERT_EQ(c.Files().size(), 1u);
      EXPECT_EQ(c.Files()[0].path, "/host/report.pdf");
      // The last field is the thumbnail, empty because a PDF is not a video.
      EXPECT_EQ(attachments.LoadFiles(a), (std::vector<store::DraftFile>{{"report.pdf", "/host/report.pdf", ""}}));
    }
  }
}

TEST_F(Draft, UploadResultsOfRemovedChipsAndFailures) {
  Gate gate;
  std::atomic<int> calls = 0;
  Options o = options();
  o.Send = [](const base::Context&, const Message&) { return base::Error(); };
  o.Upload = [&](const base::Context&, const std::string& name, const std::string&) {
    gate.Wait();
    ++calls;
    if (name == "bad.bin") return UploadResult{"", base::Error::New("refused")};
    return UploadResult{"/host/" + name, {}};
  };
  Composer c(o);
  c.SetDraftKey("a");
  // Both uploads wait at the gate, so both chips exist before either has a result.
  c.AddPaths({dir.WriteFile("gone.bin", "1").string(), dir.WriteFile("bad.bin", "2").string()});
  ASSERT_EQ(c.Files().size(), 2u);
  // Removed while its upload is still running. The upload later succeeds, and its result must not
  // bring the chip back.
  c.removeFile(c.Files()[0].id);
  gate.Open();
  ASSERT_TRUE(ui.RunUntil([&] { return c.Files().empty(); }));
  // The failure belongs to the draft on display, so it is reported, with the file's name in front
  // of the handler's error. A failure in a draft that is not shown leaves no such line.
  EXPECT_EQ(c.Error(), "bad.bin: refused");
  EXPECT_TRUE(attachments.LoadFiles("a").empty());

  // Without an Upload handler every upload fails.
  c.SetHandlers({.Send = [](const base::Context&, const Message&) { return base::Error(); }});
  c.AddPaths({dir.WriteFile("x.bin", "3").string()});
  ASSERT_TRUE(ui.RunUntil([&] { return c.Files().empty(); }));
  EXPECT_EQ(c.Error(), "x.bin: upload failed");
}

TEST_F(Draft, SubmitWithFilesQuotesAndARunningUpload) {
  Gate gate;
  Sent sent;
  Options o = options();
  o.Send = sent.Handler();
  o.Upload = [&](const base::Context&, const std::string& name, const std::string&) {
    gate.Wait();
    return UploadResult{"/up/" + name, {}};
  };
  Composer c(o);
  c.SetDraftKey("a");
  c.Type("look");
  c.AddPaths({dir.WriteFile("a.txt", "a").string()});
  // The code location, even an empty one, is what makes this a code comment, with the numbered
  // heading seen in the sent text.
  logic::QuoteComment code{"c1", "int x;", "rename", std::nullopt, logic::CodeLocation{}, std::nullopt};
  c.AttachQuote(code);
  // A running upload blocks the whole submit: the text and the quote stay in the draft and nothing
  // is sent without the file.
  c.doSubmit(false);
  EXPECT_EQ(c.Error(), "a file is still uploading");
  EXPECT_FALSE(c.Sending());
  gate.Open();
  ASSERT_TRUE(ui.RunUntil([&] { return !c.Files()[0].path.empty(); }));
  // The same draft goes through once the path is known. The earlier error line is cleared, and the
  // true argument arrives as the message's Now.
  c.doSubmit(true);
  EXPECT_EQ(c.Error(), "");
  ASSERT_TRUE(ui.RunUntil([&] { return !c.Sending(); }));
  ASSERT_EQ(sent.size(), 1u);
  // Quotes come first: a heading, the quoted text behind "> ", then the comment. A blank line
  // separates them from the typed text, and the file follows as " read " and its host path.
  EXPECT_EQ(sent.list[0].Text, "Code comment 1\n> int x;\nrename\n\nlook read /up/a.txt");
  EXPECT_TRUE(sent.list[0].Now);
  EXPECT_TRUE(c.Files().empty() && c.Quotes().empty());
  EXPECT_FALSE(settings->Get("nadro.quotes.a").second);
  EXPECT_TRUE(c.stepSentHistory(true, true));
  EXPECT_EQ(c.Draft(), "Code comment 1\n> int x;\nrename\n\nlook") << "recorded with its quotes, without the files";
}

TEST_F(Draft, FailedAndLateSends) {
  Gate gate;
  base::Error reply = base::Error::New("errors.sendFailed");
  Options o = options();
  o.Send = [&](const base::Context&, const Message&) {
    gate.Wait();
    return reply;
  };
  Composer c(o);
  c.SetDraftKey("a");
  c.Type("first");
  c.AddImage(kPNG, "image/png");
  // Opened before the first send, so the handler does not wait; what makes the second send late is
  // when its result is applied.
  gate.Open();
  c.doSubmit(false);
  ASSERT_TRUE(ui.RunUntil([&] { return !c.Sending(); }));
  EXPECT_EQ(c.Error(), "errors.sendFailed");
  // A failed send keeps the text and the image, so the same draft can be submitted again without
  // retyping, as happens below.
  EXPECT_EQ(c.Draft(), "first");
  EXPECT_EQ(c.Images().size(), 1u);

  // A send that completes after a switch leaves both drafts as they were.
  reply = base::Error();
  // The handler may return at once, but its result is applied only when the UI loop runs. That
  // happens in RunUntil below, after the switch to draft b, so the result meets a different key.
  c.doSubmit(false);
  c.SetDraftKey("b");
  c.Type("second");
  ASSERT_TRUE(ui.RunUntil([&] { return !c.Sending(); }));
  EXPECT_EQ(c.Draft(), "second");
  // Draft a keeps its text even though the send succeeded: a result whose key is no longer the
  // current one clears nothing, neither on screen nor in storage.
  EXPECT_EQ(settings->Get("nadro.draft.a").first, "first");
  EXPECT_EQ(attachments.Load("a").size(), 1u);
  c.SetDraftKey("a");
  EXPECT_EQ(c.Draft(), "first");
  EXPECT_EQ(c.Error(), "");
}

TEST_F(Draft, PathsByExtension) {
  std::vector<std::string> thumbsFor;
  std::mutex mu;
  auto saved = videoThumbnail;
  // Returns a fixed picture, so the .mov file needs no real video in it, and notes which paths
  // were asked for.
  videoThumbnail = [&](const std::string& path) {
    std::lock_guard lock(mu);
    thumbsFor.push_back(path);
    return kPNG;
  };
  Options o = options();
  o.Send = [](const base::Context&, const Message&) { return base::Error(); };
  o.Upload = [](const base::Context&, const std::string& name, const std::string&) { return UploadResult{"/host/" + name, {}}; };
  Composer c(o);
  c.SetDraftKey("a");
  // The upper-case extension has to be recognised as an image like a lower-case one.
  std::string png = dir.WriteFile("SHOT.PNG", kPNG).string();
  std::string mov = dir.WriteFile("clip.mov", "not really a movie").string();
  std::string txt = dir.WriteFile("readme.txt", "hi").string();
  // An image above 20 MiB is not read on the UI thread: it is uploaded as a file.
  std::string big = dir.WriteFile("huge.png", "").string();
  // Sets the length without writing content: 20 MiB is 20971520 bytes, and one more puts the file
  // just over the limit.
  std::filesystem::resize_file(big, (uintmax_t(20) << 20) + 1);
  // One call mixes all the outcomes: an image, a video, a plain file, an unreadable path and an
  // oversized image. The missing file sets the error line but does not stop the path after it.
  c.AddPaths({png, mov, txt, (dir.path() / "missing.jpg").string(), big});
  EXPECT_EQ(c.Error(), "could not read missing.jpg");
  ASSERT_EQ(c.Images().size(), 1u);
  EXPECT_EQ(c.Images()[0].img.MimeType, "image/png");
  // The chips keep the order of the paths that became files: clip.mov, readme.txt, huge.png.
  ASSERT_EQ(c.Files().size(), 3u);
  EXPECT_EQ(c.Files()[2].name, "huge.png");
  ASSERT_TRUE(ui.RunUntil([&] {
    return !c.Files()[0].path.empty() && !c.Files()[1].path.empty() && !c.Files()[2].path.empty();
  }));
  EXPECT_EQ(c.Files()[0].thumb, "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGP4z8DwH4QZYAwAR8oH+WdZbrcAAAAASUVORK5CYII=");
  EXPECT_NE(c.Files()[0].bmp, nullptr);
  EXPECT_EQ(c.Files()[1].thumb, "");
  // Only the video was asked for a thumbnail; the oversized image, though uploaded as a file, was
  // not.
  EXPECT_EQ(thumbsFor, std::vector<std::string>{mov});
  videoThumbnail = saved;
}

// A sent history whose writes note their thread.
class ThreadNotingHistory final : public logic::SentHistory {
 public:
  // Reads and writes take the same lock, because the composer records on a background task while
  // the history walk may read on the UI thread.
  std::vector<std::string> Recent(std::string_view s) override {
    std::lock_guard lock(mu);
    return mem.Recent(s);
  }
  void Record(std::string_view s, std::string_view t) override {
    std::lock_guard lock(mu);
    mem.Record(s, t);
    // Noted after the text is stored and under the same lock, so a count of one from writes()
    // means the text is already there.
    writers.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> Search(std::string_view s, std::string_view q) override {
    std::lock_guard lock(mu);
    return mem.Search(s, q);
  }
  size_t writes() {
    std::lock_guard lock(mu);
    return writers.size();
  }
  std::mutex mu;
  logic::MemSentHistory mem;
  std::vector<std::thread::id> writers;
};

// The history may wait seconds for another writer: a sent text is recorded
// off the UI thread, and the walk shows it at once.
TEST_F(Draft, SentTextsAreRecordedOffTheUIThread) {
  // The test keeps a share of the history it gives the composer, so it can look at the writes
  // afterwards.
  auto notes = std::make_shared<ThreadNotingHistory>();
  Options o = options();
  o.History = notes;
  o.Send = [](const base::Context&, const Message&) { return base::Error(); };
  Composer c(o);
  c.SetDraftKey("k");
  c.Type("ship it");
  c.doSubmit(false);
  ASSERT_TRUE(ui.RunUntil([&] { return !c.Sending(); }));
  // The walk is tried before the write is waited for, so it has to find the text even if Record
  // has not run yet.
  EXPECT_TRUE(c.stepSentHistory(true, true));
  EXPECT_EQ(c.Draft(), "ship it");
  // Nothing on the composer tells when the write is done, so the history itself is polled.
  ASSERT_TRUE(testkit::Eventually([&] { return notes->writes() == 1; }));
  std::lock_guard lock(notes->mu);
  EXPECT_NE(notes->writers[0], std::this_thread::get_id());
}

// Settings that note the thread of every write.
class ThreadNotingStorage final : public logic::Storage {
 public:
  std::vector<std::string> Keys(std::string_view) const override { return {}; }
  std::pair<std::string, bool> Get(std::string_view k) const override {
    std::lock_guard lock(mu);
    auto it = values.find(std::string(k));
    // The flag tells a missing key from one stored with an empty value.
    return it == values.end() ? std::make_pair(std::string(), false) : std::make_pair(it->second, true);
  }
  void Set(std::string_view k, std::string_view v) override {
    std::lock_guard lock(mu);
    values[std::string(k)] = std::string(v);
    writers.push_back(std::this_thread::get_id());
  }
  void Delete(std::string_view k) override {
    std::lock_guard lock(mu);
    values.erase(std::string(k));
    writers.push_back(std::this_thread::get_id());
  }
  // Mutable because Get is const and still has to lock.
  mutable std::mutex mu;
  std::map<std::string, std::string> values;
  std::vector<std::thread::id> writers;
};

// Background results come back through the runner's post: a finished send
// clears the draft on the thread that runs the posts (the UI thread), never
// on the task's.
TEST_F(Draft, ResultsComeBackOnTheUIThread) {
  ThreadNotingStorage kv;
  Gate sentGate;
  std::atomic<bool> returned = false;
  std::mutex mu;
  std::vector<std::function<void()>> posted;
  // This post only keeps the functions. Nothing the send brings back is applied until the test
  // runs them, which makes the test's thread the UI thread.
  auto window = base::UpdateRunner([&](std::function<void()> f) {
    std::lock_guard lock(mu);
    posted.push_back(std::move(f));
  });
  Options o;
  o.Settings = &kv;
  o.Attachments = attachments;
  o.Runner = window.get();
  o.Send = [&](const base::Context&, const Message&) {
    sentGate.Wait();
    returned = true;
    return base::Error();
  };
  Composer c(o);
  c.SetDraftKey("k");
  c.Type("hello");
  c.doSubmit(false);
  ASSERT_TRUE(c.Sending());
  sentGate.Open();
  // The handler sets the flag just before it returns, so its result may not be posted yet; that is
  // why the next wait collects posts repeatedly.
  ASSERT_TRUE(testkit::Eventually([&] { return returned.load(); }));
  ASSERT_TRUE(testkit::Eventually([&] {
    std::vector<std::function<void()>> fs;
    {
      std::lock_guard lock(mu);
      // The list is swapped out under the lock and run after it is released: a function that posts
      // again takes the same mutex and would block for good if it were still held.
      fs.swap(posted);
    }
    for (auto& f : fs) f();
    return !c.Sending();
  }));
  EXPECT_EQ(c.Draft(), "");
  EXPECT_FALSE(kv.Get("nadro.draft.k").second);
  std::lock_guard lock(kv.mu);
  // Without a minimum count the loop below would also pass on an empty list.
  ASSERT_GE(kv.writers.size(), 2u) << "the text typed, then the draft's keys deleted once sent";
  for (auto id : kv.writers) EXPECT_EQ(id, std::this_thread::get_id());
}

// A send runs under the composer's scope of the window's runner: closing
// that runner, or the composer going, ends a send that waits on the host at
// once, and what the send returns then is not applied, whether it is the
// cancel's error or a success that raced it: nothing is handed to the UI
// thread after, and the draft stays as it was.
TEST_F(Draft, EndsWhileItsSendRuns) {
  struct Case {
    const char* name;
    // Every case has its own key, since each leaves its "hello" behind in the shared settings.
    const char* key;
    bool succeed;     // the handler reports success after all
    bool windowGoes;  // the window's runner closes, else the composer goes
  } cases[] = {{"the window closes, the cancel's error", "k1", false, true},
               {"the window closes, a late success", "k2", true, true},
               {"the composer goes, the cancel's error", "k3", false, false},
               {"the composer goes, a late success", "k4", true, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::atomic<bool> entered = false, returned = false;
    std::mutex mu;
    std::vector<std::function<void()>> posted;
    auto window = base::UpdateRunner([&](std::function<void()> f) {
      std::lock_guard lock(mu);
      posted.push_back(std::move(f));
    });
    auto held = std::make_shared<int>(0);  // held by the send's captures: gone once the task is over
    std::weak_ptr<int> heldByTask = held;
    Options o;
    o.Settings = settings.get();
    o.Attachments = attachments;
    o.Runner = window.get();
    o.Send = [&, succeed = tc.succeed, held](const base::Context& ctx, const Message&) {
      entered = true;
      // Blocks until the context is done, like a request waiting on the host. Only the window
      // closing or the composer going can end it, so returned proves that the cancel arrived.
      ctx.Wait();
      returned = true;
      return succeed ? base::Error() : ctx.Err();
    };
    // With this, and o.Send emptied once the composer has its copy, the test holds no reference of
    // its own. From then on only the composer and its task keep the value alive.
    held.reset();
    auto c = std::make_unique<Composer>(o);
    o.Send = nullptr;
    c->SetDraftKey(tc.key);
    c->Type("hello");
    c->doSubmit(false);
    // The send must be inside the handler before anything closes; a task cancelled before it
    // started might never set returned.
    ASSERT_TRUE(testkit::Eventually([&] { return entered.load(); }));
    if (tc.windowGoes) {
      (void)window->Close();
      ASSERT_TRUE(testkit::Eventually([&] { return returned.load(); })) << "the send did not end with the window";
    }
    // The composer's end waits for its task to be over: by then nothing of
    // the cancelled send may have been handed to the UI thread.
    c.reset();
    EXPECT_TRUE(returned.load());
    std::vector<std::function<void()>> fs;
    {
      std::lock_guard lock(mu);
      fs.swap(posted);
    }
    // The result is dropped rather than posted, in the success cases too, so no function that
    // refers to the destroyed composer is left to run.
    EXPECT_TRUE(fs.empty());
    EXPECT_TRUE(heldByTask.expired()) << "the send's captures outlived the composer";
    EXPECT_EQ(settings->Get(std::string("nadro.draft.") + tc.key).first, "hello") << "the draft went";
  }
}

TEST(Helpers, GroupDigitsAndExtensions) {
  struct {
    int64_t n;
    const char* want;
  } digits[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"}};
  for (const auto& d : digits) EXPECT_EQ(groupDigits(d.n), d.want);
  EXPECT_EQ(imageMime("/a/b.JPEG"), "image/jpeg");
  // The dot belongs to a directory; only the last path element counts.
  EXPECT_EQ(imageMime("/a.png/b"), "");
  EXPECT_TRUE(isVideo("x/Y.MKV"));
  // A name without a dot has no extension, even when the whole name reads like one.
  EXPECT_FALSE(isVideo("x/mp4"));
}

TEST_F(Draft, QuoteOperations) {
  Composer c(options());
  c.SetDraftKey("a");
  logic::QuoteComment code{"c1", "a", "", std::nullopt, logic::CodeLocation{}, std::nullopt};
  logic::QuoteComment plain{"p1", "b", "", std::nullopt, std::nullopt, std::nullopt};
  logic::QuoteComment code2{"c2", "c", "", std::nullopt, logic::CodeLocation{}, std::nullopt};
  c.AttachQuote(code);
  // AddQuote also makes its quote the active one; AttachQuote does not, so p1 is still active
  // after c2 is attached.
  c.AddQuote(plain);
  auto before = c.Quotes();
  c.AttachQuote(code2);
  EXPECT_EQ(before.size(), 2u) << "a list handed out is never changed";
  EXPECT_EQ(c.ActiveQuote(), "p1");
  // Only quotes with a code location are numbered, in list order. c2 is third in the list but gets
  // 2, because the plain quote between is skipped and reports 0.
  EXPECT_EQ(c.quoteNumber("c1"), 1);
  EXPECT_EQ(c.quoteNumber("p1"), 0);
  EXPECT_EQ(c.quoteNumber("c2"), 2);
  c.EditQuote("p1", "note");
  // Read back from the settings, not from the composer: an edit is stored at once. Index 1 is p1,
  // which kept its place between the two code quotes.
  EXPECT_EQ(logic::LoadQuotes(*settings, "a")[1].Comment, "note");
  c.RemoveQuote("c1");
  EXPECT_EQ(c.ActiveQuote(), "p1") << "removing another quote leaves the card";
  c.RemoveQuote("p1");
  EXPECT_EQ(c.ActiveQuote(), "");
  // Stored quotes that cannot be parsed count as none, and the next quote attached replaces them
  // with a readable list of one.
  settings->Set("nadro.quotes.b", "{not json");
  c.SetDraftKey("b");
  EXPECT_TRUE(c.Quotes().empty());
  c.AttachQuote(plain);
  EXPECT_EQ(logic::LoadQuotes(*settings, "b").size(), 1u);
}

}  // namespace
}  // namespace nadro::screens::composer
