// Another application's drag for tests: an XDND source over an X
// connection of its own (XdndEnter, XdndPosition, XdndDrop or XdndLeave
// sent straight to a window, the XdndSelection answered with the offered
// data), so a drop lands at exact screen points without moving the
// pointer. It runs on the calling thread; the application's loop must
// turn on another.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testkit::darwin {

class XdndSource {
 public:
  struct Result {
    bool accepted = false;       // the last status before the drop accepted it
    bool finished = false;       // XdndFinished came
    bool finishAccepted = false;  // ... saying the drop was taken
    std::vector<std::string> asked;  // targets the destination read, in order
  };

  // The data offered, by target (e.g. "text/uri-list").
  explicit XdndSource(const std::string& display, std::map<std::string, std::string> offers)
      : offers_(std::move(offers)) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return;
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, win_, PropertyChangeMask);
    for (const char* n : {"XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndLeave", "XdndFinished",
                          "XdndSelection", "XdndTypeList", "XdndActionCopy", "TARGETS", "XdndAware"})
      atoms_[n] = XInternAtom(d_, n, False);
  }
  ~XdndSource() {
    if (d_) XCloseDisplay(d_);
  }
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  bool Ok() const { return d_ != nullptr; }

  // Drags over the top-level window target through the screen points given
  // and drops at the last one (or leaves when drop is false).
  Result Drag(unsigned long target, const std::vector<std::pair<int, int>>& points, bool drop = true) {
    Result r;
    if (!d_ || points.empty()) return r;
    ::Time t = serverTime();
    XSetSelectionOwner(d_, atoms_["XdndSelection"], win_, t);
    std::vector<Atom> types;
    for (const auto& [name, data] : offers_) types.push_back(XInternAtom(d_, name.c_str(), False));
    XChangeProperty(d_, win_, atoms_["XdndTypeList"], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(types.data()), static_cast<int>(types.size()));
    long enter[5] = {static_cast<long>(win_), 5L << 24 | (types.size() > 3 ? 1 : 0), 0, 0, 0};
    for (size_t i = 0; i < types.size() && i < 3; i++) enter[2 + i] = static_cast<long>(types[i]);
    message(target, "XdndEnter", enter);
    for (const auto& [x, y] : points) {
      long pos[5] = {static_cast<long>(win_), 0, static_cast<long>(x) << 16 | (y & 0xFFFF), static_cast<long>(t),
                     static_cast<long>(atoms_["XdndActionCopy"])};
      message(target, "XdndPosition", pos);
      XEvent e;
      if (!waitFor("XdndStatus", &e, r)) return r;
      r.accepted = e.xclient.data.l[1] & 1;
    }
    if (!drop || !r.accepted) {
      long leave[5] = {static_cast<long>(win_), 0, 0, 0, 0};
      message(target, "XdndLeave", leave);
      XSync(d_, False);
      return r;
    }
    long dropped[5] = {static_cast<long>(win_), 0, static_cast<long>(t), 0, 0};
    message(target, "XdndDrop", dropped);
    XEvent e;
    if (!waitFor("XdndFinished", &e, r)) return r;
    r.finished = true;
    r.finishAccepted = e.xclient.data.l[1] & 1;
    return r;
  }

  // Screen position of a window's top-left corner.
  std::pair<int, int> Origin(unsigned long w) {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y};
  }

 private:
  // A timestamp of the server's: the time of a property change of ours.
  ::Time serverTime() {
    Atom a = XInternAtom(d_, "RUVO_TEST_TIME", False);
    XChangeProperty(d_, win_, a, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    for (;;) {
      XWindowEvent(d_, win_, PropertyChangeMask, &e);
      if (e.xproperty.atom == a) return e.xproperty.time;
    }
  }

  void message(unsigned long target, const char* type, const long data[5]) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = atoms_[type];
    e.xclient.format = 32;
    for (int i = 0; i < 5; i++) e.xclient.data.l[i] = data[i];
    XSendEvent(d_, target, False, NoEventMask, &e);
    XFlush(d_);
  }

  void answer(const XSelectionRequestEvent& q, Result& r) {
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = q.requestor;
    n.xselection.selection = q.selection;
    n.xselection.target = q.target;
    n.xselection.time = q.time;
    n.xselection.property = None;
    Atom prop = q.property ? q.property : q.target;
    char* name = XGetAtomName(d_, q.target);
    std::string target = name ? name : "";
    if (name) XFree(name);
    r.asked.push_back(target);
    if (q.target == atoms_["TARGETS"]) {
      std::vector<Atom> list{atoms_["TARGETS"]};
      for (const auto& [n2, data] : offers_) list.push_back(XInternAtom(d_, n2.c_str(), False));
      XChangeProperty(d_, q.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      n.xselection.property = prop;
    } else if (auto it = offers_.find(target); it != offers_.end()) {
      XChangeProperty(d_, q.requestor, prop, q.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->second.data()), static_cast<int>(it->second.size()));
      n.xselection.property = prop;
    }
    XSendEvent(d_, q.requestor, False, NoEventMask, &n);
    XFlush(d_);
  }

  // Waits for a client message of the type to the source window, serving
  // the selection meanwhile; false after ten seconds.
  bool waitFor(const char* type, XEvent* out, Result& r) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      while (XPending(d_)) {
        XNextEvent(d_, out);
        if (out->type == SelectionRequest) answer(out->xselectionrequest, r);
        if (out->type == ClientMessage && out->xclient.message_type == atoms_[type]) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }

  Display* d_ = nullptr;
  ::Window win_ = 0;
  std::map<std::string, Atom> atoms_;
  std::map<std::string, std::string> offers_;
};

}  // namespace testkit::darwin
