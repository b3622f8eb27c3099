// The renderer's shader library. The text is both Metal Shading Language
// and C++20: the few spellings that differ (address spaces, attributes,
// function constants, textures, swizzles, derivatives) are macros, and the
// entry points at the end are Metal glue around the shared functions.
// Every instance is one quad; the fragment stage computes its coverage from
// signed distances and exact areas.

#ifdef __METAL_VERSION__
#include <metal_stdlib>
using namespace metal;
#define DEVICE device
#define CONSTANT constant
#define THREAD thread
#define ATTR(...) [[__VA_ARGS__]]
#define FCONST(name, index) constant bool name [[function_constant(index)]];
#define ON(name) (!is_function_constant_defined(name) || name)
#define XY(v) ((v).xy)
#define ZW(v) ((v).zw)
#define DFDX(in, m) dfdx((in).m)
#define DFDY(in, m) dfdy((in).m)
#define SAMPLE0(t, s, uv) ((t).sample((s), (uv), level(0)))
#define TEXSIZE(t) float2(float((t).get_width()), float((t).get_height()))
#define TEXREAD(t, x, y) ((t).read(uint2(uint(x), uint(y))))
#define OFFSETOF(T, m) __builtin_offsetof(T, m)
typedef texture2d<float> Tex;
#endif

// Function constants: the classes a pipeline is specialised for.
FCONST(fcTransformed, 0)
FCONST(fcContinuous, 1)
FCONST(fcPlain, 2)
FCONST(fcFill, 3)
FCONST(fcShadow, 4)
FCONST(fcGlyph, 5)
FCONST(fcSubpixel, 6)
FCONST(fcImage, 7)

struct Instance {
  float4 rect, radii, inner, color, color2, border, grad, uv, clip, clipRadii, params, t0, t1, t2;
};
static_assert(sizeof(Instance) == 224, "instance rows");
static_assert(OFFSETOF(Instance, uv) == 112, "instance rows");
static_assert(OFFSETOF(Instance, t2) == 208, "instance rows");

struct Globals {
  float4 target;  // width, height, 1 for a wide target, 0
};

struct VOut {
  float4 position ATTR(position);
  float2 p;   // local point
  float3 s;   // frame point times w, and w
  float2 uv;  // texture coordinate
  uint inst ATTR(flat);
};

struct Pass {
  int2 origin, limit, shift, dir;
  int down, radius;
  float sigma;
  int mode;
};
static_assert(sizeof(Pass) == 48, "pass layout");

// ---- Geometry ----

float3 frameOf(DEVICE const Instance& in, float2 p) {
  return float3(in.t0.x * p.x + in.t0.y * p.y + in.t0.z, in.t1.x * p.x + in.t1.y * p.y + in.t1.z,
                in.t2.x * p.x + in.t2.y * p.y + (1.0f - 2.0f * in.t2.z));
}

// The local point of a frame point, through the adjugate of the rows.
float2 localOf(DEVICE const Instance& in, float2 s) {
  float3 r0 = float3(in.t0.x, in.t0.y, in.t0.z);
  float3 r1 = float3(in.t1.x, in.t1.y, in.t1.z);
  float3 r2 = float3(in.t2.x, in.t2.y, 1.0f - 2.0f * in.t2.z);
  float3 q = cross(r1, r2) * s.x + cross(r2, r0) * s.y + cross(r0, r1);
  return float2(q.x / q.z, q.y / q.z);
}

VOut vertexMain(uint vid, uint iid, DEVICE const Instance& in, CONSTANT Globals& g) {
  float2 corner = float2(float(vid % 2u), float(vid / 2u));
  float kind = in.params.x;
  float m = 0.0f;
  if (kind < 0.5f || kind > 5.5f) {
    m = 1.0f;
  } else if (kind < 1.5f) {
    m = 3.0f * in.params.z + 1.0f;
  }
  float2 p = XY(in.rect) - float2(m) + corner * (ZW(in.rect) + float2(2.0f * m));
  if (in.t0.w > 0.5f) {
    float3 h = frameOf(in, p);
    if (h.z > 0.0f) {
      float sx = h.x / h.z, sy = h.y / h.z;
      float a = (in.t0.x - sx * in.t2.x) / h.z, c = (in.t0.y - sx * in.t2.y) / h.z;
      float b = (in.t1.x - sy * in.t2.x) / h.z, d = (in.t1.y - sy * in.t2.y) / h.z;
      float det = abs(a * d - b * c);
      if (det > 0.0f) p = p + (corner * 2.0f - float2(1.0f)) * float2(abs(d) + abs(c), abs(b) + abs(a)) / det;
    }
  }
  VOut o;
  float3 h = frameOf(in, p);
  o.position = float4(2.0f * h.x / g.target.x - h.z, h.z - 2.0f * h.y / g.target.y, 0.0f, h.z);
  o.p = p;
  o.s = h;
  o.uv = XY(in.uv) + (p - XY(in.rect)) / ZW(in.rect) * (ZW(in.uv) - XY(in.uv));
  o.inst = iid;
  return o;
}

// ---- Coverage ----

bool anyNegative(float4 r) { return r.x < 0.0f || r.y < 0.0f || r.z < 0.0f || r.w < 0.0f; }

float quadrantRadius(float2 q, float4 r) {
  if (q.y < 0.0f) return q.x < 0.0f ? r.x : r.y;
  return q.x < 0.0f ? r.w : r.z;
}

float roundedDistance(float2 p, float4 rect, float4 radii) {
  float2 h = ZW(rect) * 0.5f;
  float2 q = p - XY(rect) - h;
  float r = quadrantRadius(q, radii);
  float2 a = abs(q) - h + float2(r);
  return length(max(a, float2(0.0f))) + min(max(a.x, a.y), 0.0f) - r;
}

float areaCoverage(float2 p, float4 rect) {
  float cx = clamp(min(rect.x + rect.z, p.x + 0.5f) - max(rect.x, p.x - 0.5f), 0.0f, 1.0f);
  float cy = clamp(min(rect.y + rect.w, p.y + 0.5f) - max(rect.y, p.y - 0.5f), 0.0f, 1.0f);
  return cx * cy;
}

struct Corner {
  float r, e, eff, cx, cy;
};

Corner cornerOf(float r, float rh, float rv, float w, float h) {
  Corner k;
  k.r = r;
  k.e = 1.528665f * r;
  k.cx = clamp((1.528665f - w / max(r + rh, 0.000001f)) / 0.528665f, 0.0f, 1.0f);
  k.cy = clamp((1.528665f - h / max(r + rv, 0.000001f)) / 0.528665f, 0.0f, 1.0f);
  k.eff = k.e + (r - k.e) * max(k.cx, k.cy);
  return k;
}

float cornerValue(Corner k, float u, float v) {
  float2 a = max(float2(0.0f), float2(1.0f) - float2(u, v) / k.e);
  float l = length(a);
  float h = max(a.x, a.y);
  float rho = h > 0.0f ? min(min(a.x, a.y) / h, 1.0f) : 0.0f;
  float P = (((-0.926054f * rho + 3.15601f) * rho - 3.64122f) * rho + 1.26803f) * rho + 0.268531f;
  float f1 = l + 1.0f - 1.0f / (1.0f - rho * rho * min(l, 1.0f) * P);
  float f2 = 0.654166f * length(max(float2(0.0f), a * 1.528665f - float2(0.528665f))) + 0.345834f;
  float s = a.y > a.x ? 1.0f : -1.0f;
  float t = clamp(0.5f - s + s * rho, 0.0f, 1.0f);
  float fx = f1 + (f2 - f1) * k.cx;
  float fy = f1 + (f2 - f1) * k.cy;
  return min(max(k.eff - u, k.eff - v), 0.0f) + k.e * (fx + (fy - fx) * t - 1.0f);
}

// The continuous rectangle's value at p (about the signed distance) and
// whether a corner's curve decided it; radii are magnitudes.
float contValue(float2 p, float4 rect, float4 r, THREAD bool& curve) {
  float l = rect.x, t = rect.y, rt = rect.x + rect.z, b = rect.y + rect.w;
  float d = max(max(l - p.x, t - p.y), max(p.x - rt, p.y - b));
  curve = false;
  float w = rect.z, h = rect.w;
  // top-left, top-right, bottom-right, bottom-left
  float us[4] = {p.x - l, rt - p.x, rt - p.x, p.x - l};
  float vs[4] = {p.y - t, p.y - t, b - p.y, b - p.y};
  float rs[4] = {r.x, r.y, r.z, r.w};
  float rhs[4] = {r.y, r.x, r.w, r.z};
  float rvs[4] = {r.w, r.z, r.y, r.x};
  for (int i = 0; i < 4; i++) {
    if (rs[i] <= 0.0f) continue;
    Corner k = cornerOf(rs[i], rhs[i], rvs[i], w, h);
    if (us[i] < k.e && vs[i] < k.e) {
      d = max(d, cornerValue(k, us[i], vs[i]));
      curve = true;
    }
  }
  return d;
}

float contCoverage(float2 p, float4 rect, float4 r) {
  bool curve;
  float d = contValue(p, rect, r, curve);
  if (!curve) return areaCoverage(p, rect);
  if (abs(d) > 2.0f) return d < 0.0f ? 1.0f : 0.0f;
  float delta = 1.0f / 16.0f;
  bool c2;
  float dx = contValue(p + float2(delta, 0.0f), rect, r, c2);
  float dy = contValue(p + float2(0.0f, delta), rect, r, c2);
  return clamp(0.5f - d * delta / max(abs(dx - d) + abs(dy - d), 0.000001f), 0.0f, 1.0f);
}

float rectCoverage(float2 p, float4 rect, float4 radii) {
  if (ON(fcContinuous) && anyNegative(radii)) return contCoverage(p, rect, abs(radii));
  float r = quadrantRadius(p - XY(rect) - ZW(rect) * 0.5f, radii);
  if (r > 0.0f) return clamp(0.5f - roundedDistance(p, rect, radii), 0.0f, 1.0f);
  return areaCoverage(p, rect);
}

// The value whose sign decides a sample: negative inside.
float localValue(float2 p, float4 rect, float4 radii) {
  if (ON(fcContinuous) && anyNegative(radii)) {
    bool curve;
    return contValue(p, rect, abs(radii), curve);
  }
  return roundedDistance(p, rect, radii);
}

// Where an instance's own point lies in frame pixels, and its local point
// with its per-pixel changes.
struct Frag {
  float2 p, dpx, dpy;  // local point and its screen derivatives
  float2 s;            // frame point
  bool moved, perspective;
};

float localCoverage(DEVICE const Instance& in, Frag f, float4 rect, float4 radii) {
  if (!ON(fcTransformed) || !f.moved) return rectCoverage(f.p, rect, radii);
  if (!f.perspective) {
    float2 a = (f.dpx + f.dpy) * 0.5f, b = (f.dpx - f.dpy) * 0.5f;
    float reach = 2.0f * max(abs(a.x) + abs(a.y), abs(b.x) + abs(b.y));
    float d = localValue(f.p, rect, radii);
    if (d < -reach) return 1.0f;
    if (d > reach) return 0.0f;
    float n = 0.0f;
    for (int y = 0; y < 4; y++) {
      for (int x = 0; x < 4; x++) {
        float2 q = f.p + f.dpx * ((float(x) + 0.5f) / 4.0f - 0.5f) + f.dpy * ((float(y) + 0.5f) / 4.0f - 0.5f);
        if (localValue(q, rect, radii) <= 0.0f) n += 1.0f;
      }
    }
    return n / 16.0f;
  }
  float2 p = localOf(in, f.s);
  float2 dx = localOf(in, f.s + float2(0.5f, 0.5f)) - p;
  float2 dy = localOf(in, f.s + float2(0.5f, -0.5f)) - p;
  float reach = 2.0f * max(abs(dx.x) + abs(dx.y), abs(dy.x) + abs(dy.y));
  float d = localValue(p, rect, radii);
  if (d < -reach) return 1.0f;
  if (d > reach) return 0.0f;
  float n = 0.0f;
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) {
      float2 q = localOf(in, f.s + float2((float(x) + 0.5f) / 4.0f - 0.5f, (float(y) + 0.5f) / 4.0f - 0.5f));
      if (localValue(q, rect, radii) <= 0.0f) n += 1.0f;
    }
  }
  return n / 16.0f;
}

float clipCoverage(DEVICE const Instance& in, Frag f, Tex clipMask, sampler smp) {
  float mode = in.t1.w;
  if (mode > 2.5f) return 1.0f;
  if (mode < 0.5f) return rectCoverage(f.s, in.clip, in.clipRadii);
  if (mode > 1.5f) {
    float c = localCoverage(in, f, in.clip, float4(0.0f));
    return c * SAMPLE0(clipMask, smp, (f.s - XY(in.clipRadii)) / ZW(in.clipRadii)).w;
  }
  return SAMPLE0(clipMask, smp, (f.s - XY(in.clip)) / ZW(in.clip)).w;
}

// An atlas read at level 0; transformed instances stay half a texel
// inside their cell so that neighbours never bleed in.
float4 sampleLocal(DEVICE const Instance& in, Frag f, Tex t, sampler smp, float2 uv) {
  if (ON(fcTransformed) && f.moved) {
    float2 half_ = float2(0.5f) / TEXSIZE(t);
    float2 lo = min(XY(in.uv), ZW(in.uv)) + half_, hi = max(XY(in.uv), ZW(in.uv)) - half_;
    uv = clamp(uv, lo, hi);
  }
  return SAMPLE0(t, smp, uv);
}

float textCoverage(float a, float3 c, float contrast, float boost, float4 g) {
  float k = contrast * clamp(3.0f - 4.0f * (0.30f * c.x + 0.59f * c.y + 0.11f * c.z), 0.0f, 1.0f) + boost;
  a = a * (k + 1.0f) / (a * k + 1.0f);
  float f = 0.25f * c.x + 0.5f * c.y + 0.25f * c.z;
  return clamp(a + a * (1.0f - a) * ((g.x * f + g.y) * a + (g.z * f + g.w)), 0.0f, 1.0f);
}

// textCoverage per channel, each channel's colour in place of the mean.
float3 subpixelCoverage(float3 a, float3 c, float contrast, float boost, float4 g) {
  float k = contrast * clamp(3.0f - 4.0f * (0.30f * c.x + 0.59f * c.y + 0.11f * c.z), 0.0f, 1.0f) + boost;
  a = a * (k + 1.0f) / (a * k + float3(1.0f));
  return clamp(a + a * (float3(1.0f) - a) * ((c * g.x + float3(g.y)) * a + (c * g.z + float3(g.w))),
               float3(0.0f), float3(1.0f));
}

#ifndef EFFECT

// ---- Colours ----

float4 premul(float4 c) { return float4(c.x * c.w, c.y * c.w, c.z * c.w, c.w); }

float3 unpremul(float4 c) {
  if (c.w == 0.0f) return float3(0.0f);
  return float3(c.x / c.w, c.y / c.w, c.z / c.w);
}

float4 tint(float4 c, float4 t) { return c * float4(t.x * t.w, t.y * t.w, t.z * t.w, t.w); }

float toLinear1(float x) {
  float a = abs(x);
  if (a <= 0.04045f) return x / 12.92f;
  return sign(x) * pow((a + 0.055f) / 1.055f, 2.4f);
}

float toSRGB1(float x) {
  float a = abs(x);
  if (a <= 0.0031308f) return 12.92f * x;
  return sign(x) * (1.055f * pow(a, 1.0f / 2.4f) - 0.055f);
}

float cbrtSigned(float x) { return sign(x) * pow(abs(x), 1.0f / 3.0f); }

float3 oklabOf(float3 srgb) {
  float r = toLinear1(srgb.x), g = toLinear1(srgb.y), b = toLinear1(srgb.z);
  float l = cbrtSigned(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  float m = cbrtSigned(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  float s = cbrtSigned(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return float3(0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
                1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
                0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s);
}

float3 srgbOfOklab(float3 lab) {
  float l = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
  float m = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
  float s = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  return float3(toSRGB1(4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s),
                toSRGB1(-1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s),
                toSRGB1(-0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s));
}

float4 fromOklab(float3 lab, float alpha, bool wide) {
  float3 c = srgbOfOklab(lab);
  if (!wide) c = clamp(c, float3(0.0f), float3(1.0f));
  return float4(c.x * alpha, c.y * alpha, c.z * alpha, alpha);
}

// ---- Paints ----

float4 stopTexel(Tex stops, int n) { return TEXREAD(stops, n % 1024, n / 1024); }

float4 stopsAt(Tex stops, float4 range, float t, bool oklab, bool wide) {
  int first = int(range.x), n = int(range.y);
  if (n <= 0) return float4(0.0f);
  float4 ac = stopTexel(stops, 2 * first), ap = stopTexel(stops, 2 * first + 1);
  if (t <= ap.x) return premul(ac);
  float4 bc = stopTexel(stops, 2 * (first + n - 1)), bp = stopTexel(stops, 2 * (first + n - 1) + 1);
  if (t >= bp.x) return premul(bc);
  for (int k = 1; k < n - 1; k++) {
    float4 kc = stopTexel(stops, 2 * (first + k)), kp = stopTexel(stops, 2 * (first + k) + 1);
    if (kp.x > t) {
      bc = kc;
      bp = kp;
      break;
    }
    ac = kc;
    ap = kp;
  }
  float f = clamp((t - ap.x) / max(bp.x - ap.x, 0.000001f), 0.0f, 1.0f);
  float alpha = mix(ac.w, bc.w, f);
  if (!oklab) return mix(premul(ac), premul(bc), f);
  if (alpha <= 0.0f) return float4(0.0f);
  float3 lab = mix(float3(ap.y, ap.z, ap.w) * ac.w, float3(bp.y, bp.z, bp.w) * bc.w, f) / alpha;
  return fromOklab(lab, alpha, wide);
}

float linearT(float2 p, float4 g) {
  float2 d = ZW(g) - XY(g);
  return dot(p - XY(g), d) / max(dot(d, d), 0.0001f);
}

float4 paint(float2 p, float mode, float4 rect, float4 c1, float4 c2, float4 g, bool wide, Tex stops) {
  if (mode < 0.5f) return premul(c1);
  if (mode > 3.5f) {
    float t;
    if (mode < 5.5f) {
      t = linearT(p, g);
    } else if (mode < 7.5f) {
      float2 d = p - XY(g);
      t = (atan2(d.x, -d.y) - g.z) / 6.28318530718f;
      t = t - floor(t);
    } else {
      t = length(p - XY(g)) / max(g.z, 0.0001f);
    }
    bool oklab = int(mode + 0.5f) % 2 == 1;
    return stopsAt(stops, c2, t, oklab, wide);
  }
  if (mode < 2.5f) {
    float t = clamp(linearT(p, g), 0.0f, 1.0f);
    float alpha = mix(c1.w, c2.w, t);
    if (mode < 1.5f) return mix(premul(c1), premul(c2), t);
    if (alpha <= 0.0f) return float4(0.0f);
    float3 lab = mix(oklabOf(float3(c1.x, c1.y, c1.z)) * c1.w, oklabOf(float3(c2.x, c2.y, c2.z)) * c2.w, t) / alpha;
    return fromOklab(lab, alpha, wide);
  }
  float s = dot(p - XY(rect), XY(g));
  float phase = s - g.w * floor(s / g.w);
  float cov = clamp(0.5f - min(max(-phase, phase - g.z), g.w - phase), 0.0f, 1.0f);
  return premul(c1) * cov + premul(c2) * (1.0f - cov);
}

float dash(float2 p, float4 rect, float4 w) {
  float2 q = p - XY(rect);
  float wt = w.x > 0.0f ? w.x : 1000000000.0f, wr = w.y > 0.0f ? w.y : 1000000000.0f;
  float wb = w.z > 0.0f ? w.z : 1000000000.0f, wl = w.w > 0.0f ? w.w : 1000000000.0f;
  float dt = q.y / wt, dr = (rect.z - q.x) / wr, db = (rect.w - q.y) / wb, dl = q.x / wl;
  float s = q.x, len = rect.z, bw = w.x;
  float best = dt;
  if (dr < best) {
    best = dr;
    s = q.y, len = rect.w, bw = w.y;
  }
  if (db < best) {
    best = db;
    s = rect.z - q.x, len = rect.z, bw = w.z;
  }
  if (dl < best) {
    s = rect.w - q.y, len = rect.w, bw = w.w;
  }
  float n = max(1.0f, floor((len / (3.0f * bw) + 1.0f) / 2.0f + 0.5f));
  float period = 6.0f * bw;
  if (n * period <= len) n += 1.0f;
  if ((n - 1.0f) * period > len) n -= 1.0f;
  float seg = len / (2.0f * n - 1.0f);
  float k = floor(s / seg);
  float fr = s - k * seg;
  float edge = min(fr, seg - fr);
  bool on = k - 2.0f * floor(k * 0.5f) < 0.5f;  // k even, without an integer conversion
  return clamp(on ? 0.5f + edge : 0.5f - edge, 0.0f, 1.0f);
}

// ---- Shadows ----

float erfApprox(float x) {
  float a = abs(x);
  float d = 1.0f + 0.278393f * a + 0.230389f * a * a + 0.078108f * a * a * a * a;
  d = d * d;
  d = d * d;
  return sign(x) * (1.0f - 1.0f / d);
}

float curveInset(Corner k, float v) {
  if (v >= k.e || k.r <= 0.0f) return 0.0f;
  float lo = v < k.r ? k.r - sqrt(v * (2.0f * k.r - v)) : 0.0f;
  float hi = k.e - sqrt(v * (2.0f * k.e - v));
  float flo = cornerValue(k, lo, v);
  if (flo <= 0.0f) return lo;
  float fhi = cornerValue(k, hi, v);
  if (fhi >= 0.0f) return hi;
  float x = lo;
  int side = 0;
  for (int i = 0; i < 5; i++) {
    x = (lo * fhi - hi * flo) / (fhi - flo);
    float fx = cornerValue(k, x, v);
    if (fx > 0.0f) {
      lo = x;
      flo = fx;
      if (side == -1) fhi *= 0.5f;
      side = -1;
    } else {
      hi = x;
      fhi = fx;
      if (side == 1) flo *= 0.5f;
      side = 1;
    }
  }
  return x;
}

float boxShadow(float2 p, float4 rect, float sigma, float4 radii) {
  float4 ar = abs(radii);
  float r = max(max(ar.x, ar.y), max(ar.z, ar.w));
  bool cont = ON(fcContinuous) && anyNegative(radii) && r > 0.0f;
  float2 h = ZW(rect) * 0.5f;
  float2 q = p - XY(rect) - h;
  Corner k = cornerOf(r, r, r, rect.z, rect.w);
  float lo = clamp(-3.0f * sigma, q.y - h.y, q.y + h.y);
  float hi = clamp(3.0f * sigma, q.y - h.y, q.y + h.y);
  float dy = (hi - lo) / 4.0f;
  float sum = 0.0f;
  float s2 = sigma * 1.41421356237f;
  for (int i = 0; i < 4; i++) {
    float y = lo + (float(i) + 0.5f) * dy;
    float yy = q.y - y;
    float half_;
    if (cont) {
      float v = h.y - abs(yy);
      half_ = v < k.e ? h.x - curveInset(k, v) : h.x;
    } else {
      float delta = min(h.y - r - abs(yy), 0.0f);
      half_ = h.x - r + sqrt(max(0.0f, r * r - delta * delta));
    }
    float row = (erfApprox((q.x + half_) / s2) - erfApprox((q.x - half_) / s2)) * 0.5f;
    float gauss = exp(-y * y / (2.0f * sigma * sigma)) / (2.50662827463f * sigma);
    sum += row * gauss * dy;
  }
  return sum;
}

// ---- Images ----

float4 sampleImage(Tex t, sampler smp, float2 uv, float4 src, float pixelated, float2 fw) {
  float2 size = TEXSIZE(t);
  float2 lo = min(XY(src), ZW(src)), hi = max(XY(src), ZW(src));
  if (pixelated > 0.5f) {
    float2 tc = uv * size - float2(0.5f);
    float2 i = floor(tc);
    float2 f = clamp((tc - i - float2(0.5f)) / clamp(fw * size, float2(0.00001f), float2(1.0f)) + float2(0.5f),
                     float2(0.0f), float2(1.0f));
    uv = (i + f + float2(0.5f)) / size;
  }
  uv = clamp(uv, lo + float2(0.5f) / size, hi - float2(0.5f) / size);
  return SAMPLE0(t, smp, uv);
}

float3 yuvToRGB(float y, float2 c, float m) {
  bool full = m > 2.5f;
  float std_ = full ? m - 3.0f : m;
  float kr = 0.299f, kb = 0.114f;
  if (std_ > 1.5f) {
    kr = 0.2627f;
    kb = 0.0593f;
  } else if (std_ > 0.5f) {
    kr = 0.2126f;
    kb = 0.0722f;
  }
  c = c - float2(128.0f / 255.0f);
  if (!full) {
    y = (y - 16.0f / 255.0f) * (255.0f / 219.0f);
    c = c * (255.0f / 224.0f);
  }
  float r = y + 2.0f * (1.0f - kr) * c.y;
  float b = y + 2.0f * (1.0f - kb) * c.x;
  float g = (y - kr * r - kb * b) / (1.0f - kr - kb);
  return clamp(float3(r, g, b), float3(0.0f), float3(1.0f));
}

// ---- The fragment stage ----

float4 fragmentMain(DEVICE const Instance& in, CONSTANT Globals& g, Frag f, float2 uv, float2 fw,
                    Tex maskAtlas, Tex colorAtlas, Tex image, Tex clipMask, Tex stops, Tex chroma,
                    sampler smp, THREAD float4& alpha) {
  bool others = ON(fcTransformed) || ON(fcContinuous) || ON(fcFill) || ON(fcShadow) || ON(fcGlyph) ||
                ON(fcSubpixel) || ON(fcImage);
  bool plainFill = in.params.x < 0.5f && in.t0.w < 0.5f && in.params.z < 0.5f && in.uv.x <= 0.0f &&
                   in.uv.y <= 0.0f && in.uv.z <= 0.0f && in.uv.w <= 0.0f;
  bool wide = g.target.z > 0.5f;
  float kind = in.params.x;
  float4 c = float4(0.0f);
  if (ON(fcPlain) && (!others || plainFill)) {
    c = premul(in.color) * rectCoverage(f.p, in.rect, in.radii);
  } else if (others) {
    float glyphCov = 1.0f;
    if ((kind > 1.5f && kind < 3.5f) || (kind > 4.5f && kind < 5.5f))
      glyphCov = f.moved ? localCoverage(in, f, in.rect, float4(0.0f)) : 1.0f;
    if (kind < 0.5f) {
      float outer = localCoverage(in, f, in.rect, in.radii);
      bool borderPaint = in.params.y > 1.5f;
      float4 pc = paint(f.p, in.params.z, in.rect, in.color, in.color2, in.grad, wide, stops);
      c = (borderPaint ? premul(in.color) : pc) * outer;
      if (in.uv.x > 0.0f || in.uv.y > 0.0f || in.uv.z > 0.0f || in.uv.w > 0.0f) {
        float4 ir = float4(in.rect.x + in.uv.w, in.rect.y + in.uv.x, in.rect.z - in.uv.w - in.uv.y,
                           in.rect.w - in.uv.x - in.uv.z);
        float inner = ir.z > 0.0f && ir.w > 0.0f ? localCoverage(in, f, ir, in.inner) : 0.0f;
        float band = clamp(outer - inner, 0.0f, 1.0f);
        if (in.params.y - (borderPaint ? 2.0f : 0.0f) > 0.5f) band *= dash(f.p, in.rect, in.uv);
        float4 bc = (borderPaint ? tint(pc, in.border) : premul(in.border)) * band;
        c = bc + c * (1.0f - bc.w);
      }
    } else if (kind < 1.5f) {
      float sigma = in.params.z;
      bool hasUV = in.uv.z > 0.0f && in.uv.w > 0.0f;
      if (in.params.y > 0.5f) {
        float hole = 0.0f;
        if (hasUV)
          hole = sigma > 0.0f ? boxShadow(f.p, in.uv, sigma, in.inner) : localCoverage(in, f, in.uv, in.inner);
        c = premul(in.color) * localCoverage(in, f, in.rect, in.radii) * (1.0f - hole);
      } else {
        float s = sigma > 0.0f ? boxShadow(f.p, in.rect, sigma, in.radii) : localCoverage(in, f, in.rect, in.radii);
        if (hasUV) s *= 1.0f - localCoverage(in, f, in.uv, in.inner);
        c = premul(in.color) * s;
      }
    } else if (kind < 2.5f) {
      float4 pc = paint(f.p, in.params.z, in.rect, in.color, in.color2, in.grad, wide, stops);
      float m = sampleLocal(in, f, maskAtlas, smp, uv).x;
      c = pc * textCoverage(m, unpremul(pc), in.inner.x, in.inner.y, in.radii) * glyphCov;
    } else if (kind < 3.5f) {
      c = sampleLocal(in, f, colorAtlas, smp, uv) * in.color.w * glyphCov;
    } else if (kind < 4.5f) {
      float4 img;
      if (in.params.y > 1.5f) {
        float code = in.params.y - 2.0f;
        bool gray = code > 7.5f;
        float matrix_ = code - (gray ? 8.0f : 0.0f);
        float2 cs = TEXSIZE(image) / (2.0f * TEXSIZE(chroma));
        float luma = sampleImage(image, smp, uv, in.uv, in.params.z, fw).x;
        float4 cuv = float4(in.uv.x * cs.x, in.uv.y * cs.y, in.uv.z * cs.x, in.uv.w * cs.y);
        float4 ch = sampleImage(chroma, smp, uv * cs, cuv, in.params.z, fw * cs);
        float3 rgb = yuvToRGB(luma, float2(ch.x, ch.y), matrix_);
        if (gray) rgb = float3(0.2126f * rgb.x + 0.7152f * rgb.y + 0.0722f * rgb.z);
        img = float4(rgb.x, rgb.y, rgb.z, 1.0f);
      } else {
        img = sampleImage(image, smp, uv, in.uv, in.params.z, fw);
        if (in.params.y > 0.5f) {
          float l = 0.2126f * img.x + 0.7152f * img.y + 0.0722f * img.z;
          img = float4(l, l, l, img.w);
        }
      }
      c = tint(img, in.color) * localCoverage(in, f, in.rect, in.radii);
    } else if (kind < 5.5f) {
      float4 pc = paint(f.p, in.params.z, in.rect, in.color, in.color2, in.grad, wide, stops);
      float3 st = unpremul(pc);
      float4 sm = sampleLocal(in, f, colorAtlas, smp, uv);
      float clipOpacity = clipCoverage(in, f, clipMask, smp) * in.params.w;
      if (f.moved) {
        float cov = textCoverage((sm.x + sm.y + sm.z) / 3.0f, st, in.inner.x, in.inner.y, in.radii);
        float4 o = pc * cov * glyphCov * clipOpacity;
        alpha = float4(o.w);
        return o;
      }
      float3 w = subpixelCoverage(float3(sm.x, sm.y, sm.z), st, in.inner.x, in.inner.y, in.radii);
      w = w * (pc.w * clipOpacity);
      float wa = (w.x + w.y + w.z) / 3.0f;
      alpha = float4(w.x, w.y, w.z, wa);
      return float4(st.x * w.x, st.y * w.y, st.z * w.z, wa);
    }
  }
  c = c * (clipCoverage(in, f, clipMask, smp) * in.params.w);
  alpha = float4(c.w);
  return c;
}

// ---- Backdrop passes ----

float4 downMain(int2 pos, CONSTANT Pass& ps, Tex src) {
  int2 o = ps.origin + pos * ps.down;
  float4 sum = float4(0.0f);
  for (int j = 0; j < ps.down; j++) {
    for (int i = 0; i < ps.down; i++) {
      int x = o.x + i, y = o.y + j;
      if ((ps.mode & 1) != 0 && (x > ps.limit.x || y > ps.limit.y)) continue;
      x = min(x, ps.limit.x) - ps.shift.x;
      y = min(y, ps.limit.y) - ps.shift.y;
      sum += TEXREAD(src, x, y);
    }
  }
  return sum / float(ps.down * ps.down);
}

float4 blurMain(int2 q0, CONSTANT Pass& ps, Tex src) {
  float4 sum = float4(0.0f);
  float total = 0.0f;
  for (int o = -ps.radius; o <= ps.radius; o++) {
    float w = ps.sigma > 0.0f ? exp(-float(o * o) / (2.0f * ps.sigma * ps.sigma)) : 1.0f;
    total += w;
    int2 q = q0 + ps.dir * o;
    bool outside = q.x < 0 || q.y < 0 || q.x > ps.limit.x || q.y > ps.limit.y;
    if ((ps.mode & 1) != 0 && outside) continue;
    q = clamp(q, int2(0), ps.limit);
    sum += TEXREAD(src, q.x, q.y) * w;
  }
  return sum / total;
}

#endif  // EFFECT

#ifdef __METAL_VERSION__

vertex VOut vs(uint vid [[vertex_id]], uint iid [[instance_id]], device const Instance* inst [[buffer(0)]],
               constant Globals& g [[buffer(1)]]) {
  return vertexMain(vid, iid, inst[iid], g);
}

Frag fragOf(VOut in, device const Instance& inst) {
  Frag f;
  f.p = in.p;
  f.dpx = dfdx(in.p);
  f.dpy = dfdy(in.p);
  f.moved = inst.t0.w > 0.5f;
  f.perspective = f.moved && (inst.t2.x != 0.0f || inst.t2.y != 0.0f);
  f.s = f.perspective ? in.position.xy : in.s.xy / in.s.z;
  return f;
}

#ifndef EFFECT

struct FOut {
  float4 c0 [[color(0), index(0)]];
  float4 c1 [[color(0), index(1)]];
};

fragment FOut ps(VOut in [[stage_in]], device const Instance* inst [[buffer(0)]],
                 constant Globals& g [[buffer(1)]], texture2d<float> mask [[texture(0)]],
                 texture2d<float> color [[texture(1)]], texture2d<float> image [[texture(2)]],
                 texture2d<float> clipMask [[texture(4)]], texture2d<float> stops [[texture(9)]],
                 texture2d<float> chroma [[texture(10)]], sampler smp [[sampler(0)]]) {
  float2 fw = fwidth(in.uv);
  FOut o;
  o.c0 = fragmentMain(inst[in.inst], g, fragOf(in, inst[in.inst]), in.uv, fw, mask, color, image,
                      clipMask, stops, chroma, smp, o.c1);
  return o;
}

struct PassOut {
  float4 position [[position]];
};

vertex PassOut passVS(uint vid [[vertex_id]]) {
  PassOut o;
  o.position = float4(float(vid % 2u) * 2.0f - 1.0f, 1.0f - float(vid / 2u) * 2.0f, 0.0f, 1.0f);
  return o;
}

fragment float4 down(PassOut in [[stage_in]], constant Pass& ps [[buffer(0)]], texture2d<float> src [[texture(0)]]) {
  return downMain(int2(in.position.xy), ps, src);
}

fragment float4 blur(PassOut in [[stage_in]], constant Pass& ps [[buffer(0)]], texture2d<float> src [[texture(0)]]) {
  return blurMain(int2(in.position.xy), ps, src);
}

#endif  // EFFECT
#endif  // __METAL_VERSION__
