// Which colour gamuts a screen can show. X has no colour space of its
// own: the desktop's colour manager puts the monitor's ICC profile on the
// root window (_ICC_PROFILE for the first monitor, _ICC_PROFILE_n for
// monitor n). A matrix profile's red, green and blue colourants are the
// monitor's primaries; a monitor whose triangle of primaries covers at
// least nine tenths of P3's triangle can show P3. Without a profile a
// monitor is taken to show sRGB only.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/foundation/foundation.h"

namespace compat::appkit {
namespace {

using foundation::method;
using foundation::send;

struct XY {
  double x, y;
};
using Triangle = std::array<XY, 3>;

// Display P3's primaries adapted to the profile connection space's D50
// white (Bradford), as ICC colourant tags hold them.
constexpr Triangle kP3 = {{{0.6820, 0.3193}, {0.2845, 0.6747}, {0.1559, 0.0660}}};

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The chromaticity of an XYZ tag ('XYZ ' type, three s15Fixed16 numbers)
// named sig; false when the profile has none or it lies outside the data.
bool colourant(const uint8_t* icc, size_t len, const char* sig, XY* out) {
  uint32_t count = be32(icc + 128);
  if (count > (len - 132) / 12) return false;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = icc + 132 + size_t(i) * 12;
    if (std::memcmp(e, sig, 4) != 0) continue;
    uint32_t at = be32(e + 4), size = be32(e + 8);
    if (size < 20 || at > len || len - at < 20 || std::memcmp(icc + at, "XYZ ", 4) != 0) return false;
    double v[3];
    for (int k = 0; k < 3; k++) v[k] = static_cast<int32_t>(be32(icc + at + 8 + k * 4)) / 65536.0;
    double sum = v[0] + v[1] + v[2];
    if (!(sum > 1e-6)) return false;
    *out = {v[0] / sum, v[1] / sum};
    return true;
  }
  return false;
}

double cross(XY o, XY a, XY b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

double area(const std::vector<XY>& poly) {
  double a = 0;
  for (size_t i = 0; i < poly.size(); i++) {
    const XY& p = poly[i];
    const XY& q = poly[(i + 1) % poly.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return std::abs(a) / 2;
}

// The part of subject inside the convex triangle clip (Sutherland and
// Hodgman).
std::vector<XY> clipTo(std::vector<XY> subject, Triangle clip) {
  if (cross(clip[0], clip[1], clip[2]) < 0) std::swap(clip[1], clip[2]);
  for (int e = 0; e < 3 && !subject.empty(); e++) {
    XY a = clip[e], b = clip[(e + 1) % 3];
    std::vector<XY> in = std::move(subject);
    subject.clear();
    for (size_t i = 0; i < in.size(); i++) {
      XY p = in[i], q = in[(i + 1) % in.size()];
      double dp = cross(a, b, p), dq = cross(a, b, q);
      if (dp >= 0) subject.push_back(p);
      if ((dp >= 0) != (dq >= 0)) {
        double t = dp / (dp - dq);
        subject.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
      }
    }
  }
  return subject;
}

// The ICC profile of monitor n (0 first) on the root window; empty
// without one.
std::vector<uint8_t> rootProfile(long n) {
  std::vector<uint8_t> out;
  if (!gtkReady()) return out;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  std::string name = n == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(n);
  Atom prop = XInternAtom(dpy, name.c_str(), True);
  if (prop == 0) return out;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // A profile of a few MB at most; longer ones are not ours to read.
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, (8L << 20) / 4, False, AnyPropertyType, &type,
                         &format, &items, &after, &data) == Success &&
      data && format == 8 && after == 0)
    out.assign(data, data + items);
  if (data) XFree(data);
  return out;
}

// canRepresentDisplayGamut: 1 is sRGB, which every screen shows; 2 is P3.
bool canRepresentGamut(id self, SEL, long gamut) {
  if (gamut == 1) return true;
  if (gamut != 2) return false;
  id desc = send<id>(self, sel_registerName("deviceDescription"));
  id key = foundation::NewString("NSScreenNumber");
  id number = desc ? send<id>(desc, sel_registerName("objectForKey:"), key) : nullptr;
  objc_release(key);
  long n = number ? send<long>(number, sel_registerName("longLongValue")) : 0;
  if (n <= 0) return false;
  std::vector<uint8_t> icc = rootProfile(n - 1);
  return ProfileCoversP3(icc.data(), icc.size());
}

}  // namespace

double ProfileShareOfP3(const uint8_t* icc, size_t len) {
  if (!icc || len < 132 || std::memcmp(icc + 36, "acsp", 4) != 0) return 0;
  Triangle screen;
  if (!colourant(icc, len, "rXYZ", &screen[0]) || !colourant(icc, len, "gXYZ", &screen[1]) ||
      !colourant(icc, len, "bXYZ", &screen[2]))
    return 0;
  std::vector<XY> p3(kP3.begin(), kP3.end());
  return area(clipTo(p3, screen)) / area(p3);
}

bool ProfileCoversP3(const uint8_t* icc, size_t len) { return ProfileShareOfP3(icc, len) >= 0.9; }

void defineScreenGamut() {
  if (Class screen = objc_getClass("NSScreen"))
    method(screen, "canRepresentDisplayGamut:", canRepresentGamut, "B24@0:8q16");
}

}  // namespace compat::appkit
