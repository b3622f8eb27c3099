// Glass: the backdrop refracted over a band inside a rounded edge, toned,
// tinted and lit along a thin rim. p0 bezel, refraction, rim, rim width;
// p1 tint; p2 low, high, curve, saturation; p3 the light's direction; p4
// the tint in extended sRGB for wide targets. Written in the subset shared
// with C++.

// The displacement over the bezel as a fraction of the refraction: the
// deflection of a ray through a surface of slope (u^3 against
// (1 - u^4)^(3/4)) at index 1.5, scaled to 1 at the edge.
float glassLens(float t, float bezel) {
  if (!(bezel > 0.0f) || t >= bezel) return 0.0f;
  float u = 1.0f - max(t, 0.0f) / bezel;
  float v = 1.0f - u * u * u * u;
  float a = sqrt(v * sqrt(v));
  float b = u * u * u;
  float n = sqrt(a * a + b * b);
  float s = b / n;
  float c = a / n;
  float st = s / 1.5f;
  float ct = sqrt(1.0f - st * st);
  return ((s * ct - c * st) / (c * ct + s * st)) / 1.118034f;
}

float glassCorner(float2 q, float4 radii) {
  return q.x < 0.0f ? (q.y < 0.0f ? radii.x : radii.w) : (q.y < 0.0f ? radii.y : radii.z);
}

// Signed distance to the rounded rectangle, negative inside.
float glassDistance(float2 p, float4 rect, float4 radii) {
  float2 h = ZW(rect) * 0.5f;
  float2 q = p - (XY(rect) + h);
  float r = glassCorner(q, radii);
  float2 d = abs(q) - h + float2(r);
  return length(max(d, float2(0.0f))) + min(max(d.x, d.y), 0.0f) - r;
}

// The outward normal, following corners half again as round as the shape.
float2 glassNormal(float2 p, float4 rect, float4 radii) {
  float2 h = ZW(rect) * 0.5f;
  float2 q = p - (XY(rect) + h);
  float r = min(min(1.5f * glassCorner(q, radii), h.x), h.y);
  float2 a = abs(q) - (h - float2(r));
  float2 sq = float2(sign(q.x), sign(q.y));
  if (a.x > 0.0f || a.y > 0.0f) {
    float2 m = max(a, float2(0.0f));
    return sq * m / length(m);
  }
  return a.x > a.y ? float2(sq.x, 0.0f) : float2(0.0f, sq.y);
}

// The tone curve: luma mapped into [low, high], chroma scaled.
float3 glassTone(float3 c, float4 k) {
  float l = dot(c, float3(0.2126f, 0.7152f, 0.0722f));
  float t = k.x + (k.y - k.x) * (1.0f - pow(max(1.0f - l, 0.0f), k.z));
  return clamp(float3(t) + (c - float3(l)) * ((k.y - k.x) * k.w), float3(0.0f), float3(1.0f));
}

float4 effect(float2 s, Effect e, texture2d<float> backdrop) {
  float t = max(-glassDistance(s, e.rect, e.radii), 0.0f);
  float bezel = e.p0.x;
  float rimWidth = e.p0.w;
  float2 n = float2(0.0f);
  if (t < bezel || t < 3.0f * rimWidth) n = glassNormal(s, e.rect, e.radii);
  float2 q = s;
  if (t < bezel) q = s - n * (e.p0.y * glassLens(t, bezel));
  float4 b = sampleBackdrop(backdrop, e, framePoint(q, e));
  float3 c = glassTone(float3(b.x, b.y, b.z), e.p2);
  float4 tint = e.wide ? e.p4 : e.p1;
  c = mix(c, float3(tint.x, tint.y, tint.z), tint.w);
  if (e.p0.z > 0.0f && t < 3.0f * rimWidth) {
    float r = t / rimWidth;
    float a = e.p0.z * exp(-r * r);
    float l = abs(dot(n, XY(e.p3)));
    c = mix(c, float3(l), a);
  }
  return float4(c, 1.0f);
}
