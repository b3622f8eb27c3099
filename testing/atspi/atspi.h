// Reading another process's accessibility tree over AT-SPI, for tests that
// start a window and look for its buttons, rows and texts by role and name.
#pragma once

#include <atspi/atspi.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testkit::atspi {

// Connects to the accessibility bus once per process; false when it failed.
bool Init();

// An owned reference to an accessible object; empty when nothing was found.
class Ref {
 public:
  Ref() = default;
  explicit Ref(AtspiAccessible* adopted) : a_(adopted) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : a_(o.a_) { o.a_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept;
  ~Ref();
  AtspiAccessible* get() const { return a_; }
  // Hands the reference to the caller, who unrefs it.
  AtspiAccessible* release() {
    AtspiAccessible* a = a_;
    a_ = nullptr;
    return a;
  }
  explicit operator bool() const { return a_ != nullptr; }

 private:
  AtspiAccessible* a_ = nullptr;
};

// A screen rectangle; w and h 0 when there is none.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool found() const { return w > 0 && h > 0; }
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

using Match = std::function<bool(AtspiAccessible*)>;

std::string Name(AtspiAccessible* a);
std::string RoleName(AtspiAccessible* a);
// Objects with that name, and that role unless it is ATSPI_ROLE_INVALID.
Match Named(std::string name, AtspiRole role = ATSPI_ROLE_INVALID);
Match OfRole(AtspiRole role);

// The application object of a process; empty while it is not on the bus.
Ref App(pid_t pid);
// The first descendant that matches (depth first), or every one. A walk
// that a change of a child list crossed is walked again.
Ref First(AtspiAccessible* from, const Match& m);
std::vector<Ref> All(AtspiAccessible* from, const Match& m);
// The same over the whole tree of a process.
Ref First(pid_t pid, const Match& m);
std::vector<Ref> All(pid_t pid, const Match& m);

// The object's extents on the screen; not found when it has none.
Box Extents(AtspiAccessible* a);
bool HasState(AtspiAccessible* a, AtspiStateType s);
// The process's tree as indented "role: name" lines, for failure messages.
std::string Tree(pid_t pid);

}  // namespace testkit::atspi
