#version 450
// Glass for a GLSL renderer: the backdrop refracted over a band inside a
// rounded edge, toned, tinted and lit along a thin rim.
layout(std140, binding = 0) uniform EffectBlock {
  vec4 rect, radii, p0, p1, p2, p3, p4, area;
  vec4 transform0, transform1, transform2;
  float down, wide;
} e;
layout(binding = 1) uniform sampler2D backdrop;
layout(location = 0) in vec2 local;
layout(location = 0) out vec4 result;

vec2 framePoint(vec2 p) {
  vec3 h = vec3(dot(e.transform0.xyz, vec3(p, 1.0)), dot(e.transform1.xyz, vec3(p, 1.0)),
                e.transform2.x * p.x + e.transform2.y * p.y + (1.0 - 2.0 * e.transform2.z));
  return h.xy / h.z;
}

vec4 backdropAt(ivec2 q) {
  ivec2 hi = max(ivec2(e.area.zw) - ivec2(1), ivec2(0));
  return texelFetch(backdrop, clamp(q, ivec2(0), hi), 0);
}

vec4 sampleBackdrop(vec2 s) {
  vec2 t = (s - e.area.xy) / max(e.down, 1.0) - vec2(0.5);
  vec2 f = floor(t);
  vec2 w = t - f;
  ivec2 q = ivec2(f);
  vec4 top = mix(backdropAt(q), backdropAt(q + ivec2(1, 0)), w.x);
  vec4 bottom = mix(backdropAt(q + ivec2(0, 1)), backdropAt(q + ivec2(1, 1)), w.x);
  return mix(top, bottom, w.y);
}

float glassLens(float t, float bezel) {
  if (!(bezel > 0.0) || t >= bezel) return 0.0;
  float u = 1.0 - max(t, 0.0) / bezel;
  float v = 1.0 - u * u * u * u;
  float a = sqrt(v * sqrt(v));
  float b = u * u * u;
  float n = sqrt(a * a + b * b);
  float s = b / n;
  float c = a / n;
  float st = s / 1.5;
  float ct = sqrt(1.0 - st * st);
  return ((s * ct - c * st) / (c * ct + s * st)) / 1.118034;
}

float glassCorner(vec2 q) {
  return q.x < 0.0 ? (q.y < 0.0 ? e.radii.x : e.radii.w) : (q.y < 0.0 ? e.radii.y : e.radii.z);
}

float glassDistance(vec2 p) {
  vec2 h = e.rect.zw * 0.5;
  vec2 q = p - (e.rect.xy + h);
  float r = glassCorner(q);
  vec2 d = abs(q) - h + vec2(r);
  return length(max(d, vec2(0.0))) + min(max(d.x, d.y), 0.0) - r;
}

vec2 glassNormal(vec2 p) {
  vec2 h = e.rect.zw * 0.5;
  vec2 q = p - (e.rect.xy + h);
  float r = min(min(1.5 * glassCorner(q), h.x), h.y);
  vec2 a = abs(q) - (h - vec2(r));
  if (a.x > 0.0 || a.y > 0.0) {
    vec2 m = max(a, vec2(0.0));
    return sign(q) * m / length(m);
  }
  return a.x > a.y ? vec2(sign(q.x), 0.0) : vec2(0.0, sign(q.y));
}

vec3 glassTone(vec3 c) {
  float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
  float t = e.p2.x + (e.p2.y - e.p2.x) * (1.0 - pow(max(1.0 - l, 0.0), e.p2.z));
  return clamp(vec3(t) + (c - vec3(l)) * ((e.p2.y - e.p2.x) * e.p2.w), vec3(0.0), vec3(1.0));
}

void main() {
  float t = max(-glassDistance(local), 0.0);
  float bezel = e.p0.x;
  float rimWidth = e.p0.w;
  vec2 n = vec2(0.0);
  if (t < bezel || t < 3.0 * rimWidth) n = glassNormal(local);
  vec2 q = local;
  if (t < bezel) q = local - n * (e.p0.y * glassLens(t, bezel));
  vec3 c = glassTone(sampleBackdrop(framePoint(q)).rgb);
  vec4 tint = e.wide > 0.5 ? e.p4 : e.p1;
  c = mix(c, tint.rgb, tint.a);
  if (e.p0.z > 0.0 && t < 3.0 * rimWidth) {
    float r = t / rimWidth;
    float a = e.p0.z * exp(-r * r);
    c = mix(c, vec3(abs(dot(n, e.p3.xy))), a);
  }
  result = vec4(c, 1.0);
}
