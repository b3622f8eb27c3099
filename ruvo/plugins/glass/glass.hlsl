// Glass for an HLSL renderer: the backdrop refracted over a band inside a
// rounded edge, toned, tinted and lit along a thin rim.
cbuffer EffectBlock : register(b0) {
  float4 rect, radii, p0, p1, p2, p3, p4, area;
  float4 transform0, transform1, transform2;
  float down, wide;
};
Texture2D<float4> backdrop : register(t1);

float2 framePoint(float2 p) {
  float3 h = float3(dot(transform0.xyz, float3(p, 1.0)), dot(transform1.xyz, float3(p, 1.0)),
                    transform2.x * p.x + transform2.y * p.y + (1.0 - 2.0 * transform2.z));
  return h.xy / h.z;
}

float4 backdropAt(int2 q) {
  int2 hi = max(int2(area.zw) - int2(1, 1), int2(0, 0));
  return backdrop.Load(int3(clamp(q, int2(0, 0), hi), 0));
}

float4 sampleBackdrop(float2 s) {
  float2 t = (s - area.xy) / max(down, 1.0) - float2(0.5, 0.5);
  float2 f = floor(t);
  float2 w = t - f;
  int2 q = int2(f);
  float4 top = lerp(backdropAt(q), backdropAt(q + int2(1, 0)), w.x);
  float4 bottom = lerp(backdropAt(q + int2(0, 1)), backdropAt(q + int2(1, 1)), w.x);
  return lerp(top, bottom, w.y);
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

float glassCorner(float2 q) {
  return q.x < 0.0 ? (q.y < 0.0 ? radii.x : radii.w) : (q.y < 0.0 ? radii.y : radii.z);
}

float glassDistance(float2 p) {
  float2 h = rect.zw * 0.5;
  float2 q = p - (rect.xy + h);
  float r = glassCorner(q);
  float2 d = abs(q) - h + float2(r, r);
  return length(max(d, float2(0.0, 0.0))) + min(max(d.x, d.y), 0.0) - r;
}

float2 glassNormal(float2 p) {
  float2 h = rect.zw * 0.5;
  float2 q = p - (rect.xy + h);
  float r = min(min(1.5 * glassCorner(q), h.x), h.y);
  float2 a = abs(q) - (h - float2(r, r));
  float2 sq = float2(sign(q.x), sign(q.y));
  if (a.x > 0.0 || a.y > 0.0) {
    float2 m = max(a, float2(0.0, 0.0));
    return sq * m / length(m);
  }
  return a.x > a.y ? float2(sq.x, 0.0) : float2(0.0, sq.y);
}

float3 glassTone(float3 c) {
  float l = dot(c, float3(0.2126, 0.7152, 0.0722));
  float t = p2.x + (p2.y - p2.x) * (1.0 - pow(max(1.0 - l, 0.0), p2.z));
  return saturate(float3(t, t, t) + (c - float3(l, l, l)) * ((p2.y - p2.x) * p2.w));
}

float4 main(float4 position : SV_Position, float2 local : TEXCOORD0) : SV_Target {
  float t = max(-glassDistance(local), 0.0);
  float bezel = p0.x;
  float rimWidth = p0.w;
  float2 n = float2(0.0, 0.0);
  if (t < bezel || t < 3.0 * rimWidth) n = glassNormal(local);
  float2 q = local;
  if (t < bezel) q = local - n * (p0.y * glassLens(t, bezel));
  float3 c = glassTone(sampleBackdrop(framePoint(q)).rgb);
  float4 tint = wide > 0.5 ? p4 : p1;
  c = lerp(c, tint.rgb, tint.a);
  if (p0.z > 0.0 && t < 3.0 * rimWidth) {
    float r = t / rimWidth;
    float a = p0.z * exp(-r * r);
    float l = abs(dot(n, p3.xy));
    c = lerp(c, float3(l, l, l), a);
  }
  return float4(c, 1.0);
}
