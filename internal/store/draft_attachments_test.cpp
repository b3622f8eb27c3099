/*
 * Exercises the draft store against a real temporary folder, comparing both what it loads back and
 * the exact text and names on disk. The fixture points the store at a nested folder that it does
 * not create itself, so a test that saves first makes the store create it. The cases go from round
 * trips through damaged files and a disabled store to several threads saving one key while another
 * reads it.
 */
#include "internal/store/draft_attachments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "testing/temp_dir.h"

namespace nadro::store {
namespace {

// The file stems are the first 24 hex digits of `printf %s KEY | sha256sum`.
constexpr const char* kDraft1 = "af72250d489ae165bf74a26d";      // "draft-1"
constexpr const char* kDraft1Upper = "2d1a28ca59c5827a62850aca";  // "Draft-1"

class Drafts : public ::testing::Test {
 protected:
  std::string file(const std::string& name) { return dir.ReadFile("a/b/" + name).value_or("<none>"); }
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    if (!dir.Exists("a/b")) return out;
    for (auto& e : std::filesystem::directory_iterator(dir.Path("a/b"))) out.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted for comparison.
    std::sort(out.begin(), out.end());
    return out;
  }
  testkit::TempDir dir{"drafts"};
  // Declared after dir because members are initialised in that order and this one calls dir.Path.
  DraftAttachments store{dir.Path("a/b").string()};
};

TEST_F(Drafts, ImagesAndFilesRoundTrip) {
  std::vector<DraftImage> images = {{"iVBORw0=", "image/png"}, {"/9j/4A==", "image/jpeg"}};
  store.Save("draft-1", images);
  EXPECT_EQ(store.Load("draft-1"), images);
  EXPECT_EQ(file(std::string(kDraft1) + ".json"),
            R"([{"data":"iVBORw0=","mimeType":"image/png"},{"data":"/9j/4A==","mimeType":"image/jpeg"}])");
  std::vector<DraftFile> files = {{"a.txt", "/tmp/a.txt", ""}, {"b.png", "/tmp/b.png", "data:thumb"}};
  store.SaveFiles("draft-1", files);
  EXPECT_EQ(store.LoadFiles("draft-1"), files);
  EXPECT_EQ(file(std::string(kDraft1) + "-files.json"),
            R"([{"name":"a.txt","path":"/tmp/a.txt"},{"name":"b.png","path":"/tmp/b.png","thumb":"data:thumb"}])");
  // Keys differing in letter case are different drafts.
  EXPECT_EQ(store.Load("Draft-1"), std::vector<DraftImage>{});
  store.Save("Draft-1", {images[1]});
  EXPECT_EQ(store.Load("draft-1"), images);
  // Sorted bytewise: '2' comes before 'a', and '-' before '.', so a key's files list precedes its
  // images list.
  EXPECT_EQ(listing(), (std::vector<std::string>{std::string(kDraft1Upper) + ".json", std::string(kDraft1) + "-files.json",
                                                 std::string(kDraft1) + ".json"}));
  // Private files, folders 0755, no temporary file left behind.
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("a/b/" + std::string(kDraft1) + ".json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.Path("a").c_str(), &st), 0);
  // The umask cuts the mode given to mkdir and can only be read by setting it, hence the set and
  // restore; under a umask of 077 the expected mode is 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

  // An empty list deletes the file.
  store.Save("draft-1", {});
  store.SaveFiles("draft-1", {});
  EXPECT_EQ(store.Load("draft-1"), std::vector<DraftImage>{});
  EXPECT_EQ(listing(), (std::vector<std::string>{std::string(kDraft1Upper) + ".json"}));
}

TEST_F(Drafts, UnreadableFilesLoadAsNothingAndAreReplaced) {
  // In turn: no JSON, an object in place of a list, elements that are not objects, a member of the
  // wrong type, and an empty file.
  const char* bad[] = {"not json", "{\"data\":\"x\"}", "[1,2]", "[{\"data\":5}]", ""};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    dir.WriteFile("a/b/" + std::string(kDraft1) + ".json", text);
    EXPECT_EQ(store.Load("draft-1"), std::vector<DraftImage>{});
    store.Save("draft-1", {{"x", "image/gif"}});
    EXPECT_EQ(store.Load("draft-1"), (std::vector<DraftImage>{{"x", "image/gif"}}));
  }
}

TEST_F(Drafts, EmptyFolderTurnsTheStoreOff) {
  DraftAttachments off;
  off.Save("draft-1", {{"x", "image/png"}});
  off.SaveFiles("draft-1", {{"n", "/p", ""}});
  EXPECT_EQ(off.Load("draft-1"), std::vector<DraftImage>{});
  EXPECT_EQ(off.LoadFiles("draft-1"), std::vector<DraftFile>{});
  EXPECT_FALSE(std::filesystem::exists(std::string(kDraft1) + ".json"));
}

TEST_F(Drafts, SimultaneousSavesOfOneKeyNeverInterleave) {
  // Each writer saves its own list over and over; a reader must only ever
  // see one whole list.
  std::vector<std::vector<DraftImage>> lists;
  // The lists hold 50, 90, 130 and 170 images, each with its own letter, so a mixture of two
  // equals none of them.
  for (int w = 0; w < 4; w++) lists.push_back(std::vector<DraftImage>(50 + w * 40, {std::string(2000, char('a' + w)), "image/png"}));
  // Saved before the reader starts, since a missing file would load as an empty list and count as
  // torn.
  store.Save("k", lists[0]);
  std::atomic<bool> stop{false};
  int torn = 0, reads = 0;
  std::thread reader([&] {
    while (!stop) {
      auto got = store.Load("k");
      reads++;
      if (std::find(lists.begin(), lists.end(), got) == lists.end()) torn++;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; w++)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; i++) store.Save("k", lists[size_t(w)]);
    });
  for (auto& t : writers) t.join();
  stop = true;
  // Joining first makes the plain ints torn and reads readable here without a race.
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(listing().size(), 1u);  // no temporary file left
}

}  // namespace
}  // namespace nadro::store
