/*
 * Runs scripted pushes, replaces and steps on a fresh history and checks the stack, the index and
 * the directions left open. The table covers order and host tabs; the tests after it cover the
 * empty history and which fields tell two entries apart.
 */
#include "internal/app/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nadro::app {
namespace {

// Places of two host tabs.
const std::string kA = R"(["a|tmux","a","tmux"])";
const std::string kB = R"(["b|tmux","b","tmux"])";

// Builds an entry on the first host tab unless told otherwise. The shown target keeps its default,
// so two entries differ only in the arguments given here.
Location at(std::string target, std::string place = kA, int64_t session = 0,
            std::optional<screens::embed::Embed> embed = std::nullopt, int mode = 0) {
  Location l;
  l.target = std::move(target);
  l.place = std::move(place);
  l.session = session;
  l.embed = std::move(embed);
  l.mode = mode;
  return l;
}

// One operation on the history and what follows it.
struct Op {
  char kind;  // 'p' push, 'r' replace, '<' back, '>' forward
  // Unused by '<' and '>', which is why their rows leave it as {}.
  Location loc;
  bool stepped = true;  // for '<' and '>': whether it moved
};

struct Case {
  const char* name;
  std::vector<Op> ops;
  std::vector<std::string> stack;  // targets, in order
  int64_t at;
  // Both are checked once, after the last operation.
  bool canBack, canForward;
};

TEST(History, Table) {
  // The drop case, traced: two pushes leave the index at 1 and back moves it to 0. The third push
  // then cuts the stack to one entry and appends, giving /s/1 and /s/3 with the index at 1.
  const Case cases[] = {
      {"same entry twice adds one", {{'p', at("/s/1")}, {'p', at("/s/1")}}, {"/s/1"}, 0, false, false},
      {"two picks then back", {{'p', at("/s/1")}, {'p', at("/s/2")}, {'<', {}}}, {"/s/1", "/s/2"}, 0, false, true},
      {"pick after back drops the forward entry",
       {{'p', at("/s/1")}, {'p', at("/s/2")}, {'<', {}}, {'p', at("/s/3")}},
       {"/s/1", "/s/3"},
       1,
       true,
       false},
      {"forward after back returns",
       {{'p', at("/s/1")}, {'p', at("/s/2")}, {'<', {}}, {'>', {}}},
       {"/s/1", "/s/2"},
       1,
       true,
       false},
      {"back at the first entry does nothing", {{'p', at("/s/1")}, {'<', {}, false}}, {"/s/1"}, 0, false, false},
      {"back never crosses into another host tab",
       {{'p', at("/s/1", kA)}, {'p', at("/s/2", kB)}, {'<', {}, false}},
       {"/s/1", "/s/2"},
       1,
       false,
       false},
      {"a tab switch rewrites the entry; back waits for a second entry there",
       {{'p', at("/s/1", kA)}, {'p', at("/s/2", kA)}, {'r', at("/s/9", kB)}, {'<', {}, false}},
       {"/s/1", "/s/9"},
       1,
       false,
       false},
      {"a pick on another host after the tab's route: back leads to the tab's route",
       {{'p', at("/s/1", kA)}, {'r', at("/s/tab", kB)}, {'p', at("/s/2", kB)}, {'<', {}}},
       {"/s/tab", "/s/2"},
       0,
       false,
       true},
      {"replace on an empty stack pushes", {{'r', at("/s/1")}}, {"/s/1"}, 0, false, false},
      {"back within a tab after visiting another",
       {{'p', at("/s/1", kA)}, {'p', at("/s/2", kA)}, {'p', at("/s/3", kB)}, {'p', at("/s/4", kA)}, {'<', {}, false}},
       {"/s/1", "/s/2", "/s/3", "/s/4"},
       3,
       false,
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    History h;
    for (const auto& op : tc.ops) {
      switch (op.kind) {
        case 'p': h.push(op.loc); break;
        case 'r': h.replace(op.loc); break;
        case '<':
        case '>': {
          // Read before the step, since step itself changes the index; a refused step must leave
          // it as it was.
          auto before = h.at();
          auto got = h.step(op.kind == '<' ? -1 : 1);
          EXPECT_EQ(got.has_value(), op.stepped);
          if (got) {
            EXPECT_EQ(h.at(), before + (op.kind == '<' ? -1 : 1));
            // The returned copy must equal the entry the index now points at.
            EXPECT_EQ(*got, *h.current());
          } else {
            EXPECT_EQ(h.at(), before);
          }
          break;
        }
      }
    }
    std::vector<std::string> targets;
    for (const auto& l : h.stack()) targets.push_back(l.target);
    EXPECT_EQ(targets, tc.stack);
    EXPECT_EQ(h.at(), tc.at);
    EXPECT_EQ(h.canBack(), tc.canBack);
    EXPECT_EQ(h.canForward(), tc.canForward);
  }
}

TEST(History, EmptyNeitherStepsNorAllowsSteps) {
  History h;
  EXPECT_FALSE(h.canBack());
  EXPECT_FALSE(h.canForward());
  // A refused step is an empty optional, which counts as false here.
  EXPECT_FALSE(h.step(-1));
  EXPECT_FALSE(h.step(1));
  EXPECT_EQ(h.current(), nullptr);
}

// The session and the place are part of an entry: a change of either alone
// is a new entry.
TEST(History, EveryFieldMakesAnEntry) {
  History h;
  h.push(at("/s/1", kA, 1));
  h.push(at("/s/1", kA, 2));
  // Equal to the current entry in each field, so the size stays at 2.
  h.push(at("/s/1", kA, 2));
  EXPECT_EQ(h.stack().size(), 2u);
  ASSERT_TRUE(h.step(-1));
  EXPECT_EQ(h.current()->session, 1);
}

// Opening a preview, or showing it another way, is an entry of its own.
TEST(History, ThePreviewMakesAnEntry) {
  const screens::embed::Embed notes{"markdown", "notes.md", "", "notes.md", "", "# Notes"};
  History h;
  h.push(at("/s/1"));
  h.push(at("/s/1", kA, 0, notes, 2));
  h.push(at("/s/1", kA, 0, notes, 2));
  // Only the mode differs from the entry before, and that alone is enough for a third entry.
  h.push(at("/s/1", kA, 0, notes, 1));
  EXPECT_EQ(h.stack().size(), 3u);
  auto back = h.step(-1);
  ASSERT_TRUE(back);
  // The entries have modes 0, 2 and 1, and the index starts at 2, so one step back lands on mode 2
  // and another on the entry without a preview.
  EXPECT_EQ(back->mode, 2);
  back = h.step(-1);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->embed);
  auto fwd = h.step(+1);
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->embed, notes);
}

}  // namespace
}  // namespace nadro::app
